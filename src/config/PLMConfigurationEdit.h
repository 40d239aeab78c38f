#pragma once
// Inside the configuration library only: one edit of the configuration text. An edit
// reads the file once, replaces ranges of it (UTF-16 ranges, as the range operations
// answer them) and saves the whole text through the check-and-save, which writes only
// a text that validates and differs from the file.
#include <optional>
#include <string>
#include <string_view>

#include "config/PLMConfigurationManager.h"

namespace plm::config {

class PLMConfigurationEdit {
 public:
  // The current file's text; nullopt when it cannot be read (the edit answers NO).
  static std::optional<PLMConfigurationEdit> begin(PLMConfigurationManager& manager);
  explicit PLMConfigurationEdit(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // Each answers false, leaving the text alone, when its position is not in the text.
  bool replace(PLMTextRange range, std::string_view replacement);
  bool insert(int64_t location, std::string_view insertion) { return replace({location, 0}, insertion); }
  // Just behind the header line of the section; a header that ends the text without a
  // line break gets one first.
  bool insertAfterHeader(uint64_t section, std::string_view lines);
  // The line of a 1-based row, with its line end.
  bool replaceRow(int64_t row, std::string_view replacement);
  PLMTextRange rangeOfRow(int64_t row) const;
  std::optional<std::string> lineOfRow(int64_t row) const;
  std::optional<std::string> substring(PLMTextRange range) const;

  // Check and save; answers whether no error came back (the error is logged).
  bool save(PLMConfigurationManager& manager) const;

  // Whether the text of a line range ends with a line break.
  static bool endsWithLineBreak(std::string_view line);

 private:
  std::string text_;
};

// An entry's line followed by "\n"; nullopt for an empty line, which an edit never
// writes in place of an entry.
std::optional<std::string> entryLine(const std::string& line);

// The line each entry kind writes of itself ("" when it cannot be written).
std::string lineOf(const PLMServer& entry);
std::string lineOf(const PLMFilter& entry);
std::string lineOf(const PLMPolicy& entry);
std::string lineOf(const PLMRewrite& entry);
std::string lineOf(const PLMHTTPBackend& entry);
std::string lineOf(const PLMRemoteResource& entry);
std::string lineOf(const PLMTaskEntry& entry);

}  // namespace plm::config
