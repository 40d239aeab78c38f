#include "ui/platform/PLMUIPageRequest.h"

#include <openssl/crypto.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "crypto/PLMEncryptor.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The loopback names a browser may have opened the page by; the listener is on
// 127.0.0.1, which "localhost" also reaches.
constexpr std::array<const char*, 2> kPageHosts{"127.0.0.1", "localhost"};

// Headers whose one value decides the answer.
constexpr std::array<const char*, 4> kSingleHeaders{"origin", "upgrade", "sec-websocket-key", "content-length"};

using Headers = std::multimap<std::string, std::string>;

// The page's own origin only: another site cannot open the socket or upload (it would not
// know the token either). A client that names no origin is no browser page.
bool fromThePage(const Headers& headers, uint16_t port) {
  auto origin = headers.find("origin");
  if (origin == headers.end()) return true;
  for (const char* host : kPageHosts)
    if (origin->second == "http://" + std::string(host) + ":" + std::to_string(port)) return true;
  return false;
}

PLMUIPageRequest upload(std::string_view rest, const Headers& headers, uint16_t port) {
  PLMUIPageRequest out;
  constexpr std::string_view kPrefix = "upload/";
  if (rest.substr(0, kPrefix.size()) != kPrefix || !fromThePage(headers, port)) return out;
  auto length = headers.find("content-length");
  std::optional<uint64_t> value;
  if (length != headers.end() && headers.count("transfer-encoding") == 0) value = plm_decimalDigits(length->second, 19);
  if (!value) {
    out.route = PLMUIPageRequest::Route::BadRequest;
    return out;
  }
  out.route = PLMUIPageRequest::Route::Upload;
  out.path = std::string(rest.substr(kPrefix.size()));
  out.length = *value;
  if (auto name = headers.find("x-file-name"); name != headers.end())
    out.fileName = plm_percentDecode(name->second).value_or("");
  return out;
}

}  // namespace

PLMUIPageRequest PLMUIPageRequest::read(std::string_view head, std::string_view token, uint16_t port) {
  PLMUIPageRequest out;
  const size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos || token.empty()) return out;
  const std::vector<std::string> requestLine = plm_split(head.substr(0, lineEnd), " ");
  if (requestLine.size() != 3 || (requestLine[0] != "GET" && requestLine[0] != "POST")) return out;
  const bool post = requestLine[0] == "POST";
  std::string_view target = requestLine[1];
  const std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);
  target = target.substr(0, target.find('?'));
  if (target == "/favicon.ico") {
    out.route = Route::Icon;
    return out;
  }
  if (target == "/page-proof" && !post) {
    constexpr size_t kChallengeLength = 32;
    const std::string_view challenge = query.starts_with("c=") ? query.substr(2) : "";
    if (challenge.size() != kChallengeLength ||
        challenge.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      out.route = Route::BadRequest;
      return out;
    }
    out.route = Route::Proof;
    out.path = std::string(challenge);
    return out;
  }
  // The token is the first path segment; nothing is said to a request without it.
  if (target.size() < 2 || target[0] != '/') return out;
  const size_t segmentEnd = target.find('/', 1);
  if (segmentEnd == std::string_view::npos || !sameText(target.substr(1, segmentEnd - 1), token)) return out;
  const std::string_view rest = target.substr(segmentEnd + 1);

  Headers headers;
  for (const std::string& line : plm_split(head.substr(lineEnd + 2), "\r\n")) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    headers.emplace(plm_lowercase(line.substr(0, colon)), plm_trimBlanks(line.substr(colon + 1)));
  }
  for (const char* name : kSingleHeaders)
    if (headers.count(name) > 1) return out;
  if (post) return upload(rest, headers, port);
  if (rest != "ws") {
    out.route = Route::File;
    out.path = std::string(rest);
    return out;
  }
  auto key = headers.find("sec-websocket-key");
  auto upgrade = headers.find("upgrade");
  if (key == headers.end() || upgrade == headers.end() || plm_lowercase(upgrade->second) != "websocket") {
    out.route = Route::BadRequest;
    return out;
  }
  if (!fromThePage(headers, port)) return out;
  out.route = Route::WebSocket;
  out.webSocketKey = key->second;
  return out;
}

std::string PLMUIPageRequest::proof(std::string_view token, uint16_t port, std::string_view challenge) {
  const std::string message = "pellumo-page " + std::to_string(port) + " " + std::string(challenge);
  const auto bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  return plm_hexEncode(PLMEncryptor::HMACSHA256(bytes(token), bytes(message)));
}
