#pragma once
// What the page's endpoint makes of one HTTP request head: refused, a file under the
// token, or the page's WebSocket. Every request names the token as its first path
// segment; the WebSocket is opened only from the page's own origin (the loopback names
// the endpoint answers on) or from a client that names no origin. A header the
// decision rests on (Origin, Upgrade, Sec-WebSocket-Key) given twice is refused: which
// copy counts would be a guess. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

struct PLMUIPageRequest {
  enum class Route {
    Forbidden,   // 403 and an empty body: no token, a wrong one, a foreign origin
    BadRequest,  // 400: the WebSocket asked for without an upgrade
    File,        // `path` under the token ("" is the page itself)
    WebSocket,   // the upgrade, answered with `webSocketKey`
  };
  Route route = Route::Forbidden;
  std::string path;
  std::string webSocketKey;

  // `head` is the request line and header lines up to and with the blank line;
  // `port` is the endpoint's own, for the origins it accepts.
  static PLMUIPageRequest read(std::string_view head, std::string_view token, uint16_t port);
};
