#include "ui/platform/PLMUIWebServer.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMWebSocket.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "socket/PLMStreamSocket.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIPageMessage.h"
#include "ui/platform/PLMUIPageRequest.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIUploadFile.h"

using json = nlohmann::json;

namespace {

constexpr int64_t kTagHead = 1;
constexpr int64_t kTagFrames = 2;
constexpr int64_t kTagBody = 3;
constexpr int64_t kTagDownload = 4;
constexpr size_t kMaxHead = 16 * 1024;
// An upload's body is taken in pieces of this size, each within kBodyTimeout.
constexpr size_t kBodyPiece = 256 * 1024;
constexpr double kBodyTimeout = 30;
// A page's messages are small; a larger line is a misbehaving peer.
constexpr size_t kMaxLine = 1024 * 1024;
// Messages read ahead of the main queue: the socket is read again only when the main
// queue has taken them, so a page that sends faster than the application applies waits
// in its own socket, not in the application's memory.
constexpr size_t kMaxWaiting = 8;
// Dropped messages logged per page; a page that keeps sending them is not worth more.
constexpr size_t kMaxDropsLogged = 10;
// Marks the page itself, so a tab asking its address again knows its own application
// from another server that took the port.
constexpr const char* kPageMark = "X-Pellumo-Page";
constexpr uint8_t kOpcodeText = 0x1;
constexpr uint8_t kOpcodeClose = 0x8;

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
  if (c.busy) out["busy"] = 1;
  if (c.focusMoves) out["fseq"] = c.focusMoves;
  return out;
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

// Save as `name`: a plain ASCII form for old clients and the exact UTF-8 one (RFC 6266).
std::string attachment(const std::string& name) {
  std::string plain;
  for (unsigned char c : name) plain += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '/' ? char(c) : '_';
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
         plm_percentEncode(name, PLMPercentSet::Unreserved);
}

// What a service command says to the page: its name and the fields it has.
json commandJson(const PLMUIPageServices::Command& command) {
  json out;
  out["t"] = PLMUIPageServices::Command::kindName(command.kind);
  if (command.image)
    out["img"] = command.image;
  else if (command.kind == PLMUIPageServices::Command::Kind::Copy)
    out["text"] = command.text;
  if (!command.address.empty()) out["url"] = command.address;
  if (!command.fileName.empty()) out["name"] = command.fileName;
  if (command.panel) out["panel"] = command.panel;
  if (command.kind == PLMUIPageServices::Command::Kind::Pick) {
    out["accept"] = command.accept;
    out["max"] = PLMUIUploadFile::kMaxLength;
  }
  if (command.kind == PLMUIPageServices::Command::Kind::Color) {
    out["color"] = {command.color.r, command.color.g, command.color.b, command.color.a};
    out["alpha"] = command.alpha;
  }
  return out;
}

bool safeName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(
             name.begin(), name.end(),
             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }) &&
         name.find("..") == std::string::npos;
}

}  // namespace

struct PLMUIWebServer::Impl : public PLMStreamSocketDelegate,
                              public PLMUIPageServices::Face,
                              public std::enable_shared_from_this<Impl> {
  struct Connection {
    PLMStreamSocketPtr socket;
    bool websocket = false;
    bool ready = false;    // the snapshot went out
    uint64_t readyAt = 0;  // the order pages took the screen in: the highest owns it
    // An HTTP exchange of the server's queue: a download on its way out, an upload
    // coming in.
    uint64_t download = 0;
    std::unique_ptr<PLMUIPageServices::Upload> upload;
    // The server's queue only.
    PLMWebSocket decoder{PLMWebSocket::Role::Server};
    std::string unread;    // the page's text not yet taken as messages
    size_t scanned = 0;    // bytes of `unread` known to hold no line break
    bool reading = false;  // a read is outstanding
    bool closed = false;
    size_t dropped = 0;
    // Between the server's queue and the main queue.
    std::mutex lock;
    std::deque<PLMUIPageMessage> waiting;
    bool drainScheduled = false;
  };

  std::string webDirectory;
  std::string token;
  PLMDispatchQueuePtr queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.ui.web-server");
  PLMStreamSocketPtr listener;
  mutable std::mutex mutex;
  std::unordered_map<PLMStreamSocket*, std::shared_ptr<Connection>> connections;
  uint64_t observer = 0;
  uint16_t port = 0;
  uint64_t pagesReady = 0;  // main queue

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
    std::shared_ptr<Connection> page;
    std::shared_ptr<Connection> gone;
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(sock.get());
      if (it != connections.end()) {
        gone = it->second;
        gone->closed = true;
        if (gone->websocket) page = gone;
        connections.erase(it);
      }
    }
    if (gone) {
      // A download cut off before its bytes went out was not taken; an upload cut off
      // is answered as failed (its partial file goes).
      if (gone->download) PLMUIPageServices::shared().finishDownload(gone->download, false);
      gone->download = 0;
      gone->upload.reset();
    }
    if (!page) return;
    std::weak_ptr<Impl> weak = shared_from_this();
    plm_async_main([weak, page] {
      auto self = weak.lock();
      if (!self) return;
      // The last page gone: nobody looks at the application any more. The owner gone:
      // the page that had the screen before it takes it back.
      if (self->pages() == 0) return PLMUIApplication::shared().setShown(false);
      auto next = self->owner();
      if (next && next->readyAt < page->readyAt) self->takeScreen(next);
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
               std::string_view body, const std::string& extraHeaders = "", int64_t tag = 0) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    head += extraHeaders + "\r\n";
    PLMData out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    sock->writeData(std::move(out), 30, tag);
    sock->disconnectAfterWriting();
  }

  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) override {
    auto c = connectionFor(sock);
    if (!c || tag != kTagDownload || !c->download) return;
    PLMUIPageServices::shared().finishDownload(c->download, true);
    c->download = 0;
  }

  // A download's one-time address: served once, then gone.
  void serveDownload(const std::shared_ptr<Connection>& c, std::string_view slot) {
    auto served = PLMUIPageServices::shared().claimDownload(slot);
    if (!served) return respond(c->socket, 404, "Not Found", "text/plain", "not found");
    c->download = served->ticket;
    respond(c->socket, 200, "OK", served->contentType,
            std::string_view(reinterpret_cast<const char*>(served->body.data()), served->body.size()),
            "Content-Disposition: " + attachment(served->fileName) + "\r\n", kTagDownload);
  }

  void beginUpload(const std::shared_ptr<Connection>& c, const PLMUIPageRequest& request) {
    PLMError error;
    c->upload = PLMUIPageServices::shared().beginUpload(request.path, request.fileName, request.length, &error);
    if (!c->upload) {
      const bool tooLarge = error.code == PLMUIUploadFile::TooLarge;
      const bool unknown = error.code == 0;
      PLMLogWarning("[PLMUIWebServer] An upload was refused: {}", error.message);
      return respond(c->socket,
                     tooLarge  ? 413
                     : unknown ? 404
                               : 500,
                     tooLarge  ? "Payload Too Large"
                     : unknown ? "Not Found"
                               : "Internal Server Error",
                     "text/plain; charset=utf-8", error.message);
    }
    readBody(c);
  }

  void readBody(const std::shared_ptr<Connection>& c) {
    if (c->upload->remaining() == 0) return endUpload(c);
    c->socket->readDataWithTimeout(kBodyTimeout, nullptr, 0,
                                   static_cast<size_t>(std::min<uint64_t>(c->upload->remaining(), kBodyPiece)),
                                   kTagBody);
  }

  void endUpload(const std::shared_ptr<Connection>& c) {
    const bool stored = c->upload->finish();
    const std::string why = c->upload->error().message;
    c->upload.reset();
    if (stored) return respond(c->socket, 200, "OK", "text/plain; charset=utf-8", "stored");
    respond(c->socket, 500, "Internal Server Error", "text/plain; charset=utf-8", why);
  }

  void forbidden(const PLMStreamSocketPtr& sock) { respond(sock, 403, "Forbidden", "", ""); }

  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double, int64_t tag) override {
    auto c = connectionFor(sock);
    if (!c) return;
    if (tag == kTagHead) {
      handleRequest(c, std::string(data.begin(), data.end()));
      return;
    }
    if (tag == kTagBody) {
      if (!c->upload) return;
      if (!c->upload->write(data.data(), data.size())) return endUpload(c);
      return readBody(c);
    }
    c->reading = false;
    PLMData payload, reply;
    const PLMWebSocket::Status status = c->decoder.getPayloadFromData(data, payload, &reply);
    if (!reply.empty()) sock->writeData(std::move(reply), 10, 0);
    if (status != PLMWebSocket::Status::Open) {
      // A close is answered with a close (1000), a protocol violation with 1002, text
      // that is not UTF-8 with 1007.
      const uint16_t closing = c->decoder.closeCode();
      const uint8_t code[2] = {uint8_t(closing >> 8), uint8_t(closing)};
      sock->writeData(PLMWebSocket::constructFrame(kOpcodeClose, code, nullptr), 10, 0);
      sock->disconnectAfterWriting();
      return;
    }
    c->unread.append(payload.begin(), payload.end());
    pump(c);
  }

  // Server queue: takes whole lines as messages while fewer than kMaxWaiting wait for
  // the main queue, then reads on only if every whole line was taken.
  void pump(const std::shared_ptr<Connection>& c) {
    if (c->closed) return;
    size_t taken = 0;
    bool full = false, schedule = false;
    while (true) {
      {
        std::lock_guard lock(c->lock);
        full = c->waiting.size() >= kMaxWaiting;
      }
      if (full) break;
      const size_t at = c->unread.find('\n', std::max(taken, c->scanned));
      if (at == std::string::npos) break;
      std::string why;
      auto message = PLMUIPageMessage::read(std::string_view(c->unread).substr(taken, at - taken), &why);
      taken = at + 1;
      if (!message) {
        if (c->dropped++ < kMaxDropsLogged) PLMLogWarning("[PLMUIWebServer] Dropped a message of the page: {}", why);
        continue;
      }
      std::lock_guard lock(c->lock);
      if (c->waiting.empty() || !c->waiting.back().absorb(*message)) c->waiting.push_back(std::move(*message));
      if (!c->drainScheduled) c->drainScheduled = schedule = true;
    }
    c->unread.erase(0, taken);
    c->scanned = full ? 0 : c->unread.size();
    if (schedule) {
      std::weak_ptr<Impl> weak = shared_from_this();
      plm_async_main([weak, c] { drain(weak, c); });
    }
    if (full) return;  // the main queue's drain pumps again
    if (c->unread.size() > kMaxLine) {
      PLMLogWarning("[PLMUIWebServer] The page sent a line of more than {} bytes; closing it", kMaxLine);
      c->socket->disconnect();
      return;
    }
    if (!c->reading) {
      c->reading = true;
      c->socket->readDataWithTimeout(-1, kTagFrames);
    }
  }

  // Main queue: applies what waits, then lets the server's queue read on. Only the
  // page that owns the screen drives it: another one's touches would land on a screen
  // laid out for another window. Any page may take the screen.
  static void drain(const std::weak_ptr<Impl>& weak, const std::shared_ptr<Connection>& c) {
    std::deque<PLMUIPageMessage> taken;
    {
      std::lock_guard lock(c->lock);
      taken.swap(c->waiting);
      c->drainScheduled = false;
    }
    auto self = weak.lock();
    if (!self) return;
    for (const auto& message : taken) {
      if (message.kind() == PLMUIPageMessage::Kind::Claim) {
        if (c->ready) self->takeScreen(c);
      } else if (self->owner() == c) {
        message.apply();
      }
    }
    self->queue->async([weak, c] {
      if (auto self = weak.lock()) self->pump(c);
    });
  }

  // Main queue: the page that took the screen last, of those that have their snapshot.
  std::shared_ptr<Connection> owner() {
    std::lock_guard lock(mutex);
    std::shared_ptr<Connection> best;
    for (auto& [s, c] : connections)
      if (c->websocket && c->ready && (!best || c->readyAt > best->readyAt)) best = c;
    return best;
  }

  // Main queue: `page` owns the screen; the others are told that it moved. The owner
  // answers with its screen, and the application lays out at its size.
  void takeScreen(const std::shared_ptr<Connection>& page) {
    page->readyAt = ++pagesReady;
    std::vector<std::shared_ptr<Connection>> others;
    {
      std::lock_guard lock(mutex);
      for (auto& [s, c] : connections)
        if (c->websocket && c->ready && c != page) others.push_back(c);
    }
    for (auto& c : others) sendText(*c, R"({"t":"owner","own":false})");
    sendText(*page, R"({"t":"owner","own":true})");
  }

  void handleRequest(const std::shared_ptr<Connection>& c, const std::string& head) {
    const PLMUIPageRequest request = PLMUIPageRequest::read(head, token, port);
    switch (request.route) {
      case PLMUIPageRequest::Route::Forbidden:
        return forbidden(c->socket);
      case PLMUIPageRequest::Route::BadRequest:
        return respond(c->socket, 400, "Bad Request", "text/plain", "not a WebSocket request");
      case PLMUIPageRequest::Route::File:
        return serve(c, request.path);
      case PLMUIPageRequest::Route::WebSocket:
        return upgrade(c, request.webSocketKey);
      case PLMUIPageRequest::Route::Upload:
        return beginUpload(c, request);
      case PLMUIPageRequest::Route::Icon:
        return serveIcon(c->socket);
      case PLMUIPageRequest::Route::Proof:
        return respond(c->socket, 200, "OK", "text/plain", PLMUIPageRequest::proof(token, port, request.path));
    }
  }

  void serve(const std::shared_ptr<Connection>& c, const std::string& rest) {
    const PLMStreamSocketPtr& sock = c->socket;
    std::optional<std::string> body;
    std::string type, extraHeaders;
    if (rest.rfind("download/", 0) == 0) return serveDownload(c, std::string_view(rest).substr(9));
    if (rest.empty() || rest == "index.html") {
      body = PLMFiles::readText(webDirectory + "/index.html");
      type = contentType(".html");
      extraHeaders = std::string(kPageMark) + ": 1\r\n";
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
    respond(sock, 200, "OK", type, *body, extraHeaders);
  }

  void serveIcon(const PLMStreamSocketPtr& sock) {
    if (auto icon = PLMFiles::readText(PLMUIImageResourceDirectory() + "/app-icon.svg"))
      return respond(sock, 200, "OK", contentType(".svg"), *icon);
    respond(sock, 404, "Not Found", "text/plain", "not found");
  }

  void upgrade(const std::shared_ptr<Connection>& c, const std::string& key) {
    std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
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
    std::weak_ptr<Impl> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = c;
    plm_async_main([weak, weakConnection] {
      auto self = weak.lock();
      auto connection = weakConnection.lock();
      if (!self || !connection) return;
      json snapshot = commitJson(PLMUIApplication::shared().snapshot(), "snapshot");
      self->sendText(*connection, snapshot.dump());
      connection->ready = true;
      // The newest page owns the screen.
      self->takeScreen(connection);
      // A page that connects (a reload) shows the panels still open.
      for (const auto& command : PLMUIPageServices::shared().openPanels())
        self->sendText(*connection, commandJson(command).dump());
      PLMUIApplication::shared().setShown(true);
    });
    pump(c);
  }

  void sendText(Connection& c, const std::string& text) {
    c.socket->writeData(
        PLMWebSocket::constructFrame(
            kOpcodeText, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), nullptr),
        30, 0);
  }

  // Main queue: a service command goes to the page that owns the screen.
  bool deliver(const PLMUIPageServices::Command& command) override {
    auto page = owner();
    if (!page) return false;
    sendText(*page, commandJson(command).dump());
    return true;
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
  PLMUIPageServices::shared().setFace(impl_.get());
  PLMLogInfo("[PLMUIWebServer] Serving the page on 127.0.0.1:{}", impl_->port);
  return true;
}

void PLMUIWebServer::stop() {
  if (!impl_->listener) return;
  PLMUIPageServices::shared().setFace(nullptr);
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
