#include "entries/PLMEntryText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/PLMURL.h"

namespace {

// White space of the regular-expression class \s (line breaks included).
bool isPatternSpace(UChar32 c) {
  return u_isUWhiteSpace(c) != 0;
}

bool isControl(UChar32 c) {
  if (c == '\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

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
    if (isControl(UChar32(plm_nextCodePoint(text, i)))) return true;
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

std::optional<uint16_t> plm_portFromText(std::string_view text) {
  auto value = plm_decimalDigits(text, 5);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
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
    if (!isPatternSpace(UChar32(plm_nextCodePoint(line, next)))) break;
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

std::optional<PLMOptionScan> PLMOptionScan::scan(std::string_view line, std::span<const std::string_view> keys) {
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
