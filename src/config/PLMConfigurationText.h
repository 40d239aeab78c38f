#pragma once
// The configuration text model: lines, trimming, section headers and ranges.
//
// Texts are UTF-8 std::strings; ranges are (location, length) in UTF-16 code units,
// the unit every editor of the text counts in, so a range found here still addresses
// the same characters after a round trip through any UTF-16 string. A line ends at
// LF, CR LF, CR, U+0085, U+2028 or U+2029; rows count every line from 1.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PLMTextRange {
  static constexpr int64_t kNotFound = INT64_MAX;

  int64_t location = kNotFound;
  int64_t length = 0;

  static constexpr PLMTextRange notFound() { return {kNotFound, 0}; }
  bool found() const { return location != kNotFound; }
  int64_t end() const { return location + length; }
  bool operator==(const PLMTextRange&) const = default;
};

// Section codes of the configuration text.
enum PLMConfigurationSection : uint64_t {
  PLMConfigurationSectionNone = 0,
  PLMConfigurationSectionGeneral = 1,
  PLMConfigurationSectionDNS = 2,
  PLMConfigurationSectionPolicy = 3,
  PLMConfigurationSectionServerRemote = 4,
  PLMConfigurationSectionFilterRemote = 5,
  PLMConfigurationSectionRewriteRemote = 6,
  PLMConfigurationSectionServerLocal = 7,
  PLMConfigurationSectionFilterLocal = 8,
  PLMConfigurationSectionRewriteLocal = 9,
  PLMConfigurationSectionTaskLocal = 10,
  PLMConfigurationSectionHTTPBackend = 11,
  PLMConfigurationSectionMitM = 12,
};

// One line of a text as the line walk hands it out.
struct PLMConfigurationLine {
  int64_t row = 0;           // 1-based, every line counted
  std::string_view content;  // the line without its break, untrimmed
  PLMTextRange range;        // UTF-16 range of the line and its break
  size_t byteOffset = 0;     // UTF-8 offset of the line
  size_t byteLength = 0;     // UTF-8 length of the line and its break
};

class PLMConfigurationText {
 public:
  // Calls `body` for each line in order; a false answer stops the walk.
  static void enumerateLines(std::string_view text, const std::function<bool(const PLMConfigurationLine&)>& body);
  static int64_t lineCount(std::string_view text);

  // Horizontal white space (tab and the Unicode space separators) off both ends.
  static std::string_view trim(std::string_view text);
  static std::string trimmed(std::string_view text) { return std::string(trim(text)); }
  // Unicode lower case, and equality without regard to it.
  static std::string lowercased(std::string_view text);
  static bool equalsIgnoringCase(std::string_view a, std::string_view b);
  // Key and value of a settings line split at the first "=": the key trimmed and
  // lower-cased, the value trimmed. nullopt when the line has no "=".
  struct KeyValue {
    std::string key;
    std::string_view value;
  };
  static std::optional<KeyValue> keyValue(std::string_view line);
  // The leading decimal integer of a text (white space, sign, digits); 0 without digits.
  static int64_t integerValue(std::string_view text);

  // The twelve headers; 0 for anything else (the caller passes the trimmed line).
  static uint64_t sectionTypeOfString(std::string_view trimmedLine);
  static const char* headerForSection(uint64_t section);

  // UTF-16 length of a UTF-8 text, and conversions between the two offsets.
  static int64_t utf16Length(std::string_view text);
  static std::optional<size_t> byteOffsetForUTF16Offset(std::string_view text, int64_t offset);
  // Replaces the characters of a UTF-16 range; nullopt when the range is outside the text.
  static std::optional<std::string> replacingRange(std::string_view text, PLMTextRange range,
                                                   std::string_view replacement);
  // Whether the bytes are well-formed UTF-8.
  static bool isValidUTF8(std::string_view bytes);
};
