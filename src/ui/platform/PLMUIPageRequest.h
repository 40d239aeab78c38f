#pragma once
// What the page's endpoint makes of one HTTP request head: refused, a file under the
// token, the page's WebSocket, or an upload. Every request names the token as its first
// path segment. The WebSocket and uploads are taken only from the page's own origin (the
// loopback names the endpoint answers on) or from a client that names no origin. An
// upload is "POST upload/<slot>" with its length announced (Content-Length, no other
// framing) and the browser's name of the file, percent-encoded, in X-File-Name. A header
// the decision rests on (Origin, Upgrade, Sec-WebSocket-Key, Content-Length) given twice
// is refused: which copy counts would be a guess. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

struct PLMUIPageRequest {
  enum class Route {
    Forbidden,   // 403 and an empty body: no token, a wrong one, a foreign origin
    BadRequest,  // 400: the WebSocket asked for without an upgrade
    File,        // `path` under the token ("" is the page itself)
    WebSocket,   // the upgrade, answered with `webSocketKey`
    Upload,      // `path` the slot, `length` bytes of body, `fileName` as the browser gave it
    Icon,        // "/favicon.ico", the application's icon: a browser asks for it without the token
    // "/page-proof?c=<32 hex digits>" without the token: a tab that lost its socket asks
    // the program on its port to prove it knows the token before it says anything
    // again; `path` is the challenge.
    Proof,
  };
  Route route = Route::Forbidden;
  std::string path;
  std::string webSocketKey;
  uint64_t length = 0;
  std::string fileName;

  // `head` is the request line and header lines up to and with the blank line;
  // `port` is the endpoint's own, for the origins it accepts.
  static PLMUIPageRequest read(std::string_view head, std::string_view token, uint16_t port);
  // The answer to a tab's challenge: hex HMAC-SHA256 under the token of "pellumo-page
  // <port> <challenge>". The tab computes the same from the token in its address, which
  // the ask does not carry; the port in it keeps a program on the tab's old port from
  // relaying the challenge to the application on its new one.
  static std::string proof(std::string_view token, uint16_t port, std::string_view challenge);
};
