#include "ui/platform/PLMUIPageRequest.h"

#include <openssl/crypto.h>

#include <array>
#include <map>
#include <vector>

#include "platform/PLMStrings.h"

namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The loopback names a browser may have opened the page by; the listener is on
// 127.0.0.1, which "localhost" also reaches.
constexpr std::array<const char*, 2> kPageHosts{"127.0.0.1", "localhost"};

// Headers whose one value decides the answer.
constexpr std::array<const char*, 3> kSingleHeaders{"origin", "upgrade", "sec-websocket-key"};

}  // namespace

PLMUIPageRequest PLMUIPageRequest::read(std::string_view head, std::string_view token, uint16_t port) {
  PLMUIPageRequest out;
  const size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos || token.empty()) return out;
  const std::vector<std::string> requestLine = plm_split(head.substr(0, lineEnd), " ");
  if (requestLine.size() != 3 || requestLine[0] != "GET") return out;
  std::string_view target = requestLine[1];
  target = target.substr(0, target.find('?'));
  // The token is the first path segment; nothing is said to a request without it.
  if (target.size() < 2 || target[0] != '/') return out;
  const size_t segmentEnd = target.find('/', 1);
  if (segmentEnd == std::string_view::npos || !sameText(target.substr(1, segmentEnd - 1), token)) return out;
  const std::string_view rest = target.substr(segmentEnd + 1);

  std::multimap<std::string, std::string> headers;
  for (const std::string& line : plm_split(head.substr(lineEnd + 2), "\r\n")) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    headers.emplace(plm_lowercase(line.substr(0, colon)), plm_trimBlanks(line.substr(colon + 1)));
  }
  if (rest != "ws") {
    out.route = Route::File;
    out.path = std::string(rest);
    return out;
  }
  for (const char* name : kSingleHeaders)
    if (headers.count(name) > 1) return out;
  auto key = headers.find("sec-websocket-key");
  auto upgrade = headers.find("upgrade");
  if (key == headers.end() || upgrade == headers.end() || plm_lowercase(upgrade->second) != "websocket") {
    out.route = Route::BadRequest;
    return out;
  }
  // The page's own origin only: another site cannot open the socket (it would not know
  // the token either).
  if (auto origin = headers.find("origin"); origin != headers.end()) {
    bool own = false;
    for (const char* host : kPageHosts)
      own = own || origin->second == "http://" + std::string(host) + ":" + std::to_string(port);
    if (!own) return out;
  }
  out.route = Route::WebSocket;
  out.webSocketKey = key->second;
  return out;
}
