#include "platform/PLMProviderMessageChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/PLMByteOrder.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"

namespace {

bool fail(PLMError* error, int code, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, code, what + ": " + std::strerror(code));
  return false;
}

std::optional<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Closes the descriptor once both of a connection's sources have let go of it.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() { ::close(fd); }
};

}  // namespace

struct PLMProviderMessageServer::Connection {
  std::shared_ptr<Descriptor> descriptor;
  uid_t user = 0;
  PLMData input, output;
  std::shared_ptr<PLMDispatchSource> readSource, writeSource;
  bool writeArmed = false;
  bool closed = false;
};

std::string PLMProviderMessageServer::defaultSocketPath() {
  return PLMFiles::joinPath(PLMProcessInfo::groupContainerDirectory(), "tunnel-provider.socket");
}

std::shared_ptr<PLMProviderMessageServer> PLMProviderMessageServer::listen(Options options, Handler handler,
                                                                           PLMError* error) {
  auto address = unixAddress(options.path);
  if (!address) {
    fail(error, ENAMETOOLONG, "control socket path " + options.path);
    return nullptr;
  }
  // A socket file that still answers belongs to a running engine; one that does not is
  // a leftover and goes.
  if (PLMFiles::exists(options.path)) {
    if (PLMProviderMessageClient::isServing(options.path)) {
      fail(error, EADDRINUSE, "another engine answers on " + options.path);
      return nullptr;
    }
    unlink(options.path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fail(error, errno, "control socket");
    return nullptr;
  }
  // The app group is 0700, so nobody else reaches the file before its mode is narrowed.
  if (bind(fd, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0 ||
      chmod(options.path.c_str(), 0600) != 0 ||
      (options.socketOwner && geteuid() == 0 && chown(options.path.c_str(), *options.socketOwner, gid_t(-1)) != 0) ||
      ::listen(fd, 16) != 0) {
    fail(error, errno, "control socket " + options.path);
    ::close(fd);
    unlink(options.path.c_str());
    return nullptr;
  }
  auto server = std::shared_ptr<PLMProviderMessageServer>(
      new PLMProviderMessageServer(std::move(options), std::move(handler), fd));
  std::weak_ptr<PLMProviderMessageServer> weak = server;
  server->acceptSource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, server->queue_, [weak] {
    if (auto self = weak.lock()) self->accept();
  });
  server->acceptSource_->resume();
  return server;
}

PLMProviderMessageServer::PLMProviderMessageServer(Options options, Handler handler, int fd)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      fd_(fd),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.message-queue",
                                      PLMQos::UserInitiated)) {}

PLMProviderMessageServer::~PLMProviderMessageServer() {
  close();
}

void PLMProviderMessageServer::close() {
  queue_->sync([this] {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    acceptSource_->cancel([fd] { ::close(fd); });
    auto connections = connections_;
    for (const auto& c : connections) drop(c);
    unlink(options_.path.c_str());
  });
}

bool PLMProviderMessageServer::allowed(uid_t user) const {
  return user == geteuid() ||
         std::find(options_.allowedUsers.begin(), options_.allowedUsers.end(), user) != options_.allowedUsers.end();
}

void PLMProviderMessageServer::accept() {
  for (;;) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !allowed(peer.uid)) {
      PLMLogWarning("[PLMPacketTunnelProvider] Refused a control connection of user {} (process {}).", peer.uid,
                    peer.pid);
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->descriptor = std::make_shared<Descriptor>(fd);
    connection->user = peer.uid;
    std::weak_ptr<PLMProviderMessageServer> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->readSource =
        PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, queue_, [weak, weakConnection] {
          auto self = weak.lock();
          auto c = weakConnection.lock();
          if (self && c) self->readable(c);
        });
    connection->writeSource =
        PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, queue_, [weak, weakConnection] {
          auto self = weak.lock();
          auto c = weakConnection.lock();
          if (self && c) self->flush(c);
        });
    connections_.push_back(connection);
    connection->readSource->resume();
  }
}

void PLMProviderMessageServer::readable(const std::shared_ptr<Connection>& c) {
  uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(c->descriptor->fd, buffer, sizeof buffer);
    if (n > 0) {
      c->input.insert(c->input.end(), buffer, buffer + n);
      if (c->input.size() > options_.maximumFrame + 8) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return drop(c);  // end of stream or error
  }
  for (size_t at = 0;;) {
    PLMProviderMessageFrames::Frame frame;
    const size_t start = at;
    const auto result = PLMProviderMessageFrames::take(c->input, at, options_.maximumFrame, frame);
    if (result == PLMProviderMessageFrames::Result::kNeedMore) {
      c->input.erase(c->input.begin(), c->input.begin() + long(at));
      return;
    }
    if (result == PLMProviderMessageFrames::Result::kBroken) {
      PLMLogWarning("[PLMPacketTunnelProvider] Closed a control connection: a frame of {} bytes.",
                    plm::readBE32(c->input.data() + start));
      return drop(c);
    }
    std::weak_ptr<PLMProviderMessageServer> weak = shared_from_this();
    std::weak_ptr<Connection> weakConnection = c;
    auto replied = std::make_shared<std::atomic<bool>>(false);
    const uint32_t id = frame.id;
    handler_(std::move(frame.payload), [weak, weakConnection, id, replied](std::optional<PLMData> answer) {
      if (replied->exchange(true)) return;
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, weakConnection, id, answer = std::move(answer)] {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->sendReply(c, id, answer);
      });
    });
  }
}

void PLMProviderMessageServer::sendReply(const std::shared_ptr<Connection>& c, uint32_t id,
                                         const std::optional<PLMData>& answer) {
  if (c->closed) return;
  PLMData f = PLMProviderMessageClient::frame(id, answer.value_or(PLMData{}));
  c->output.insert(c->output.end(), f.begin(), f.end());
  flush(c);
}

void PLMProviderMessageServer::flush(const std::shared_ptr<Connection>& c) {
  while (!c->output.empty()) {
    const ssize_t n = ::send(c->descriptor->fd, c->output.data(), c->output.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c->output.erase(c->output.begin(), c->output.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!c->writeArmed) c->writeSource->resume(), c->writeArmed = true;
      return;
    }
    return drop(c);
  }
  if (c->writeArmed) c->writeSource->suspend(), c->writeArmed = false;
}

void PLMProviderMessageServer::drop(const std::shared_ptr<Connection>& c) {
  if (c->closed) return;
  c->closed = true;
  auto descriptor = c->descriptor;
  c->readSource->cancel([descriptor] {});
  c->writeSource->cancel([descriptor] {});
  c->descriptor.reset();
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

namespace PLMProviderMessageFrames {

Result take(const PLMData& input, size_t& at, size_t maximumPayload, Frame& frame) {
  if (at > input.size() || input.size() - at < 4) return Result::kNeedMore;
  const uint32_t length = plm::readBE32(input.data() + at);
  if (length < 4 || length - 4 > maximumPayload) return Result::kBroken;
  if (input.size() - at - 4 < length) return Result::kNeedMore;
  frame.id = plm::readBE32(input.data() + at + 4);
  frame.payload.assign(input.begin() + long(at) + 8, input.begin() + long(at) + 4 + long(length));
  at += 4 + size_t(length);
  return Result::kFrame;
}

}  // namespace PLMProviderMessageFrames

namespace PLMProviderMessageClient {

bool isServing(const std::string& path) {
  auto address = unixAddress(path);
  if (!address) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  Descriptor guard(probe);
  return connect(probe, reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0;
}

PLMData frame(uint32_t id, const PLMData& payload) {
  PLMData out;
  out.reserve(payload.size() + 8);
  plm::appendBE32(out, uint32_t(payload.size() + 4));
  plm::appendBE32(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<PLMData> sendMessage(const std::string& path, const PLMData& message, std::chrono::milliseconds timeout,
                                   PLMError* error) {
  auto address = unixAddress(path);
  if (!address) return fail(error, ENAMETOOLONG, "control socket path " + path), std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(error, errno, "control socket"), std::nullopt;
  Descriptor guard(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
    return fail(error, errno, "connect to " + path), std::nullopt;
  static std::atomic<uint32_t> next{std::random_device{}()};
  const uint32_t id = next++;
  const PLMData request = frame(id, message);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto wait = [&](short events) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, int(left.count())) > 0;
  };
  for (size_t sent = 0; sent < request.size();) {
    if (!wait(POLLOUT)) return fail(error, ETIMEDOUT, "send to " + path), std::nullopt;
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(error, errno ? errno : EPIPE, "send to " + path), std::nullopt;
    sent += size_t(n);
  }
  PLMData input;
  uint8_t buffer[16384];
  for (;;) {
    if (input.size() >= 8) {
      const uint32_t length = plm::readBE32(input.data());
      if (length < 4 || length > kPLMProviderMessageMaximumFrame + 4)
        return fail(error, EPROTO, "reply from " + path), std::nullopt;
      if (input.size() >= 4 + size_t(length)) {
        if (plm::readBE32(input.data() + 4) != id) return fail(error, EPROTO, "reply id from " + path), std::nullopt;
        return PLMData(input.begin() + 8, input.begin() + 4 + long(length));
      }
    }
    if (!wait(POLLIN)) return fail(error, ETIMEDOUT, "no reply from " + path), std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(error, n == 0 ? ECONNRESET : errno, "reply from " + path), std::nullopt;
    input.insert(input.end(), buffer, buffer + n);
  }
}

namespace {

class AsyncRequest : public Request, public std::enable_shared_from_this<AsyncRequest> {
 public:
  AsyncRequest(PLMDispatchQueuePtr queue, Completion completion)
      : queue_(std::move(queue)), completion_(std::move(completion)) {}
  ~AsyncRequest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  static const PLMDispatchQueuePtr& channelQueue() {
    static auto* queue = new PLMDispatchQueuePtr(
        PLMDispatchQueue::serial("com.ambrelio.pellumo.tunnel-provider-manager.message-queue", PLMQos::UserInitiated));
    return *queue;
  }

  void start(const std::string& path, const PLMData& message, std::chrono::milliseconds timeout) {
    auto address = unixAddress(path);
    if (!address) return finish(std::nullopt, ENAMETOOLONG, "control socket path " + path);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return finish(std::nullopt, errno, "control socket");
    // A Unix stream connect completes at once or fails (EAGAIN: the backlog is full).
    if (connect(fd_, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
      return finish(std::nullopt, errno, "connect to " + path);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) peer_ = peer.pid;
    static std::atomic<uint32_t> next{std::random_device{}()};
    id_ = next++;
    path_ = path;
    output_ = frame(id_, message);
    std::weak_ptr<AsyncRequest> weak = shared_from_this();
    readSource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd_, channelQueue(), [weak] {
      if (auto self = weak.lock()) self->readable();
    });
    writeSource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd_, channelQueue(), [weak] {
      if (auto self = weak.lock()) self->writable();
    });
    channelQueue()->after(timeout, [weak] {
      if (auto self = weak.lock()) self->finish(std::nullopt, ETIMEDOUT, "no reply from " + self->path_);
    });
    // The sources hold the request until it finishes.
    holder_ = shared_from_this();
    readSource_->resume();
    writeSource_->resume();
  }

  void cancel() override {
    std::weak_ptr<AsyncRequest> weak = shared_from_this();
    channelQueue()->async([weak] {
      if (auto self = weak.lock()) self->finish(std::nullopt, ECANCELED, "message to the engine");
    });
  }

 private:
  void writable() {
    while (sent_ < output_.size()) {
      const ssize_t n = ::send(fd_, output_.data() + sent_, output_.size() - sent_, MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return finish(std::nullopt, n < 0 ? errno : EPIPE, "send to " + path_);
    }
    if (writeSource_ && !writeSource_->isCancelled()) writeSource_->cancel();
  }

  void readable() {
    uint8_t buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        input_.insert(input_.end(), buffer, buffer + n);
        if (input_.size() > kPLMProviderMessageMaximumFrame + 8)
          return finish(std::nullopt, EPROTO, "reply from " + path_);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n == 0 && replyComplete()) break;
      return finish(std::nullopt, n == 0 ? ECONNRESET : errno, "reply from " + path_);
    }
    if (input_.size() < 8) return;
    const uint32_t length = plm::readBE32(input_.data());
    if (length < 4 || length > kPLMProviderMessageMaximumFrame + 4)
      return finish(std::nullopt, EPROTO, "reply from " + path_);
    if (!replyComplete()) return;
    if (plm::readBE32(input_.data() + 4) != id_) return finish(std::nullopt, EPROTO, "reply id from " + path_);
    finish(PLMData(input_.begin() + 8, input_.begin() + 4 + long(length)), 0, "");
  }

  bool replyComplete() const { return input_.size() >= 4 && input_.size() >= 4 + size_t(plm::readBE32(input_.data())); }

  // On the channel's queue; only the first call counts.
  void finish(std::optional<PLMData> answer, int code, const std::string& what) {
    if (finished_) return;
    finished_ = true;
    PLMError error;
    if (!answer) fail(&error, code, what);
    // The descriptor closes once no source handler can run any more.
    auto release = fd_ >= 0 ? std::make_shared<Descriptor>(fd_) : nullptr;
    fd_ = -1;
    for (auto* source : {&readSource_, &writeSource_}) {
      if (*source && !(*source)->isCancelled()) (*source)->cancel([release] {});
      source->reset();
    }
    queue_->async([completion = std::move(completion_), answer = std::move(answer), peer = peer_, error] {
      completion(answer, peer, error);
    });
    holder_.reset();
  }

  PLMDispatchQueuePtr queue_;
  Completion completion_;
  int fd_ = -1;
  pid_t peer_ = 0;
  uint32_t id_ = 0;
  std::string path_;
  PLMData output_, input_;
  size_t sent_ = 0;
  bool finished_ = false;
  std::shared_ptr<PLMDispatchSource> readSource_, writeSource_;
  std::shared_ptr<AsyncRequest> holder_;
};

}  // namespace

std::shared_ptr<Request> sendMessageAsync(const std::string& path, const PLMData& message,
                                          std::chrono::milliseconds timeout, PLMDispatchQueuePtr queue,
                                          Request::Completion completion) {
  auto request = std::make_shared<AsyncRequest>(std::move(queue), std::move(completion));
  AsyncRequest::channelQueue()->async([request, path, message, timeout] { request->start(path, message, timeout); });
  return request;
}

}  // namespace PLMProviderMessageClient
