// plm-tcpstack-relay: the engine's TCP stack (flows over the own TCP/IP stack) behind a
// TUN device, with a test path that carries every flow straight to a server. A test
// harness: it proves the flow layer (batches, back-pressure, half-close, teardown)
// against Linux's TCP without the outbound paths.
//
//   plm-tcpstack-relay <tun-name> <server-address>
//
// Opens (creates) the TUN device, prints "ready <name>" and serves until SIGTERM or
// SIGINT; the caller gives the device its address, MTU and routes. A connection the
// device opens to any address and port P goes to <server-address>:P. On exit it prints
// one line: "accepted N flows M connected C dropped D".
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include "../PassthroughInterception.h"
#include "foundation/PLMMEMHelper.h"
#include "platform/PLMTunDevice.h"
#include "tunnel/PLMTCPStack.h"

namespace {

std::atomic<bool> gStop{false};

// One outbound socket per flow; everything on the stack's queue, callbacks always
// asynchronous so the stack is never re-entered from its own call.
class SocketPath : public PLMOutboundPath {
 public:
  SocketPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue, in_addr server)
      : PLMOutboundPath(kPLMOutboundPathTypeTCP, delegate, queue),
        delegate_(std::move(delegate)),
        queue_(std::move(queue)),
        server_(server) {}

  PLMFlowId addOutboundConnection(const std::optional<std::string>& source, const PLMFlowRef& remoteInfo,
                                  const std::string& target, uint16_t targetPort, const std::optional<PLMData>&, bool,
                                  const std::optional<std::string>&) override {
    return addOutboundConnection(source, remoteInfo, target, targetPort);
  }
  PLMFlowId addOutboundConnection(const std::optional<std::string>&, const PLMFlowRef& ref, const std::string&,
                                  uint16_t targetPort) override {
    const PLMFlowRef remoteInfo(ref.info, handleFor(ref), ref.context);
    const PLMFlowId id = remoteInfo.id;
    auto conn = std::make_shared<Conn>();
    conn->remoteInfo = remoteInfo;
    conn->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(targetPort);
    address.sin_addr = server_;
    const int one = 1;
    setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (conn->fd < 0 ||
        (connect(conn->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)) {
      if (conn->fd >= 0) ::close(conn->fd);
      notify([remoteInfo](auto& d, auto& p) {
        d.outboundPathDidDisconnect(p, remoteInfo, PLMError("test", 1, "connect"));
      });
      return id;
    }
    std::weak_ptr<SocketPath> weak = std::static_pointer_cast<SocketPath>(shared_from_this());
    conn->reader = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, conn->fd, queue_, [weak, id] {
      if (auto self = weak.lock()) self->readable(id);
    });
    conn->writer = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, conn->fd, queue_, [weak, id] {
      if (auto self = weak.lock()) self->writable(id);
    });
    conns_[id] = conn;
    setWriting(*conn, true);
    return id;
  }
  void writeData(PLMFlowId flow, PLMData data) override {
    auto conn = find(flow);
    if (!conn) return;
    conn->out.push_back(std::move(data));
    if (conn->connected) flush(conn);
  }
  void readData(PLMFlowId flow) override {
    auto conn = find(flow);
    if (!conn || conn->readEnded) return;
    conn->wantRead = true;
    if (conn->connected) setReading(*conn, true);
  }
  void shutdownWrite(PLMFlowId flow) override {
    auto conn = find(flow);
    if (!conn) return;
    conn->shutdownWanted = true;
    if (conn->connected && conn->out.empty()) shutdown(conn->fd, SHUT_WR);
  }
  void close(PLMFlowId flow) override {
    auto it = conns_.find(flow);
    if (it == conns_.end()) return;
    auto conn = it->second;
    conns_.erase(it);
    drop(conn);
  }
  void reloadWithCompletionHandler(BoolCompletion completion) override { completion(true); }
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override { completion(true, {}); }
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override { completion(true, {}); }

  size_t openSockets() const { return conns_.size(); }

 private:
  struct Conn {
    PLMFlowRef remoteInfo{std::string()};
    int fd = -1;
    std::shared_ptr<PLMDispatchSource> reader, writer;
    bool reading = false, writing = false;
    bool connected = false, wantRead = false, readEnded = false, shutdownWanted = false;
    std::deque<PLMData> out;
    size_t outOffset = 0;
  };
  using ConnPtr = std::shared_ptr<Conn>;

  ConnPtr find(PLMFlowId flow) {
    auto it = conns_.find(flow);
    return it == conns_.end() ? nullptr : it->second;
  }
  // The stack's news, asynchronously (the stack is never re-entered from its own call).
  void notify(std::function<void(PLMOutboundPathDelegate&, PLMOutboundPath&)> call) {
    queue_->async([weak = delegate_, self = shared_from_this(), call = std::move(call)] {
      if (auto d = weak.lock()) call(*d, *self);
    });
  }
  static void setReading(Conn& c, bool on) {
    if (c.reading == on) return;
    c.reading = on;
    on ? c.reader->resume() : c.reader->suspend();
  }
  static void setWriting(Conn& c, bool on) {
    if (c.writing == on) return;
    c.writing = on;
    on ? c.writer->resume() : c.writer->suspend();
  }
  void drop(const ConnPtr& conn) {
    // Sources must run again before they can be cancelled.
    setReading(*conn, true);
    setWriting(*conn, true);
    auto fd = conn->fd;
    auto pending = std::make_shared<int>(2);
    auto closeOnce = [fd, pending] {
      if (--*pending == 0) ::close(fd);
    };
    conn->reader->cancel(closeOnce);
    conn->writer->cancel(closeOnce);
  }
  void fail(const ConnPtr& conn, int error) {
    conns_.erase(conn->remoteInfo.id);
    drop(conn);
    const PLMFlowRef remoteInfo = conn->remoteInfo;
    notify([remoteInfo, error](auto& d, auto& p) {
      d.outboundPathDidDisconnect(p, remoteInfo, PLMError(kPLMPOSIXErrorDomain, error, strerror(error)));
    });
  }
  void writable(PLMFlowId flow) {
    auto conn = find(flow);
    if (!conn) return;
    if (!conn->connected) {
      int error = 0;
      socklen_t length = sizeof(error);
      getsockopt(conn->fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return fail(conn, error);
      conn->connected = true;
      notify([r = conn->remoteInfo](auto& d, auto& p) { d.outboundPathDidConnect(p, r); });
      // The first read is the path's own; later ones come on request.
      conn->wantRead = true;
      setReading(*conn, true);
    }
    flush(conn);
  }
  void flush(const ConnPtr& conn) {
    const bool hadBytes = !conn->out.empty();
    while (!conn->out.empty()) {
      const PLMData& first = conn->out.front();
      const ssize_t n = send(conn->fd, first.data() + conn->outOffset, first.size() - conn->outOffset, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return setWriting(*conn, true);
      if (n < 0) return fail(conn, errno);
      conn->outOffset += size_t(n);
      if (conn->outOffset < first.size()) continue;
      conn->out.pop_front();
      conn->outOffset = 0;
      notify([r = conn->remoteInfo](auto& d, auto& p) { d.outboundPathDidWriteData(p, r); });
    }
    setWriting(*conn, false);
    if (hadBytes) notify([r = conn->remoteInfo](auto& d, auto& p) { d.outboundPathDidWriteAllData(p, r); });
    if (conn->shutdownWanted) shutdown(conn->fd, SHUT_WR);
  }
  void readable(PLMFlowId flow) {
    auto conn = find(flow);
    if (!conn) return;
    if (!conn->wantRead) return setReading(*conn, false);
    PLMData data(65536);
    const ssize_t n = recv(conn->fd, data.data(), data.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return fail(conn, errno);
    conn->wantRead = false;
    setReading(*conn, false);
    if (n == 0) {
      conn->readEnded = true;
      notify([r = conn->remoteInfo](auto& d, auto& p) { d.outboundPathDidCloseReadStream(p, r); });
      return;
    }
    data.resize(size_t(n));
    notify([remoteInfo = conn->remoteInfo, data = std::move(data)](auto& d, auto& p) mutable {
      d.outboundPathDidReadData(p, std::move(data), remoteInfo);
    });
  }

  std::weak_ptr<PLMOutboundPathDelegate> delegate_;
  PLMDispatchQueuePtr queue_;
  in_addr server_;
  std::unordered_map<PLMFlowId, ConnPtr> conns_;
};

class TunOutput : public PLMProtocolStackDelegate {
 public:
  explicit TunOutput(PLMTunDevice& tun) : tun_(tun) {}
  void protocolStackDidReadIPData(PLMProtocolStack&, PLMData packet) override { tun_.writePacket(packet); }
  void protocolStackDidReadIPPackets(PLMProtocolStack&, std::vector<PLMData> packets) override {
    tun_.writePackets(packets);
  }

 private:
  PLMTunDevice& tun_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tun-name> <server-address>\n", argv[0]);
    return 2;
  }
  PLMMEMHelperInit();
  in_addr server{};
  if (inet_pton(AF_INET, argv[2], &server) != 1) {
    std::fprintf(stderr, "not an IPv4 address: %s\n", argv[2]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, [](int) { gStop = true; });
  signal(SIGINT, [](int) { gStop = true; });
  PLMError error;
  auto tun = PLMTunDevice::open(argv[1], &error);
  if (!tun) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], error.message.c_str());
    return 1;
  }
  auto output = std::make_shared<TunOutput>(*tun);
  std::shared_ptr<SocketPath> path;
  PLMTCPStack::Services services;
  services.inspection = std::make_shared<plm::test::PassthroughInterception>();
  services.pathFactory = [&path, server](std::weak_ptr<PLMOutboundPathDelegate> d, PLMDispatchQueuePtr q) {
    path = std::make_shared<SocketPath>(std::move(d), std::move(q), server);
    return path;
  };
  auto outQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.tun-output", PLMQos::UserInitiated);
  auto stack = PLMTCPStack::stackWithDelegate(output, outQueue, services);
  // Read on the stack's queue: a batch is fed inline, so reading keeps the stack's pace.
  auto reader = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Read, tun->descriptor(), stack->tcpStackQueue(),
      [&tun, weak = std::weak_ptr<PLMTCPStack>(stack)] {
        auto stack = weak.lock();
        if (!stack) return;
        std::vector<PLMData> batch;
        tun->readPackets(64, [&](std::span<const uint8_t> p) { batch.emplace_back(p.begin(), p.end()); });
        if (!batch.empty()) stack->writeIPPackets(std::move(batch));
      });
  reader->resume();
  std::printf("ready %s\n", tun->name().c_str());
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reader->cancel();
  size_t flows = 0, connected = 0, sockets = 0;
  stack->tcpStackQueue()->sync([&] {
    flows = stack->flowCount();
    connected = stack->connectedFlowCount();
    sockets = path ? path->openSockets() : 0;
  });
  std::printf("accepted %llu flows %zu connected %zu sockets %zu dropped %llu\n",
              static_cast<unsigned long long>(stack->acceptedFlows()), flows, connected, sockets,
              static_cast<unsigned long long>(stack->droppedPackets()));
  std::fflush(stdout);
  outQueue->sync([] {});
  return 0;
}
