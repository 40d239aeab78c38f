#include "hub/PLMTypedName.h"

#include <iterator>

#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// A pasted name often ends with a line break; blanks and breaks at the ends are no part
// of it.
std::string_view trimmed(std::string_view text) {
  while (true) {
    const size_t before = text.size();
    text = plm_trimBlanksView(text);
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.size() == before) return text;
  }
}

// C0 and C1 controls, DEL, and the line and paragraph separators: none shows on one line.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

PLMTypedName PLMTypedName::check(std::string_view typed, std::string_view suffix) {
  PLMTypedName out;
  const std::string_view name = trimmed(typed);
  auto refuse = [&out](Refusal r) {
    out.refusal = r;
    return out;
  };
  if (name.empty()) return refuse(Refusal::Empty);
  if (name.front() == '.') return refuse(Refusal::LeadingDot);
  if (name.find_first_of("/\\") != std::string_view::npos) return refuse(Refusal::Separator);
  if (!plm_isValidUTF8(name)) {
    // A NUL or another control byte is named as such even in broken text.
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) return refuse(Refusal::ControlCharacter);
    return refuse(Refusal::NotText);
  }
  for (size_t i = 0; i < name.size();)
    if (isControl(plm_nextCodePoint(name, i))) return refuse(Refusal::ControlCharacter);
  out.name_ = std::string(name);
  if (!suffix.empty() && !out.name_.ends_with(suffix)) out.name_ += suffix;
  if (out.name_.size() > kMaxBytes) {
    out.name_.clear();
    return refuse(Refusal::TooLong);
  }
  return out;
}

const char* PLMTypedName::messageKey() const {
  return refusal ? messageKey(*refusal) : "";
}

const char* PLMTypedName::messageKey(Refusal refusal) {
  // In the order of Refusal.
  static constexpr const char* kKeys[] = {"ERROR_NAME_EMPTY",     "ERROR_NAME_LEADING_DOT",
                                          "ERROR_NAME_SEPARATOR", "ERROR_NAME_CONTROL_CHARACTER",
                                          "ERROR_NAME_NOT_TEXT",  "ERROR_NAME_TOO_LONG"};
  static_assert(std::size(kKeys) == size_t(Refusal::TooLong) + 1);
  return kKeys[size_t(refusal)];
}
