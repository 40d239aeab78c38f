#include "foundation/PLMEmojiHelper.h"

#include "platform/PLMLog.h"

namespace {

// Regional indicator symbol letter A is U+1F1E6 = 'A' + 127397.
void appendIndicator(std::string& out, char letter) {
  uint32_t cp = static_cast<uint32_t>(letter) + 127397;
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out += static_cast<char>(0x80 | (cp & 0x3f));
}

}  // namespace

std::optional<std::string> PLMEmojiHelper::emojiFromCountry2Code(const std::string& code) {
  if (code.size() != 2) return std::nullopt;
  std::string out;
  for (char c : code) {
    if (c < 'A' || c > 'Z') {
      PLMLogError("ABREmoji get from countryCode:{} occurred error {}", code, "not an upper-case letter");
      return std::nullopt;
    }
    appendIndicator(out, c);
  }
  return out;
}
