#include "entries/PLMEntryText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "platform/PLMURL.h"

namespace {

// Decodes one code point at `i` (advancing it); U+FFFD stands for a broken sequence.
UChar32 nextCodePoint(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// The start of the code point that ends just before `end`.
size_t previousStart(std::string_view s, size_t end) {
  int32_t pos = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  (void)c;
  return static_cast<size_t>(pos);
}

UChar32 codePointBefore(std::string_view s, size_t end) {
  size_t start = previousStart(s, end);
  size_t i = start;
  return nextCodePoint(s, i);
}

// White space of the regular-expression class \s (line breaks included).
bool isPatternSpace(UChar32 c) {
  return u_isUWhiteSpace(c) != 0;
}

bool isControl(UChar32 c) {
  if (c == '\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

const int8_t* base64Table() {
  static const auto table = [] {
    static int8_t t[256];
    std::fill(std::begin(t), std::end(t), int8_t(-1));
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool plm_isBlank(char32_t c) {
  return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string plm_trimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t next = begin;
    if (!plm_isBlank(static_cast<char32_t>(nextCodePoint(text, next)))) break;
    begin = next;
  }
  while (end > begin) {
    size_t start = previousStart(text, end);
    if (!plm_isBlank(static_cast<char32_t>(codePointBefore(text, end)))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string plm_lowercase(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  std::u16string wide(static_cast<size_t>(length), u'\0');
  u_strFromUTF8WithSub(wide.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return std::string(text);
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t lowerLength =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<size_t>(lowerLength) * 3 + 1, '\0');
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, lower.data(), lowerLength, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(outLength));
  return out;
}

bool plm_equalsIgnoringCase(std::string_view a, std::string_view b) {
  return plm_lowercase(a) == plm_lowercase(b);
}

bool plm_isBuiltInPolicyName(std::string_view text) {
  if (text.size() != 5 && text.size() != 6) return false;
  std::string lower = plm_lowercase(text);
  return lower == "proxy" || lower == "direct" || lower == "reject";
}

std::string plm_normalizedPolicyName(std::string_view text) {
  return plm_isBuiltInPolicyName(text) ? plm_lowercase(text) : std::string(text);
}

bool plm_containsControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (isControl(nextCodePoint(text, i))) return true;
  }
  return false;
}

bool plm_isAcceptableLine(std::string_view text) {
  return plm_isValidUTF8(text) && !plm_containsControlCharacter(text);
}

bool plm_containsLineBreak(std::string_view text) {
  // The configuration text also ends a line at NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
  if (text.find_first_of("\r\n") != std::string_view::npos) return true;
  for (std::string_view brk : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(brk) != std::string_view::npos) return true;
  return false;
}

int64_t plm_leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!plm_isBlank(static_cast<char32_t>(nextCodePoint(text, next)))) break;
    i = next;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  uint64_t value = 0;
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (saturated || value > (limit - digit) / 10) {
      saturated = true;
      value = limit;
      continue;
    }
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::optional<uint64_t> plm_decimalDigits(std::string_view text, size_t maxDigits) {
  if (text.empty()) return std::nullopt;
  // Leading zeros do not count against the limit.
  size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) first = text.size() - 1;
  if (text.size() - first > maxDigits || maxDigits > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::optional<uint16_t> plm_portFromText(std::string_view text) {
  auto value = plm_decimalDigits(text, 5);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<PLMData> plm_base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const int8_t* table = base64Table();
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding++;
  if (text.size() >= 2 && text[text.size() - 2] == '=') padding++;
  PLMData out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    bool last = i + 4 == text.size();
    for (size_t k = 0; k < 4; k++) {
      char c = text[i + k];
      int8_t v;
      if (c == '=') {
        if (!last || k < 4 - padding) return std::nullopt;
        v = 0;
      } else {
        v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (!last || padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (!last || padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

std::string plm_base64Encode(const PLMData& data) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t group = uint32_t(data[i]) << 16;
    if (i + 1 < data.size()) group |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < data.size()) group |= data[i + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? alphabet[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? alphabet[group & 63] : '=');
  }
  return out;
}

std::optional<PLMData> plm_base64URLDecode(std::string_view text) {
  std::string standard(text);
  while (standard.size() % 4 != 0) standard.push_back('=');
  for (char& c : standard) {
    if (c == '_')
      c = '/';
    else if (c == '-')
      c = '+';
  }
  return plm_base64Decode(standard);
}

std::optional<PLMData> plm_hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  PLMData out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string plm_hexEncode(const PLMData& data, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string plm_removingCharacters(std::string_view text, std::string_view characters) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (characters.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::optional<std::vector<std::string>> plm_deviceListFromString(std::string_view value) {
  std::vector<std::string> devices;
  for (const std::string& piece : plm_split(value, ",")) {
    std::string item = plm_trimBlanks(piece);
    if (item.empty()) continue;
    if (std::find(devices.begin(), devices.end(), item) != devices.end()) return std::nullopt;
    devices.push_back(std::move(item));
  }
  return devices;
}

// ---- option scanner ----

namespace {

// The offset past the white space (class \s) from `i` on.
size_t skipPatternSpace(std::string_view line, size_t i) {
  while (i < line.size()) {
    auto byte = static_cast<unsigned char>(line[i]);
    // ASCII white space of \s is the blank and TAB to CR; no decoding needed.
    if (byte < 0x80) {
      if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
      i++;
      continue;
    }
    size_t next = i;
    if (!isPatternSpace(nextCodePoint(line, next))) break;
    i = next;
  }
  return i;
}

// Whether "KEY\s*=" stands at `i` (just past ",\s*").
bool keyMatchesFrom(std::string_view line, size_t i, std::string_view key) {
  if (line.size() - i < key.size() || line.compare(i, key.size(), key) != 0) return false;
  i = skipPatternSpace(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

// Whether ",\s*KEY\s*=" matches at the comma `at`.
bool keyMatchesAt(std::string_view line, size_t at, std::string_view key) {
  return keyMatchesFrom(line, skipPatternSpace(line, at + 1), key);
}

}  // namespace

std::optional<PLMOptionScan> PLMOptionScan::scan(std::string_view line, const std::vector<std::string_view>& keys) {
  PLMOptionScan result;
  result.line_ = std::string(line);
  result.places_.reserve(keys.size());
  for (size_t at = line.find(','); at != std::string_view::npos; at = line.find(',', at + 1)) {
    const size_t start = skipPatternSpace(line, at + 1);
    for (std::string_view key : keys) {
      if (!keyMatchesFrom(line, start, key)) continue;
      for (auto& [k, p] : result.places_)
        if (k == key) return std::nullopt;
      result.places_.emplace_back(key, at);
    }
  }
  result.sorted_.reserve(result.places_.size());
  for (auto& entry : result.places_) result.sorted_.push_back(entry.second);
  std::sort(result.sorted_.begin(), result.sorted_.end());
  return result;
}

bool PLMOptionScan::containsKey(std::string_view text, std::string_view key) {
  for (size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1))
    if (keyMatchesAt(text, at, key)) return true;
  return false;
}

size_t PLMOptionScan::place(std::string_view key) const {
  for (auto& [k, p] : places_)
    if (k == key) return p;
  return npos;
}

size_t PLMOptionScan::firstPlace() const {
  return sorted_.empty() ? npos : sorted_.front();
}

std::optional<std::string> PLMOptionScan::value(std::string_view key) const {
  size_t start = place(key);
  if (start == npos) return std::nullopt;
  auto next = std::upper_bound(sorted_.begin(), sorted_.end(), start);
  size_t end = next == sorted_.end() ? line_.size() : *next;
  std::string_view span = std::string_view(line_).substr(start, end - start);
  size_t equals = span.find('=');
  return plm_trimBlanks(span.substr(equals + 1));
}
