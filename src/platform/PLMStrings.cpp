#include "platform/PLMStrings.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace {

// The start of the code point that ends just before `end`.
size_t stringsPreviousStart(std::string_view s, size_t end) {
  int32_t pos = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  (void)c;
  return static_cast<size_t>(pos);
}

}  // namespace

std::vector<std::string> plm_split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string plm_join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

char32_t plm_nextCodePoint(std::string_view text, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool plm_isBlank(char32_t c) {
  return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view plm_trimBlanksView(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    size_t next = begin;
    if (!plm_isBlank(plm_nextCodePoint(text, next))) break;
    begin = next;
  }
  while (end > begin) {
    size_t start = stringsPreviousStart(text, end);
    size_t at = start;
    if (!plm_isBlank(plm_nextCodePoint(text, at))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string plm_trimBlanks(std::string_view text) {
  return std::string(plm_trimBlanksView(text));
}

std::string_view plm_trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool plm_isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {
// Unicode case mapping in the root locale; ASCII text takes the short road.
std::string caseMapped(std::string_view text, bool upper) {
  if (plm_isASCII(text)) {
    std::string out(text);
    const char from = upper ? 'a' : 'A', to = upper ? 'A' : 'a';
    for (char& c : out)
      if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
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
  std::u16string mapped(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t mappedLength =
      upper ? u_strToUpper(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), length, "", &status)
            : u_strToLower(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<size_t>(mappedLength) * 3 + 1, '\0');
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, mapped.data(), mappedLength, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(outLength));
  return out;
}
}  // namespace

std::string plm_lowercase(std::string_view text) {
  return caseMapped(text, false);
}

std::string plm_uppercase(std::string_view text) {
  return caseMapped(text, true);
}

bool plm_equalsIgnoringCase(std::string_view a, std::string_view b) {
  return plm_lowercase(a) == plm_lowercase(b);
}

std::string plm_replacingBrokenUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (int32_t at = 0, length = static_cast<int32_t>(text.size()); at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(size_t(start), size_t(at - start)));
    }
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

std::optional<std::u16string> plm_utf16FromUTF8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<std::string> plm_utf8FromUTF16(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

int64_t plm_leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!plm_isBlank(plm_nextCodePoint(text, next))) break;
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
