#include "interception/PLMHTTPMessage.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMHTTPRequestReader.h"
#include "foundation/PLMHTTPResponseFraming.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// Whether `host` names a port: "name:port", "[v6]:port".
bool namesPort(std::string_view host) {
  if (host.starts_with('[')) return host.find("]:") != std::string_view::npos;
  return host.find(':') != std::string_view::npos;
}

// The scheme of an absolute-form target ("http://a/b"), or nullopt.
std::optional<size_t> schemeEnd(std::string_view target) {
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return std::nullopt;
  for (size_t i = 1; i < target.size(); i++) {
    const char c = target[i];
    if (c == ':') return target.substr(i).starts_with("://") ? std::optional<size_t>(i) : std::nullopt;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int64_t PLMHTTPMessage::statusCode(std::string_view line) {
  return PLMHTTPResponseFraming::statusCode(line);
}

std::optional<size_t> PLMHTTPMessage::headerEnd(std::span<const uint8_t> data) {
  const size_t at = text(data).find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::optional<PLMInspectedRequest> PLMHTTPMessage::inspectedRequest(const PLMHTTPRequestHead& head, uint16_t targetPort,
                                                                    bool tls, std::string_view fallbackHost) {
  PLMInspectedRequest request{head.method, head.target, head.version, {}, {}};
  std::string_view host, path = head.target;
  if (const auto colon = schemeEnd(head.target)) {
    // The absolute form names the host; an origin ignores Host then (RFC 9112 3.2.2).
    const std::string_view rest = std::string_view(head.target).substr(*colon + 3);
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    host = rest.substr(0, authorityEnd);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    path = rest.substr(authorityEnd);
  }
  std::optional<std::string> field;
  if (host.empty()) {
    field = head.field("Host");
    if (field) host = *field;
  }
  if (host.empty()) host = fallbackHost;
  if (host.empty() || !plm_isValidUTF8(host)) return std::nullopt;
  request.host = plm_asciiLowercased(host);
  std::string portSuffix;
  if (targetPort != 80 && targetPort != 443 && !namesPort(request.host)) portSuffix = ":" + std::to_string(targetPort);
  const char* slash = path.empty() || path.front() == '?' || path.front() == '#' ? "/" : "";
  request.URL = std::string(tls ? "https://" : "http://") + request.host + portSuffix + slash + std::string(path);
  return request;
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
