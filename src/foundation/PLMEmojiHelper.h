#pragma once
// Country flags as emoji.
#include <optional>
#include <string>

class PLMEmojiHelper {
 public:
  // The flag (two regional-indicator symbols, UTF-8) of an upper-case two-letter
  // country code ("US"); nullopt for anything else.
  static std::optional<std::string> emojiFromCountry2Code(const std::string& code);
};
