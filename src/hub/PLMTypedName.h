#pragma once
// The one rule for a name a user types for a file of their own (a profile, a snippet, a
// script, a favourite), and for names received for such files. The text is trimmed of
// blanks and line breaks at both ends; what is left is refused when it is empty, starts
// with "." (the file would be written and never listed), holds "/" or "\" (it would
// reach outside its folder), holds a control character (a tab, a line break or NUL,
// which would end the name early), is not UTF-8 text, or makes a file name longer
// than kMaxBytes. Each refusal has its message.
//
// Any thread; no file is touched.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class PLMTypedName {
 public:
  enum class Refusal { Empty, LeadingDot, Separator, ControlCharacter, NotText, TooLong };
  // A file name's bytes with its suffix: room is left for the temporary file a write
  // goes through and for a number a clash adds, within the system's 255.
  static constexpr size_t kMaxBytes = 200;

  // The file name for `typed`: trimmed, with `suffix` appended unless it ends so already
  // (exact case).
  static PLMTypedName check(std::string_view typed, std::string_view suffix = {});

  explicit operator bool() const { return !refusal; }
  // The file name; empty when refused.
  const std::string& name() const { return name_; }
  std::optional<Refusal> refusal;
  // The string-table key of the refusal's message.
  const char* messageKey() const;
  static const char* messageKey(Refusal refusal);

 private:
  std::string name_;
};
