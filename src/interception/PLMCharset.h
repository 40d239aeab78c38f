#pragma once
// Body text in the charset its Content-Type names (IANA names, through ICU's
// converters). Conversions are strict both ways: a byte sequence that is not text in
// the charset, or a character the charset cannot hold, gives no result rather than a
// replacement character, so a rewrite never alters bytes it could not read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

class PLMCharset {
 public:
  // The bytes as UTF-8 text. A byte-order mark (UTF-8, UTF-16 or UTF-32) overrides the
  // charset and is not part of the text. nullopt when the bytes are no text in it or
  // the charset is unknown.
  static std::optional<std::string> textFromBytes(std::span<const uint8_t> bytes, const std::string& charset);
  // The UTF-8 text in the charset, without a byte-order mark; nullopt for an empty
  // text, an unknown charset or a character it cannot hold.
  static std::optional<PLMData> bytesFromText(std::string_view text, const std::string& charset);
  // Whether a charset name means UTF-8.
  static bool isUTF8(const std::string& charset);
};
