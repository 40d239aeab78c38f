#include "dns/PLMDNSUDPTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "entries/PLMDNSServer.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"

namespace {

bool isIPv4Kind(uint64_t kind) {
  return kind == kPLMDNSServerIPv4 || kind == kPLMDNSServerDomainIPv4;
}
bool isIPv6Kind(uint64_t kind) {
  return kind == kPLMDNSServerIPv6 || kind == kPLMDNSServerDomainIPv6;
}

std::string errorText(int code) {
  return std::string(std::strerror(code)) + " (" + std::to_string(code) + ")";
}

// A socket address of the family from the entry's address text and port.
std::optional<sockaddr_storage> serverAddress(int family, const PLMDNSServer& server) {
  sockaddr_storage out{};
  const std::string text = server.serverAddress().value_or("");
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(server.serverPort());
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1) return std::nullopt;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(server.serverPort());
    if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
  }
  return out;
}

socklen_t addressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Address and port equal (the scope of a link-local address is not compared).
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    auto& x = reinterpret_cast<const sockaddr_in&>(a);
    auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  auto& x = reinterpret_cast<const sockaddr_in6&>(a);
  auto& y = reinterpret_cast<const sockaddr_in6&>(b);
  return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

std::string hostText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

struct Datagram {
  PLMData bytes;
  sockaddr_storage from{};
};

// One datagram, or nullopt when nothing could be read.
std::optional<Datagram> receive(int fd) {
  Datagram out;
  out.bytes.resize(PLMDNSUDPTransport::kReceiveBufferSize);
  socklen_t length = sizeof out.from;
  const ssize_t n =
      recvfrom(fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<sockaddr*>(&out.from), &length);
  if (n < 0) return std::nullopt;
  out.bytes.resize(size_t(n));
  return out;
}

}  // namespace

struct PLMDNSUDPTransport::AddressQuery {
  std::string tag;
  std::string domain;
  uint16_t qtype = PLMDNSMessage::kTypeA;
  uint16_t identifier = 0;
  int64_t outstanding = 0;
  std::set<std::string> requeried;
  std::vector<sockaddr_storage> queried;  // where the question went
  PLMDNSMessage::ParseOptions options;
  AddressCompletion completion;

  const char* typeName() const { return qtype == PLMDNSMessage::kTypeAAAA ? "AAAA" : "A"; }
  bool wasQueried(const sockaddr_storage& from) const {
    for (const auto& q : queried)
      if (sameEndpoint(q, from)) return true;
    return false;
  }
  void finish(bool success, std::optional<std::string> addresses, std::optional<std::string> server, int64_t ttl) {
    outstanding = 0;
    if (auto c = std::move(completion)) {
      completion = nullptr;
      c(success, std::move(addresses), std::move(server), ttl);
    }
  }
  void read(int fd);
};

struct PLMDNSUDPTransport::MessageQuery {
  std::string tag;
  int64_t outstanding = 0;
  // Where the message went, and the entry each address and port came from.
  std::vector<std::pair<sockaddr_storage, std::shared_ptr<const PLMDNSServer>>> queried;
  MessageCompletion completion;

  void finish(bool success, std::optional<PLMData> answer, std::optional<std::string> server,
              std::shared_ptr<const PLMDNSServer> answeredBy = nullptr) {
    outstanding = 0;
    if (auto c = std::move(completion)) {
      completion = nullptr;
      c(success, std::move(answer), std::move(server), std::move(answeredBy));
    }
  }
  void read(int fd) {
    auto datagram = receive(fd);
    if (!datagram || outstanding == 0) return;
    std::shared_ptr<const PLMDNSServer> from;
    for (const auto& [address, entry] : queried) {
      if (sameEndpoint(address, datagram->from)) {
        from = entry;
        break;
      }
    }
    if (!from) {
      PLMLogDebug("[{}] Drop DNS answer from {}, which was not asked.", tag, hostText(datagram->from));
      return;
    }
    if (datagram->bytes.empty()) {
      if (--outstanding == 0) finish(false, std::nullopt, std::nullopt);
      return;
    }
    finish(true, std::move(datagram->bytes), hostText(datagram->from), std::move(from));
  }
};

void PLMDNSUDPTransport::AddressQuery::read(int fd) {
  auto datagram = receive(fd);
  if (!datagram || outstanding == 0) return;  // nothing to read, or late and dropped
  const std::string server = hostText(datagram->from);
  if (!wasQueried(datagram->from) ||
      !PLMDNSMessage::isAnswerToQuestion(datagram->bytes.data(), datagram->bytes.size(), identifier, domain, qtype)) {
    PLMLogDebug("[{}] Drop {} answer for {} from {}, which does not answer the query.", tag, typeName(), domain,
                server);
    return;
  }
  outstanding--;
  uint32_t ttl = 0;
  uint16_t id = 0;
  int truncated = 0;
  auto addresses = PLMDNSMessage::addressesFromAnswer(datagram->bytes.data(), datagram->bytes.size(), qtype, &ttl, &id,
                                                      &truncated, options);
  const bool empty = !addresses || addresses->empty();
  if (truncated && empty && !requeried.contains(server)) {
    requeried.insert(server);
    PLMLogDebug("[{}] server {} replied with truncated message for {}, requery with EDNS0.", tag, server, domain);
    const PLMData query = PLMDNSMessage::queryPayload(domain, qtype, identifier, PLMDNSMessage::Form::PlainEDNS0);
    if (sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&datagram->from),
               addressLength(datagram->from)) >= 0) {
      outstanding++;
      return;
    }
    PLMLogError("[{}] requery with EDNS0 for {} from {} error {}", tag, domain, server, errorText(errno));
  }
  if (!empty) {
    finish(true, std::move(addresses), server, ttl);
  } else if (outstanding > 0) {
    PLMLogWarning("[{}] server {} replied with 0 {} record for {}, waiting for other results.", tag, server, typeName(),
                  domain);
  } else {
    finish(true, std::nullopt, server, ttl);
  }
}

std::shared_ptr<PLMDNSUDPTransport> PLMDNSUDPTransport::create(PLMDispatchQueuePtr queue, std::string logTag) {
  return std::shared_ptr<PLMDNSUDPTransport>(new PLMDNSUDPTransport(std::move(queue), std::move(logTag)));
}

PLMDNSUDPTransport::PLMDNSUDPTransport(PLMDispatchQueuePtr queue, std::string logTag)
    : queue_(std::move(queue)), tag_(std::move(logTag)) {}

int PLMDNSUDPTransport::openSocket(int family, const SocketSetup& setup) const {
  // Made non-blocking at once (no fcntl pair per query).
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    PLMLogError("[{}] error {} in socket()", tag_, errorText(errno));
    return -1;
  }
  // No SO_REUSEADDR: with it the kernel may give a query's socket a port another live
  // query's socket holds, and an answer then reaches the wrong socket (dropped there)
  // while its own query waits for the time-out.
  // Without the mark the engine's own queries would loop back into its tunnel.
  PLMError error;
  if (!PLMSocketMark::apply(fd, &error)) {
    PLMLogError("[{}] error {} in setsockopt() for SO_MARK", tag_, error.message);
    ::close(fd);
    return -1;
  }
  if (setup && !setup(fd, family)) {
    PLMLogError("[{}] error {} in binding the socket", tag_, errorText(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

PLMDNSUDPTransport::~PLMDNSUDPTransport() {
  auto pool = std::move(sourcePool_);
  for (auto& [source, cancelHandler] : pool) source->cancel(std::move(cancelHandler));
}

void PLMDNSUDPTransport::watch(int fd, std::function<bool()> read, PLMBlock cancelHandler, PLMDispatchQueuePtr loop) {
  std::weak_ptr<PLMDNSUDPTransport> weak = weak_from_this();
  auto watching = std::make_shared<std::weak_ptr<PLMDispatchSource>>();
  PLMBlock handler = [weak, watching, read] {
    if (!read()) return;
    // Late answers of the other servers are not waited for: they would be dropped.
    auto self = weak.lock();
    auto source = watching->lock();
    if (self && source) self->removeAndCancelDispatchSource(source);
  };
  if (loop) {
    // On the loop's thread. The transport's state is its queue's: the read runs as the
    // queue's block here when the queue is idle; a busy queue gets it queued, and the
    // source waits meanwhile (a socket still ready would call again at once).
    handler = [queue = queue_, watching, handler = std::move(handler)] {
      if (queue->runIfIdle(handler)) return;
      auto source = watching->lock();
      if (!source) return;
      source->suspend();
      queue->async([source, handler] {
        handler();
        if (!source->isCancelled()) source->resume();
      });
    };
    cancelHandler = [queue = queue_, cancelHandler = std::move(cancelHandler)] {
      if (!queue->runIfIdle(cancelHandler)) queue->async(cancelHandler);
    };
  }
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, loop ? loop : queue_, std::move(handler));
  *watching = source;
  sourcePool_.emplace(source, std::move(cancelHandler));
  source->resume();
  deadlines_.emplace_back(std::chrono::steady_clock::now() + kQueryTimeout, source);
  if (!deadlineArmed_) waitForNextDeadline();
}

void PLMDNSUDPTransport::waitForNextDeadline() {
  while (!deadlines_.empty()) {
    auto source = deadlines_.front().second.lock();
    if (source && sourcePool_.count(source)) break;
    deadlines_.pop_front();
  }
  deadlineArmed_ = !deadlines_.empty();
  if (!deadlineArmed_) return;
  const auto wait = deadlines_.front().first - std::chrono::steady_clock::now();
  std::weak_ptr<PLMDNSUDPTransport> weak = weak_from_this();
  queue_->after(std::max(std::chrono::duration_cast<PLMDuration>(wait), PLMDuration(1)), [weak] {
    if (auto self = weak.lock()) self->endDueSources();
  });
}

void PLMDNSUDPTransport::endDueSources() {
  const auto now = std::chrono::steady_clock::now();
  while (!deadlines_.empty() && deadlines_.front().first <= now) {
    auto source = deadlines_.front().second.lock();
    deadlines_.pop_front();
    if (source) removeAndCancelDispatchSource(source);
  }
  waitForNextDeadline();
}

void PLMDNSUDPTransport::removeAndCancelDispatchSource(const std::shared_ptr<PLMDispatchSource>& source) {
  auto it = sourcePool_.find(source);
  if (it == sourcePool_.end()) return;
  PLMBlock cancelHandler = std::move(it->second);
  sourcePool_.erase(it);
  source->cancel(std::move(cancelHandler));
}

void PLMDNSUDPTransport::queryAddresses(const std::string& domain, uint16_t qtype, uint16_t identifier,
                                        const ServerList& servers, PLMDNSMessage::ParseOptions options,
                                        AddressCompletion completion, const SocketSetup& setup) {
  auto query = std::make_shared<AddressQuery>();
  query->tag = tag_;
  query->domain = domain;
  query->qtype = qtype;
  query->identifier = identifier;
  query->options = std::move(options);
  query->completion = std::move(completion);

  int fd4 = -1, fd6 = -1;
  int64_t counted = 0;
  for (const auto& server : servers) {
    const uint64_t kind = server->serverType();
    int* fd = isIPv4Kind(kind) ? &fd4 : isIPv6Kind(kind) ? &fd6 : nullptr;
    if (!fd) continue;
    counted++;
    if (*fd >= 0) continue;
    *fd = openSocket(fd == &fd4 ? AF_INET : AF_INET6, setup);
    if (*fd < 0) {
      if (fd4 >= 0) ::close(fd4);
      if (fd6 >= 0) ::close(fd6);
      query->finish(false, std::nullopt, std::nullopt, 0);
      return;
    }
  }
  if (counted == 0) {
    PLMLogError("[{}] error with reason no valid DNS servers", tag_);
    query->finish(false, std::nullopt, std::nullopt, 0);
    return;
  }
  query->outstanding = counted;

  const PLMData message = PLMDNSMessage::queryPayload(domain, qtype, identifier, PLMDNSMessage::Form::Plain);
  for (const auto& server : servers) {
    const uint64_t kind = server->serverType();
    if (!isIPv4Kind(kind) && !isIPv6Kind(kind)) continue;
    const int family = isIPv4Kind(kind) ? AF_INET : AF_INET6;
    const std::string text = server->serverAddress().value_or("");
    PLMLogDebug("[{}] Send type {} query packet for {} to {}", tag_, query->typeName(), domain, text);
    auto address = serverAddress(family, *server);
    const int fd = family == AF_INET ? fd4 : fd6;
    if (!address || sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&*address),
                           addressLength(*address)) < 0) {
      // The server stays counted: the query then ends at the time-out, not as empty.
      PLMLogWarning("[{}] Query for {} from {} error {}", tag_, domain, text,
                    address ? errorText(errno) : std::string("invalid address"));
      continue;
    }
    query->queried.push_back(*address);
  }

  for (int fd : {fd4, fd6}) {
    if (fd < 0) continue;
    watch(
        fd,
        [query, fd] {
          query->read(fd);
          return !query->completion;
        },
        [query, fd] {
          ::close(fd);
          if (query->outstanding > 0) query->finish(false, std::nullopt, std::nullopt, 0);
        },
        askingLoop_);
  }
}

void PLMDNSUDPTransport::queryMessage(const PLMData& message, const ServerList& servers, bool useIPv6,
                                      MessageCompletion completion, const SocketSetup& setup) {
  auto query = std::make_shared<MessageQuery>();
  query->tag = tag_;
  query->completion = std::move(completion);
  if (servers.empty()) {
    query->finish(false, std::nullopt, std::nullopt);
    return;
  }
  const int family = useIPv6 ? AF_INET6 : AF_INET;
  const int fd = openSocket(family, setup);
  if (fd < 0) {
    query->finish(false, std::nullopt, std::nullopt);
    return;
  }
  query->outstanding = int64_t(servers.size());
  for (const auto& server : servers) {
    auto address = serverAddress(family, *server);
    if (!address || sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&*address),
                           addressLength(*address)) < 0) {
      PLMLogVerbose("[{}] DNS query from {} error {}", tag_, server->serverAddress().value_or(""),
                    address ? errorText(errno) : std::string("invalid address"));
      continue;
    }
    query->queried.emplace_back(*address, server);
  }
  watch(
      fd,
      [query, fd] {
        query->read(fd);
        return !query->completion;
      },
      [query, fd] {
        ::close(fd);
        if (query->outstanding > 0) query->finish(false, std::nullopt, std::nullopt);
      });
}
