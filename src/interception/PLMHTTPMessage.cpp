#include "interception/PLMHTTPMessage.h"

#include <algorithm>

#include "foundation/PLMHTTPRequestReader.h"
#include "foundation/PLMHTTPResponseFraming.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

int64_t PLMHTTPMessage::statusCode(std::string_view line) {
  return PLMHTTPResponseFraming::statusCode(line);
}

std::optional<size_t> PLMHTTPMessage::headerEnd(std::span<const uint8_t> data) {
  const size_t at = text(data).find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::optional<size_t> PLMHTTPMessage::responseHeaderEnd(std::span<const uint8_t> data) {
  const size_t length = PLMHTTPResponseFraming::headerLength(text(data));
  if (length == 0) return std::nullopt;
  return length;
}

std::optional<PLMInspectedRequest> PLMHTTPMessage::inspectedRequest(const PLMHTTPRequestHead& head, uint16_t targetPort,
                                                                    bool tls, std::string_view fallbackHost) {
  PLMInspectedRequest request{head.method, head.target, head.version, {}, {}};
  auto URL = head.absoluteURL(targetPort, tls, fallbackHost);
  if (!URL) return std::nullopt;
  const auto authority = head.authority();
  request.host = plm_asciiLowercased(authority ? std::string_view(*authority) : fallbackHost);
  request.URL = std::move(*URL);
  return request;
}

std::vector<std::string> PLMHTTPMessage::headTexts(const PLMHTTPRequestHead& head, std::span<const uint8_t> raw) {
  std::vector<std::string> texts;
  auto add = [&](std::string_view spelling) {
    std::string text = plm_replacingBrokenUTF8(spelling);
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  };
  for (const bool capitalised : {true, false}) {
    std::string out = head.method + " " + head.target + (head.version.empty() ? "" : " " + head.version) + "\r\n";
    for (const auto& [name, value] : head.fields) {
      for (size_t i = 0; i < name.size(); i++) {
        const char c = plm_asciiLower(name[i]);
        const bool wordStart = i == 0 || name[i - 1] == '-';
        out += capitalised && wordStart && c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
      }
      out += ": " + value + "\r\n";
    }
    add(out + "\r\n");
  }
  add(text(raw));
  return texts;
}

std::optional<PLMInspectedRequest> PLMHTTPMessage::parseRequestHead(std::span<const uint8_t> data, uint16_t targetPort,
                                                                    bool tls, std::string_view fallbackHost) {
  PLMHTTPRequestHead head;
  if (PLMHTTPRequestReader::read(data, data.size(), head, nullptr, true) != PLMHTTPRequestReader::Outcome::kHead)
    return std::nullopt;
  return inspectedRequest(head, targetPort, tls, fallbackHost);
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
