#include "interception/PLMHTTPMessage.h"

#include <algorithm>

#include "platform/PLMStrings.h"

namespace {

bool isPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isUTF8Text(std::string_view text) {
  return plm_utf16FromUTF8(text).has_value();
}

// A byte of a request line's word: neither a blank nor a control.
bool isWordByte(char c) {
  return static_cast<uint8_t>(c) > 0x20 && c != 0x7F;
}

// A character of a method token (RFC 9110 section 5.6.2).
bool isTokenCharacter(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

int64_t PLMHTTPMessage::statusCode(std::string_view line) {
  for (size_t i = 0; i + 1 < line.size(); i++) {
    if (!isPatternSpace(line[i]) || line[i + 1] < '0' || line[i + 1] > '9') continue;
    int64_t value = 0;
    for (size_t j = i + 1; j < line.size() && line[j] >= '0' && line[j] <= '9'; j++) {
      if (value > (INT64_MAX - 9) / 10) return -1;
      value = value * 10 + (line[j] - '0');
    }
    return value;
  }
  return -1;
}

std::optional<size_t> PLMHTTPMessage::headerEnd(std::span<const uint8_t> data) {
  const size_t at = text(data).find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

bool PLMHTTPMessage::mayBeginRequestHead(std::span<const uint8_t> data) {
  const std::string_view all = text(data);
  size_t i = 0;
  while (i < all.size() && isTokenCharacter(all[i])) i++;
  if (i == all.size()) return true;
  if (i == 0 || all[i] != ' ') return false;
  // Two more words of visible bytes, a blank between them, then the line's end: what
  // the head's reader takes for a request line.
  for (int word = 0; word < 2; word++) {
    const size_t start = ++i;
    while (i < all.size() && isWordByte(all[i])) i++;
    if (i == all.size()) return true;
    if (i == start) return false;
    if (word == 0) {
      if (all[i] != ' ') return false;
      continue;
    }
    if (all[i] != '\r') return false;
  }
  return i + 1 == all.size() || all[i + 1] == '\n';
}

std::optional<PLMHTTPRequestHead> PLMHTTPMessage::parseRequestHead(std::span<const uint8_t> data, uint16_t targetPort,
                                                                   bool tls) {
  std::string_view all = text(data);
  // Host is a field of the head: a body's line is no Host.
  if (const size_t blank = all.find("\r\n\r\n"); blank != std::string_view::npos) all = all.substr(0, blank + 2);
  const size_t lineEnd = all.find("\r\n");
  size_t hostKey = all.find("\r\nHost: ");
  if (hostKey == std::string_view::npos) hostKey = all.find("\r\nhost: ");
  if (lineEnd == std::string_view::npos || hostKey == std::string_view::npos) return std::nullopt;
  const size_t hostStart = hostKey + 8;
  const size_t hostEnd = all.find('\r', hostStart);
  if (hostEnd == std::string_view::npos) return std::nullopt;
  const std::string_view requestLine = all.substr(0, lineEnd);
  if (!isUTF8Text(requestLine)) return std::nullopt;
  const auto words = plm_split(requestLine, " ");
  if (words.size() != 3 || words[0].empty() || !std::all_of(words[0].begin(), words[0].end(), isTokenCharacter))
    return std::nullopt;
  for (const auto& word : words)
    if (word.empty() || !std::all_of(word.begin(), word.end(), isWordByte)) return std::nullopt;
  const std::string_view host = all.substr(hostStart, hostEnd - hostStart);
  if (!isUTF8Text(host)) return std::nullopt;
  PLMHTTPRequestHead head{words[0], words[1], words[2], std::string(host), {}};
  std::string portSuffix;
  if (!host.empty() && targetPort != 80 && targetPort != 443 && host.find(':') == std::string_view::npos)
    portSuffix = ":" + std::to_string(targetPort);
  head.URL = std::string(tls ? "https://" : "http://") + head.host + portSuffix + head.target;
  return head;
}

std::optional<std::pair<size_t, size_t>> PLMHTTPMessage::headerValueRange(std::string_view header,
                                                                          std::string_view name) {
  for (size_t at = 0; at + name.size() + 2 <= header.size(); at++) {
    if (header[at] != '\r' && header[at] != '\n') continue;
    const size_t nameStart = at + 1;
    if (!plm_equalsIgnoringCase(header.substr(nameStart, name.size()), name)) continue;
    const size_t colon = nameStart + name.size();
    if (colon + 1 >= header.size() || header[colon] != ':') continue;
    const char blank = header[colon + 1];
    if (blank != ' ' && blank != '\t') continue;
    const size_t valueStart = colon + 2;
    size_t valueEnd = header.find_first_of("\r\n", valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = header.size();
    if (valueEnd == valueStart) continue;
    return std::make_pair(valueStart, valueEnd);
  }
  return std::nullopt;
}

void PLMHTTPMessage::replaceHeaderValue(std::string& header, std::string_view name, const std::string& value) {
  if (auto range = headerValueRange(header, name)) header.replace(range->first, range->second - range->first, value);
}
