#pragma once
// Regular expressions in ICU syntax, compiled once and shared across threads. Each
// search works on its own clone of the compiled pattern, so one object serves every
// queue at the same time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMError.h"

class PLMRegularExpression {
 public:
  struct Options {
    bool caseInsensitive = false;
  };
  // A match as UTF-8 byte offsets into the searched text.
  struct Match {
    size_t location = 0;
    size_t length = 0;
  };
  // Called now and then during a search; answering false stops it.
  using Progress = std::function<bool()>;

  // nullptr when the pattern does not compile (the error slot gets ICU's reason).
  static std::shared_ptr<const PLMRegularExpression> compile(std::string_view pattern, Options options,
                                                             PLMError* error = nullptr);
  static std::shared_ptr<const PLMRegularExpression> compile(std::string_view pattern, PLMError* error = nullptr) {
    return compile(pattern, Options{}, error);
  }
  // Whether the pattern compiles without options.
  static bool isValidPattern(std::string_view pattern);

  ~PLMRegularExpression();
  const std::string& pattern() const { return pattern_; }

  // The first match anywhere in the text. `stopped` (when given) tells whether the
  // progress callback stopped the search; a stopped search finds nothing.
  std::optional<Match> firstMatch(std::string_view text, const Progress& progress = nullptr,
                                  bool* stopped = nullptr) const;
  bool search(std::string_view text) const { return firstMatch(text).has_value(); }
  // The pattern matches the whole text.
  bool matchesWhole(std::string_view text) const;
  // The text with every match replaced by the template ("$1" stands for a capture
  // group, a backslash escapes). nullopt when the template does not apply (a group
  // that does not exist) or the progress callback stopped the search (`stopped` tells
  // which).
  std::optional<std::string> replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                              const Progress& progress = nullptr, bool* stopped = nullptr) const;

 private:
  struct Impl;
  PLMRegularExpression() = default;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};
