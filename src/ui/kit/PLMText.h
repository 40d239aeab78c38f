#pragma once
// A text the user reads: a key of the string tables, or a text shown as it is. A string
// literal is a key (the common case: the screens' labels, titles and actions); anything
// else says which it is, so a name, an address or an error's message is never looked
// up by mistake.
#include <string>
#include <vector>

class PLMText {
 public:
  PLMText() = default;
  // A literal names a key.
  PLMText(const char* key) : value_(key ? key : ""), isKey_(true) {}
  static PLMText key(std::string key);
  static PLMText verbatim(std::string text);

  // The key's text in the current language (the key itself when no table has it),
  // or the verbatim text. Empty stays empty.
  std::string resolved() const;
  bool empty() const { return value_.empty(); }
  bool isKey() const { return isKey_; }
  bool operator==(const PLMText&) const = default;

 private:
  std::string value_;
  bool isKey_ = false;
};

// A format text of the string tables with each "%@" filled by the next object, in
// order; placeholders beyond the objects stay as they are.
std::string plm_fillObjects(std::string format, const std::vector<std::string>& objects);
