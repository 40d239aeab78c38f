#pragma once
// General text and byte-text helpers every library shares: splitting and joining,
// blanks and trimming, letter case, leading integers, hexadecimal, Base64 and
// base64url, random texts, byte counts for people and the host wildcard match.
// Stateless; callable from any thread. Texts are UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every piece between separators, empty pieces included; an empty separator gives
// the whole text as one piece.
std::vector<std::string> plm_split(std::string_view text, std::string_view separator);
std::string plm_join(const std::vector<std::string>& parts, std::string_view separator);

// The code point at `i`, advancing `i` past it; U+FFFD (one byte consumed) stands for
// a broken sequence.
char32_t plm_nextCodePoint(std::string_view text, size_t& i);
// A horizontal blank: tab or a Unicode space separator (never a line break).
bool plm_isBlank(char32_t c);
// Removes blanks at both ends; a broken UTF-8 sequence is no blank.
std::string plm_trimBlanks(std::string_view text);
std::string_view plm_trimBlanksView(std::string_view text);
// Removes ASCII spaces and tabs at both ends.
std::string_view plm_trimSpacesAndTabs(std::string_view text);
// Every byte below 0x80.
bool plm_isASCII(std::string_view text);
// Unicode lower case (root locale).
std::string plm_lowercase(std::string_view text);
// Unicode upper case (root locale).
std::string plm_uppercase(std::string_view text);
// Equal after Unicode lower-casing of both.
bool plm_equalsIgnoringCase(std::string_view a, std::string_view b);
// The text without every occurrence of the given characters.
std::string plm_removingCharacters(std::string_view text, std::string_view characters);

// The text with each broken UTF-8 sequence replaced by U+FFFD (a valid text as it is).
std::string plm_replacingBrokenUTF8(std::string_view text);
// UTF-16 of a UTF-8 text; nullopt when the text is not UTF-8.
std::optional<std::u16string> plm_utf16FromUTF8(std::string_view text);
// UTF-8 of a UTF-16 text; nullopt for an unpaired surrogate.
std::optional<std::string> plm_utf8FromUTF16(std::u16string_view text);

// The leading optionally signed decimal integer after optional blanks, saturated at
// the int64 limits; 0 when there are no digits. Never throws.
int64_t plm_leadingInteger(std::string_view text);
// The whole text is 1 to `maxDigits` decimal digits; the value, else nullopt.
std::optional<uint64_t> plm_decimalDigits(std::string_view text, size_t maxDigits);

// Hexadecimal pairs of either case; odd length or a non-digit gives nullopt.
std::optional<std::vector<uint8_t>> plm_hexDecode(std::string_view text);
std::string plm_hexEncode(std::span<const uint8_t> data, bool upperCase = false);
// Standard Base64 (RFC 4648 section 4), padded, no line breaks.
std::string plm_base64Encode(std::span<const uint8_t> data);
// The same over the bytes of a text (Basic credentials, keys given as text).
std::string plm_base64Encode(std::string_view text);
// Strict standard Base64: length a multiple of 4, only the alphabet, "=" only as the
// last one or two characters. Anything else (blanks, line breaks) gives nullopt.
std::optional<std::vector<uint8_t>> plm_base64Decode(std::string_view text);
// base64url (RFC 4648 section 5): the standard text with "+/" as "-_", with or
// without its trailing "=".
std::string plm_base64URLEncode(std::span<const uint8_t> data, bool padded);
// Pads to a multiple of 4, maps "-_" to "+/" and decodes strictly; either alphabet,
// padded or not.
std::optional<std::vector<uint8_t>> plm_base64URLDecode(std::string_view text);

// Characters drawn uniformly from [a-zA-Z0-9] (passwords, file names), with the
// system's cryptographic generator.
std::string plm_randomAlphanumericStringWithLength(size_t length);
// The same over [a-z0-9].
std::string plm_randomLowercaseAlphanumericStringWithLength(size_t length);

// "1023 B", "1.00 KB", "1.46 MB", "200 KB": 1024-based units up to PB, two decimals
// below 10, one below 100, none from 100 up.
std::string plm_stringFromByteCount(int64_t count);

// Whether the whole text matches the pattern: "*" any run (also none), "?" one
// character, "[set]" one character of a set ("^" first negates, "a-z" ranges in either
// order, "\" escapes inside), "\" escapes outside a set; everything else matches
// itself, letter case counting. Non-ASCII text or pattern, an unterminated set, a
// range ending in "]" and a trailing "\" never match.
bool plm_likeWildcard(std::string_view text, std::string_view pattern);
