#include "config/PLMConfigurationText.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "entries/PLMEntryText.h"
#include "platform/PLMURL.h"

namespace {

constexpr const char* kHeaders[] = {
    nullptr,           "[general]",        "[dns]",          "[policy]",       "[server_remote]",
    "[filter_remote]", "[rewrite_remote]", "[server_local]", "[filter_local]", "[rewrite_local]",
    "[task_local]",    "[http_backend]",   "[mitm]",
};

// Malformed bytes count as one U+FFFD each.
UChar32 next(std::string_view s, size_t& i) {
  return static_cast<UChar32>(plm_nextCodePoint(s, i));
}

}  // namespace

void PLMConfigurationText::enumerateLines(std::string_view text,
                                          const std::function<bool(const PLMConfigurationLine&)>& body) {
  size_t i = 0;
  int64_t utf16 = 0;
  int64_t row = 0;
  while (i < text.size()) {
    size_t lineStart = i;
    int64_t lineStart16 = utf16;
    size_t contentEnd = text.size();
    size_t lineEnd = text.size();
    while (i < text.size()) {
      // Plain ASCII (nearly every byte of a configuration) needs no decoding.
      auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80 && byte != '\n' && byte != '\r') {
        i++;
        utf16++;
        continue;
      }
      size_t at = i;
      UChar32 c = next(text, i);
      int64_t units = U16_LENGTH(c);
      if (c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
        contentEnd = at;
        lineEnd = i;
        utf16 += units;
        break;
      }
      if (c == '\r') {
        contentEnd = at;
        utf16 += 1;
        if (i < text.size() && text[i] == '\n') {
          i++;
          utf16 += 1;
        }
        lineEnd = i;
        break;
      }
      utf16 += units;
    }
    PLMConfigurationLine line;
    line.row = ++row;
    line.content = text.substr(lineStart, contentEnd - lineStart);
    line.range = {lineStart16, utf16 - lineStart16};
    line.byteOffset = lineStart;
    line.byteLength = lineEnd - lineStart;
    if (!body(line)) return;
  }
}

int64_t PLMConfigurationText::lineCount(std::string_view text) {
  int64_t n = 0;
  enumerateLines(text, [&](const PLMConfigurationLine&) {
    n++;
    return true;
  });
  return n;
}

std::string_view PLMConfigurationText::trim(std::string_view text) {
  return plm_trimBlanksView(text);
}

std::string PLMConfigurationText::lowercased(std::string_view text) {
  return plm_lowercase(text);
}

bool PLMConfigurationText::equalsIgnoringCase(std::string_view a, std::string_view b) {
  return plm_equalsIgnoringCase(a, b);
}

std::optional<PLMConfigurationText::KeyValue> PLMConfigurationText::keyValue(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{lowercased(trim(line.substr(0, eq))), trim(line.substr(eq + 1))};
}

int64_t PLMConfigurationText::integerValue(std::string_view text) {
  return plm_leadingInteger(text);
}

uint64_t PLMConfigurationText::sectionTypeOfString(std::string_view trimmedLine) {
  if (trimmedLine.size() < 5 || trimmedLine.front() != '[') return PLMConfigurationSectionNone;
  for (uint64_t code = 1; code <= PLMConfigurationSectionMitM; code++) {
    if (trimmedLine == kHeaders[code]) return code;
  }
  return PLMConfigurationSectionNone;
}

const char* PLMConfigurationText::headerForSection(uint64_t section) {
  return section >= 1 && section <= PLMConfigurationSectionMitM ? kHeaders[section] : "";
}

int64_t PLMConfigurationText::utf16Length(std::string_view text) {
  int64_t n = 0;
  for (size_t i = 0; i < text.size();) n += U16_LENGTH(next(text, i));
  return n;
}

std::optional<size_t> PLMConfigurationText::byteOffsetForUTF16Offset(std::string_view text, int64_t offset) {
  if (offset < 0) return std::nullopt;
  int64_t n = 0;
  size_t i = 0;
  while (n < offset && i < text.size()) n += U16_LENGTH(next(text, i));
  // An offset inside a surrogate pair addresses no whole character.
  if (n != offset) return std::nullopt;
  return i;
}

std::optional<std::string> PLMConfigurationText::replacingRange(std::string_view text, PLMTextRange range,
                                                                std::string_view replacement) {
  if (!range.found() || range.length < 0) return std::nullopt;
  auto begin = byteOffsetForUTF16Offset(text, range.location);
  if (!begin) return std::nullopt;
  auto length = byteOffsetForUTF16Offset(text.substr(*begin), range.length);
  if (!length) return std::nullopt;
  std::string out;
  out.reserve(text.size() + replacement.size());
  out.append(text.substr(0, *begin));
  out.append(replacement);
  out.append(text.substr(*begin + *length));
  return out;
}

bool PLMConfigurationText::isValidUTF8(std::string_view bytes) {
  return plm_isValidUTF8(bytes);
}
