#pragma once
// The browser face: a loopback HTTP and WebSocket endpoint that serves the page and
// the view tree. Every request names the random token as its first path segment
// ("http://127.0.0.1:<port>/<token>/"); a request without it, or with a wrong one,
// gets 403 and an empty body. Under the token: the page, its bundled script and
// style, the fonts the layer measures with, the bundle images, painted images by
// number, and "ws", the WebSocket.
//
// On the WebSocket the server sends a snapshot of every window's nodes, then one
// patch per commit (text frames of JSON); the page sends its screen (size,
// appearance, safe area) and the user's touches, wheel steps and text edits as JSON
// lines, which run on the main queue as the headless face's actions do.
//
// One page owns the screen: the newest connection takes it, and every other page is
// sent {"t":"owner","own":false}; the owner gets {"t":"owner","own":true} and answers
// with its screen. Only the owner's messages drive the view tree; another page takes
// the screen back with {"t":"claim"}. When the owner goes, the page that had the screen
// before it takes it again. "/favicon.ico" answers the application's icon without the
// token (browsers ask for it at the root). A tab that lost its socket asks
// "/page-proof?c=<challenge>", also without the token, and goes on only when the answer
// proves the program there holds its token (PLMUIPageRequest::proof): a program that
// took the port never hears the token, and what is typed never reaches it. The page
// itself carries "X-Pellumo-Page: 1".
//
// Threads: sockets live on the server's queue; the view tree is read and driven on
// the main queue only. start/stop from the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMError.h"

class PLMUIWebServer {
 public:
  // `webDirectory` holds index.html, app.js and app.css (the build's web folder).
  explicit PLMUIWebServer(std::string webDirectory);
  ~PLMUIWebServer();
  PLMUIWebServer(const PLMUIWebServer&) = delete;
  PLMUIWebServer& operator=(const PLMUIWebServer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port). A token given is used (tests);
  // otherwise a random one is made.
  bool start(uint16_t port = 0, std::optional<std::string> token = std::nullopt, PLMError* error = nullptr);
  void stop();
  uint16_t port() const;
  // "http://127.0.0.1:<port>/<token>/"
  std::string address() const;
  size_t connectedPages() const;

  // The web folder beside the running program (bin/web), or $PELLUMO_WEB_DIR.
  static std::string defaultWebDirectory();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
