#include "ui/platform/PLMUIWebServer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMWebSocket.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "socket/PLMStreamSocket.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/platform/PLMUIWindow.h"

using json = nlohmann::json;

namespace {

constexpr int64_t kTagHead = 1;
constexpr int64_t kTagFrames = 2;
constexpr size_t kMaxHead = 16 * 1024;
// A page's messages are small; a larger line is a misbehaving peer.
constexpr size_t kMaxLine = 1024 * 1024;
constexpr double kStatusBarHeightPhone = 20;
constexpr double kStatusBarHeightPad = 24;

json toJson(const PLMValue& v) {
  switch (v.type()) {
    case PLMValue::Type::Null:
      return nullptr;
    case PLMValue::Type::Bool:
      return v.boolValue();
    case PLMValue::Type::Integer:
      return v.integerValue();
    case PLMValue::Type::Real: {
      double d = v.doubleValue();
      return std::isfinite(d) ? json(std::round(d * 1000) / 1000) : json(nullptr);
    }
    case PLMValue::Type::String:
      return *v.string();
    case PLMValue::Type::Array: {
      json a = json::array();
      for (const auto& x : *v.array()) a.push_back(toJson(x));
      return a;
    }
    case PLMValue::Type::Dictionary: {
      json o = json::object();
      for (const auto& [k, x] : *v.dictionary()) o[k] = toJson(x);
      return o;
    }
    default:
      return nullptr;
  }
}

json commitJson(const PLMUICommit& c, const char* type) {
  json out;
  out["t"] = type;
  json nodes = json::object();
  for (const auto& [id, node] : c.changed) nodes[std::to_string(id)] = toJson(PLMValue(node));
  out["nodes"] = nodes;
  if (!c.removed.empty()) out["removed"] = c.removed;
  if (c.rootsChanged) out["roots"] = c.roots;
  return out;
}

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string contentType(const std::string& path) {
  auto ends = [&](const char* s) {
    std::string e(s);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".otf")) return "font/otf";
  if (ends(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

bool safeName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(
             name.begin(), name.end(),
             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }) &&
         name.find("..") == std::string::npos;
}

}  // namespace

struct PLMUIWebServer::Impl : public PLMStreamSocketDelegate, public std::enable_shared_from_this<Impl> {
  struct Connection {
    PLMStreamSocketPtr socket;
    bool websocket = false;
    bool ready = false;  // the snapshot went out
    PLMWebSocket decoder;
    std::string line;
  };

  std::string webDirectory;
  std::string token;
  PLMDispatchQueuePtr queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.ui.web-server");
  PLMStreamSocketPtr listener;
  mutable std::mutex mutex;
  std::unordered_map<PLMStreamSocket*, std::shared_ptr<Connection>> connections;
  uint64_t observer = 0;
  uint16_t port = 0;

  std::shared_ptr<Connection> connectionFor(const PLMStreamSocketPtr& sock) {
    std::lock_guard lock(mutex);
    auto it = connections.find(sock.get());
    return it == connections.end() ? nullptr : it->second;
  }

  void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) override {
    auto c = std::make_shared<Connection>();
    c->socket = child;
    {
      std::lock_guard lock(mutex);
      connections[child.get()] = c;
    }
    child->readDataToData(PLMData{'\r', '\n', '\r', '\n'}, 10, kMaxHead, kTagHead);
  }

  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>&) override {
    if (!sock) return;
    bool page = false;
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(sock.get());
      page = it != connections.end() && it->second->websocket;
      if (it != connections.end()) connections.erase(it);
    }
    if (!page) return;
    // The last page gone: nobody looks at the application any more.
    std::weak_ptr<Impl> weak = shared_from_this();
    plm_async_main([weak] {
      auto self = weak.lock();
      if (self && self->pages() == 0) PLMUIApplication::shared().setShown(false);
    });
  }

  size_t pages() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto& [s, c] : connections)
      if (c->websocket) n++;
    return n;
  }

  void respond(const PLMStreamSocketPtr& sock, int status, const std::string& reason, const std::string& type,
               const std::string& body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    head += "\r\n";
    PLMData out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    sock->writeData(std::move(out), 10, 0);
    sock->disconnectAfterWriting();
  }

  void forbidden(const PLMStreamSocketPtr& sock) { respond(sock, 403, "Forbidden", "", ""); }

  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double, int64_t tag) override {
    auto c = connectionFor(sock);
    if (!c) return;
    if (tag == kTagHead) {
      handleRequest(c, std::string(data.begin(), data.end()));
      return;
    }
    PLMData payload;
    PLMWebSocket::Status status = c->decoder.getPayloadFromData(data, payload);
    c->line.append(payload.begin(), payload.end());
    size_t at;
    while ((at = c->line.find('\n')) != std::string::npos) {
      std::string message = c->line.substr(0, at);
      c->line.erase(0, at + 1);
      dispatch(message);
    }
    if (status != PLMWebSocket::Status::Open || c->line.size() > kMaxLine) {
      sock->disconnect();
      return;
    }
    sock->readDataWithTimeout(-1, kTagFrames);
  }

  void handleRequest(const std::shared_ptr<Connection>& c, const std::string& head) {
    const PLMStreamSocketPtr& sock = c->socket;
    size_t lineEnd = head.find("\r\n");
    std::vector<std::string> requestLine = plm_split(head.substr(0, lineEnd), " ");
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
      forbidden(sock);
      return;
    }
    std::string target = requestLine[1];
    target = target.substr(0, target.find('?'));
    // The token is the first path segment; nothing is said to a request without it.
    std::string prefix = "/" + token + "/";
    std::string given =
        target.size() > 1
            ? target.substr(1, target.find('/', 1) == std::string::npos ? std::string::npos : target.find('/', 1) - 1)
            : std::string();
    if (!sameText(given, token) || target.compare(0, prefix.size(), prefix) != 0) {
      forbidden(sock);
      return;
    }
    std::string rest = target.substr(prefix.size());
    std::map<std::string, std::string> headers;
    for (const std::string& line : plm_split(head.substr(lineEnd + 2), "\r\n")) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      headers[plm_lowercase(line.substr(0, colon))] = std::string(plm_trimBlanks(line.substr(colon + 1)));
    }
    if (rest == "ws") {
      upgrade(c, headers);
      return;
    }
    serve(sock, rest);
  }

  void serve(const PLMStreamSocketPtr& sock, const std::string& rest) {
    std::optional<std::string> body;
    std::string type;
    if (rest.empty() || rest == "index.html") {
      body = PLMFiles::readText(webDirectory + "/index.html");
      type = contentType(".html");
    } else if (rest == "app.js" || rest == "app.css") {
      body = PLMFiles::readText(webDirectory + "/" + rest);
      type = contentType(rest);
    } else if (rest.rfind("images/", 0) == 0 && safeName(rest.substr(7))) {
      body = PLMFiles::readText(PLMUIImageResourceDirectory() + "/" + rest.substr(7));
      type = contentType(rest);
    } else if (rest.rfind("img/", 0) == 0) {
      std::string number = rest.substr(4, rest.find('.') == std::string::npos ? std::string::npos : rest.find('.') - 4);
      if (auto id = plm_decimalDigits(number, 19)) {
        // Images are immutable and their registry locked: painted here, off the main queue.
        std::vector<uint8_t> png;
        if (auto image = PLMUIImage::lookup(*id)) png = image->pngData();
        if (!png.empty()) body = std::string(png.begin(), png.end());
      }
      type = contentType(".png");
    } else if (rest.rfind("fonts/", 0) == 0) {
      // fonts/<sans|mono>-<weight>[-italic].<ext>
      std::vector<std::string> parts = plm_split(rest.substr(6, rest.find('.') - 6), "-");
      if (parts.size() >= 2 && (parts[0] == "sans" || parts[0] == "mono")) {
        int weight = static_cast<int>(plm_leadingInteger(parts[1]));
        bool italic = parts.size() == 3 && parts[2] == "italic";
        if (weight >= 100 && weight <= 900 && weight % 100 == 0) {
          std::string path =
              PLMUIFontFilePath(parts[0] == "mono" ? PLMUIFontDesign::Monospaced : PLMUIFontDesign::System,
                                static_cast<PLMUIFontWeight>(weight), italic);
          if (!path.empty()) {
            auto bytes = PLMFiles::readFile(path);
            if (bytes) body = std::string(bytes->begin(), bytes->end());
            type = contentType(path);
          }
        }
      }
    }
    if (!body) {
      respond(sock, 404, "Not Found", "text/plain", "not found");
      return;
    }
    respond(sock, 200, "OK", type, *body);
  }

  void upgrade(const std::shared_ptr<Connection>& c, const std::map<std::string, std::string>& headers) {
    auto key = headers.find("sec-websocket-key");
    auto up = headers.find("upgrade");
    if (key == headers.end() || up == headers.end() || plm_lowercase(up->second) != "websocket") {
      respond(c->socket, 400, "Bad Request", "text/plain", "not a WebSocket request");
      return;
    }
    // The page's own origin only: another site cannot open the socket (it would not
    // know the token either).
    auto origin = headers.find("origin");
    std::string expected = "http://127.0.0.1:" + std::to_string(port);
    if (origin != headers.end() && origin->second != expected) {
      forbidden(c->socket);
      return;
    }
    std::string accept = key->second + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    plm::crypto::digestParts(plm::crypto::DigestId::SHA1,
                             {plm::crypto::Bytes(reinterpret_cast<const uint8_t*>(accept.data()), accept.size())},
                             digest);
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        plm_base64Encode(std::span<const uint8_t>(digest, 20)) + "\r\n\r\n";
    c->websocket = true;
    c->socket->writeData(PLMData(response.begin(), response.end()), 10, 0);
    c->socket->readDataWithTimeout(-1, kTagFrames);
    std::weak_ptr<Impl> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = c;
    plm_async_main([weak, weakConnection] {
      auto self = weak.lock();
      auto connection = weakConnection.lock();
      if (!self || !connection) return;
      json snapshot = commitJson(PLMUIApplication::shared().snapshot(), "snapshot");
      self->sendText(*connection, snapshot.dump());
      connection->ready = true;
      PLMUIApplication::shared().setShown(true);
    });
  }

  void sendText(Connection& c, const std::string& text) {
    c.socket->writeData(
        PLMWebSocket::constructFrame(
            0x1, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), nullptr),
        30, 0);
  }

  // Main queue: a commit goes to every page that has its snapshot.
  void broadcast(const PLMUICommit& commit) {
    std::vector<std::shared_ptr<Connection>> pages;
    {
      std::lock_guard lock(mutex);
      for (auto& [s, c] : connections)
        if (c->websocket && c->ready) pages.push_back(c);
    }
    if (pages.empty()) return;
    std::string text = commitJson(commit, "patch").dump();
    for (auto& c : pages) sendText(*c, text);
  }

  void dispatch(const std::string& message) {
    json m = json::parse(message, nullptr, false);
    if (!m.is_object() || !m.contains("t") || !m["t"].is_string()) return;
    plm_async_main([m] { apply(m); });
  }

  static double number(const json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_number() ? it->get<double>() : 0.0;
  }

  // Main queue: one message of the page.
  static void apply(const json& m) {
    auto& app = PLMUIApplication::shared();
    std::string type = m["t"];
    if (type == "screen") {
      double w = std::clamp(number(m, "w"), 200.0, 4000.0), h = std::clamp(number(m, "h"), 200.0, 4000.0);
      app.setScreenSize({w, h});
      const bool pad = w >= 768;
      // The screens leave the top safe-area inset to the status bar; a page has none, so
      // it gets the status-bar height of a device without a home indicator (the bottom
      // inset stays 0), and top bars do not sit against the page's edge.
      app.setScreenSafeAreaInsets({pad ? kStatusBarHeightPad : kStatusBarHeightPhone, 0, 0, 0});
      app.setIdiom(pad ? PLMUIUserInterfaceIdiom::Pad : PLMUIUserInterfaceIdiom::Phone);
      if (auto agent = m.find("ua"); agent != m.end() && agent->is_string())
        app.setBrowserUserAgent(agent->get<std::string>());
      auto dark = m.find("dark");
      if (dark != m.end() && dark->is_boolean())
        app.setSystemUserInterfaceStyle(dark->get<bool>() ? PLMUIUserInterfaceStyle::Dark
                                                          : PLMUIUserInterfaceStyle::Light);
      return;
    }
    if (type == "touch") {
      std::string phase = m.value("phase", "");
      PLMUITouchPhase p = phase == "began"   ? PLMUITouchPhase::Began
                          : phase == "moved" ? PLMUITouchPhase::Moved
                          : phase == "ended" ? PLMUITouchPhase::Ended
                                             : PLMUITouchPhase::Cancelled;
      app.sendTouch(p, {number(m, "x"), number(m, "y")});
      return;
    }
    if (type == "wheel") {
      app.sendScroll({number(m, "x"), number(m, "y")}, {number(m, "dx"), number(m, "dy")});
      return;
    }
    auto idIt = m.find("id");
    if (idIt == m.end() || !idIt->is_number_unsigned()) return;
    PLMUIView* view = app.viewForNode(idIt->get<uint64_t>());
    if (!view) return;
    auto keep = view->shared_from_this();
    auto* field = dynamic_cast<PLMUITextField*>(view);
    auto* textView = dynamic_cast<PLMUITextView*>(view);
    if (type == "input" && m.contains("text") && m["text"].is_string()) {
      std::string text = m["text"];
      if (field) field->replaceTextFromUser(text);
      if (textView) textView->replaceTextFromUser(text);
      // A refused edit still tells the page the text that stands.
      view->setNeedsDisplay();
    } else if (type == "return" && field) {
      field->returnKeyFromUser();
    } else if (type == "focus") {
      view->becomeFirstResponder();
    } else if (type == "blur") {
      view->resignFirstResponder();
    } else if (type == "select" && textView) {
      textView->selectionFromUser(static_cast<size_t>(std::max(0.0, number(m, "start"))),
                                  static_cast<size_t>(std::max(0.0, number(m, "length"))));
    }
  }
};

PLMUIWebServer::PLMUIWebServer(std::string webDirectory) : impl_(std::make_shared<Impl>()) {
  impl_->webDirectory = std::move(webDirectory);
}

PLMUIWebServer::~PLMUIWebServer() {
  stop();
}

std::string PLMUIWebServer::defaultWebDirectory() {
  if (const char* env = getenv("PELLUMO_WEB_DIR"); env && *env) return env;
  return PLMProcessInfo::executableDirectory() + "/web";
}

bool PLMUIWebServer::start(uint16_t port, std::optional<std::string> token, PLMError* error) {
  if (impl_->listener) return true;
  impl_->token = token && !token->empty() ? *token : plm_randomAlphanumericStringWithLength(32);
  impl_->listener = PLMStreamSocket::create(impl_, impl_->queue, impl_->queue);
  if (!impl_->listener->acceptOnInterface("127.0.0.1", port, error)) {
    impl_->listener.reset();
    return false;
  }
  impl_->port = impl_->listener->localPort();
  std::weak_ptr<Impl> weak = impl_;
  impl_->observer = PLMUIApplication::shared().addCommitObserver([weak](const PLMUICommit& c) {
    if (auto self = weak.lock()) self->broadcast(c);
  });
  PLMLogInfo("[PLMUIWebServer] Serving the page on 127.0.0.1:{}", impl_->port);
  return true;
}

void PLMUIWebServer::stop() {
  if (!impl_->listener) return;
  PLMUIApplication::shared().removeCommitObserver(impl_->observer);
  impl_->listener->disconnect();
  impl_->listener.reset();
  std::vector<PLMStreamSocketPtr> open;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [s, c] : impl_->connections) open.push_back(c->socket);
    impl_->connections.clear();
  }
  for (auto& s : open) s->disconnect();
}

uint16_t PLMUIWebServer::port() const {
  return impl_->port;
}

std::string PLMUIWebServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->token + "/";
}

size_t PLMUIWebServer::connectedPages() const {
  return impl_->pages();
}
