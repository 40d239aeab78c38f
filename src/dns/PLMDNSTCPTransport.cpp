#include "dns/PLMDNSTCPTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "entries/PLMDNSServer.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"

namespace {

constexpr size_t kStreamLengthPrefix = 2;
constexpr size_t kLargestStreamMessage = 65535;

std::string streamErrorText(int code) {
  return std::string(std::strerror(code)) + " (" + std::to_string(code) + ")";
}

// Closes the socket once the last source that watched it let go of it.
struct StreamSocketHolder {
  explicit StreamSocketHolder(int descriptor) : fd(descriptor) {}
  StreamSocketHolder(const StreamSocketHolder&) = delete;
  StreamSocketHolder& operator=(const StreamSocketHolder&) = delete;
  ~StreamSocketHolder() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace

struct PLMDNSTCPTransport::Exchange {
  std::shared_ptr<StreamSocketHolder> socket;
  std::string server;
  PLMData out;  // the message behind its length
  size_t written = 0;
  PLMData in;
  bool connected = false;
  MessageCompletion completion;
  std::shared_ptr<PLMDispatchSource> writer, reader;
};

std::shared_ptr<PLMDNSTCPTransport> PLMDNSTCPTransport::create(PLMDispatchQueuePtr queue, std::string logTag) {
  return std::shared_ptr<PLMDNSTCPTransport>(new PLMDNSTCPTransport(std::move(queue), std::move(logTag)));
}

PLMDNSTCPTransport::PLMDNSTCPTransport(PLMDispatchQueuePtr queue, std::string logTag)
    : queue_(std::move(queue)), tag_(std::move(logTag)) {}

PLMDNSTCPTransport::~PLMDNSTCPTransport() {
  auto exchanges = std::move(exchanges_);
  for (auto& [id, exchange] : exchanges) {
    for (auto* source : {&exchange->writer, &exchange->reader})
      if (*source) (*source)->cancel([socket = exchange->socket] {});
    // Every completion runs once, on the queue, also when the transport goes first.
    if (auto completion = std::move(exchange->completion))
      queue_->async([completion] { completion(false, std::nullopt, std::nullopt); });
  }
}

void PLMDNSTCPTransport::exchange(const PLMData& message, const PLMDNSServer& server, MessageCompletion completion) {
  const std::string address = server.serverAddress().value_or("");
  sockaddr_storage to{};
  socklen_t toLength = 0;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(server.serverPort());
    toLength = sizeof *in4;
  } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(server.serverPort());
    toLength = sizeof *in6;
  }
  if (toLength == 0 || message.empty() || message.size() > kLargestStreamMessage) {
    PLMLogWarning("[{}] DNS query over TCP to {} not sent: {}", tag_, address,
                  toLength == 0 ? "no address" : "no message of a size TCP carries");
    return completion(false, std::nullopt, std::nullopt);
  }
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    PLMLogError("[{}] error {} in socket()", tag_, streamErrorText(errno));
    return completion(false, std::nullopt, std::nullopt);
  }
  auto holder = std::make_shared<StreamSocketHolder>(fd);
  PLMError markError;
  if (!PLMSocketMark::apply(fd, &markError)) {
    PLMLogError("[{}] error {} in setsockopt() for SO_MARK", tag_, markError.message);
    return completion(false, std::nullopt, std::nullopt);
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), toLength) != 0 && errno != EINPROGRESS) {
    PLMLogWarning("[{}] DNS query over TCP to {} error {}", tag_, address, streamErrorText(errno));
    return completion(false, std::nullopt, std::nullopt);
  }

  auto exchange = std::make_shared<Exchange>();
  exchange->socket = holder;
  exchange->server = address;
  exchange->out.reserve(kStreamLengthPrefix + message.size());
  exchange->out.push_back(uint8_t(message.size() >> 8));
  exchange->out.push_back(uint8_t(message.size()));
  exchange->out.insert(exchange->out.end(), message.begin(), message.end());
  exchange->completion = std::move(completion);
  const uint64_t id = nextID_++;
  exchanges_[id] = exchange;

  std::weak_ptr<PLMDNSTCPTransport> weak = weak_from_this();
  exchange->writer = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, queue_, [weak, id] {
    if (auto self = weak.lock()) self->onWritable(id);
  });
  exchange->reader = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, queue_, [weak, id] {
    if (auto self = weak.lock()) self->onReadable(id);
  });
  exchange->writer->resume();
  PLMLogDebug("[{}] Relay DNS query over TCP to {}", tag_, address);
  queue_->after(std::chrono::duration_cast<PLMDuration>(kExchangeTimeout), [weak, id] {
    auto self = weak.lock();
    if (!self || !self->exchanges_.count(id)) return;
    PLMLogWarning("[{}] DNS query over TCP to {} timed out", self->tag_, self->exchanges_[id]->server);
    self->finish(id, false, std::nullopt);
  });
}

void PLMDNSTCPTransport::onWritable(uint64_t id) {
  auto it = exchanges_.find(id);
  if (it == exchanges_.end()) return;
  auto exchange = it->second;
  const int fd = exchange->socket->fd;
  if (!exchange->connected) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      PLMLogWarning("[{}] DNS query over TCP to {} error {}", tag_, exchange->server, streamErrorText(error));
      return finish(id, false, std::nullopt);
    }
    exchange->connected = true;
  }
  while (exchange->written < exchange->out.size()) {
    const ssize_t n =
        ::send(fd, exchange->out.data() + exchange->written, exchange->out.size() - exchange->written, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      PLMLogWarning("[{}] DNS query over TCP to {} error {}", tag_, exchange->server, streamErrorText(errno));
      return finish(id, false, std::nullopt);
    }
    exchange->written += size_t(n);
  }
  // Everything is out: the answer is all that is left to wait for.
  exchange->writer->cancel([socket = exchange->socket] {});
  exchange->writer.reset();
  exchange->reader->resume();
}

void PLMDNSTCPTransport::onReadable(uint64_t id) {
  auto it = exchanges_.find(id);
  if (it == exchanges_.end()) return;
  auto exchange = it->second;
  uint8_t buffer[16384];
  while (true) {
    size_t wanted = sizeof buffer;
    if (exchange->in.size() >= kStreamLengthPrefix) {
      const size_t total = kStreamLengthPrefix + (size_t(exchange->in[0]) << 8 | exchange->in[1]);
      wanted = std::min(wanted, total - exchange->in.size());
    } else {
      wanted = kStreamLengthPrefix - exchange->in.size();
    }
    const ssize_t n = ::recv(exchange->socket->fd, buffer, wanted, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      PLMLogWarning("[{}] DNS answer over TCP from {} cut short: {}", tag_, exchange->server,
                    n == 0 ? std::string("the server closed") : streamErrorText(errno));
      return finish(id, false, std::nullopt);
    }
    exchange->in.insert(exchange->in.end(), buffer, buffer + n);
    if (exchange->in.size() < kStreamLengthPrefix) continue;
    const size_t length = size_t(exchange->in[0]) << 8 | exchange->in[1];
    if (length == 0) {
      PLMLogWarning("[{}] DNS answer over TCP from {} is empty", tag_, exchange->server);
      return finish(id, false, std::nullopt);
    }
    if (exchange->in.size() == kStreamLengthPrefix + length) {
      PLMData answer(exchange->in.begin() + kStreamLengthPrefix, exchange->in.end());
      return finish(id, true, std::move(answer));
    }
  }
}

void PLMDNSTCPTransport::finish(uint64_t id, bool success, std::optional<PLMData> answer) {
  auto it = exchanges_.find(id);
  if (it == exchanges_.end()) return;
  auto exchange = std::move(it->second);
  exchanges_.erase(it);
  for (auto* source : {&exchange->writer, &exchange->reader}) {
    if (!*source) continue;
    (*source)->cancel([socket = exchange->socket] {});
    source->reset();
  }
  exchange->socket.reset();
  auto completion = std::move(exchange->completion);
  if (completion) completion(success, std::move(answer), success ? std::optional(exchange->server) : std::nullopt);
}
