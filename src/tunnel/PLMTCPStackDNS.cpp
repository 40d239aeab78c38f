// DNS over TCP at the engine's DNS address (RFC 7766): the device's resolver retries
// a truncated answer there, and some clients ask over TCP from the start. A connection
// is served on its loop without a flow: each message behind its two-byte length goes
// to the answerer, and each answer goes back behind its length as it comes (clients
// match answers to queries by identifier, so several queries may be in flight).
//
// | bytes   | field                                   |
// |---------|-----------------------------------------|
// | 0-1     | length of the message, big-endian       |
// | 2-...   | the DNS message (a header of 12 at least) |
#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/PLMLog.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

constexpr size_t kLengthPrefix = 2;
constexpr size_t kDNSHeaderLength = 12;
constexpr size_t kLargestMessage = 65535;
// Room for one largest message and its length, and a few small ones behind it.
constexpr uint32_t kDNSWindow = 131072;

using Clock = std::chrono::steady_clock;

}  // namespace

struct PLMTCPStack::DNSConnection {
  uint64_t id = 0;
  tcp_pcb* pcb = nullptr;  // null once the TCP/IP stack let go of it
  // Bytes of the device not taken as messages yet; the window reopens as they are.
  PLMData received;
  size_t inFlight = 0;
  // Answers behind their length, not yet in the connection's send buffer.
  std::deque<PLMData> toSend;
  size_t sendOffset = 0;
  bool deviceEnded = false;  // the device's FIN
  bool ending = false;       // a message that ends the connection came
  bool serviceScheduled = false;
  bool idleTimerArmed = false;
  Clock::time_point lastActivity = Clock::now();
};

void PLMTCPStack::setDNSAnswerer(DNSAnswerer answerer) {
  for (const auto& shard : shards_) shard->setDNSAnswerer(answerer);
  onQueue([answerer = std::move(answerer)](PLMTCPStack& self) { self.dnsAnswerer_ = answerer; });
}

// The hooks' argument is the connection's number.
PLMTCPStack::DNSConnection* PLMTCPStack::dnsConnectionOf(void* arg) const {
  auto it = dnsConnections_.find(uint64_t(reinterpret_cast<uintptr_t>(arg)));
  return it == dnsConnections_.end() ? nullptr : it->second.get();
}

err_t PLMTCPStack::acceptDNS(tcp_pcb* pcb, err_t err, const std::string& source) {
  if (dnsConnections_.size() >= kDNSConnections) {
    PLMLogWarning("[PLMTCPStack] {} DNS connections are open: a new one is reset.", dnsConnections_.size());
    return ERR_RST;
  }
  auto connection = std::make_shared<DNSConnection>();
  connection->id = ++dnsConnectionCounter_;
  connection->pcb = pcb;
  dnsConnections_[connection->id] = connection;
  tcp_start_window(pcb, kDNSWindow);
  tcp_arg(pcb, reinterpret_cast<void*>(uintptr_t(connection->id)));
  tcp_recv(pcb, dnsReceiveHook);
  tcp_sent(pcb, dnsSentHook);
  tcp_err(pcb, dnsErrorHook);
  tcp_nagle_disable(pcb);
  PLMLogDebug("[PLMTCPStack] DNS connection-{} from {}:{}", connection->id, source, pcb->remote_port);
  armDNSIdleTimer(*connection, kDNSIdleTimeout);
  return err;
}

err_t PLMTCPStack::dnsReceiveHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  PLMTCPStack* self = current();
  if (self == nullptr) {
    if (p) pbuf_free(p);
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  DNSConnection* connection = self->dnsConnectionOf(arg);
  if (connection == nullptr) {
    // A closing connection: what still comes is dropped.
    if (p) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  if (p == nullptr) {
    connection->deviceEnded = true;
  } else {
    appendPayload(connection->received, p, 0, p->tot_len);
    pbuf_free(p);
    connection->lastActivity = Clock::now();
  }
  self->scheduleDNSService(*connection);
  return ERR_OK;
}

err_t PLMTCPStack::dnsSentHook(void* arg, tcp_pcb*, uint16_t) {
  PLMTCPStack* self = current();
  DNSConnection* connection = self ? self->dnsConnectionOf(arg) : nullptr;
  if (connection == nullptr) return ERR_OK;
  connection->lastActivity = Clock::now();
  self->scheduleDNSService(*connection);
  return ERR_OK;
}

void PLMTCPStack::dnsErrorHook(void* arg, err_t) {
  PLMTCPStack* self = current();
  DNSConnection* connection = self ? self->dnsConnectionOf(arg) : nullptr;
  if (connection == nullptr) return;
  // The TCP/IP stack has already freed the connection.
  connection->pcb = nullptr;
  self->dnsConnections_.erase(connection->id);
}

void PLMTCPStack::scheduleDNSService(DNSConnection& connection) {
  if (connection.serviceScheduled) return;
  connection.serviceScheduled = true;
  onQueue([id = connection.id](PLMTCPStack& self) { self.serveDNS(id); });
}

void PLMTCPStack::serveDNS(uint64_t id) {
  auto it = dnsConnections_.find(id);
  if (it == dnsConnections_.end()) return;
  std::shared_ptr<DNSConnection> connection = it->second;
  connection->serviceScheduled = false;
  if (connection->pcb == nullptr) return;

  size_t taken = 0;
  const PLMData& received = connection->received;
  // Answers the device has not taken yet count too: one that never reads holds at most
  // that many.
  while (!connection->ending && connection->inFlight + connection->toSend.size() < kDNSQueriesInFlight &&
         received.size() - taken >= kLengthPrefix) {
    const size_t length = size_t(received[taken]) << 8 | received[taken + 1];
    if (received.size() - taken < kLengthPrefix + length) break;
    const auto begin = received.begin() + ptrdiff_t(taken + kLengthPrefix);
    PLMData message(begin, begin + ptrdiff_t(length));
    taken += kLengthPrefix + length;
    if (length < kDNSHeaderLength || !dnsAnswerer_) {
      PLMLogDebug("[PLMTCPStack] DNS connection-{}: {}, closing", id,
                  dnsAnswerer_ ? "a message shorter than a DNS header" : "no DNS answerer");
      connection->ending = true;
      break;
    }
    connection->inFlight++;
    dnsAnswerer_(std::move(message), [weak = weakSelf(), id](std::optional<PLMData> answer) {
      if (auto self = weak.lock())
        self->onQueue(
            [id, answer = std::move(answer)](PLMTCPStack& self) mutable { self.takeDNSAnswer(id, std::move(answer)); });
    });
  }
  if (taken > 0) {
    connection->received.erase(connection->received.begin(), connection->received.begin() + ptrdiff_t(taken));
    batchOutputDuring([&] { tcp_recved(connection->pcb, uint32_t(taken)); });
  }
  writeDNSAnswers(*connection);
  if (connection->inFlight == 0 && connection->toSend.empty() && (connection->ending || connection->deviceEnded))
    closeDNSConnection(id);
}

void PLMTCPStack::takeDNSAnswer(uint64_t id, std::optional<PLMData> answer) {
  auto it = dnsConnections_.find(id);
  if (it == dnsConnections_.end()) return;
  DNSConnection& connection = *it->second;
  connection.inFlight--;
  connection.lastActivity = Clock::now();
  if (!answer || answer->empty() || answer->size() > kLargestMessage) {
    PLMLogDebug("[PLMTCPStack] DNS connection-{}: a query without an answer, closing", id);
    connection.ending = true;
  } else {
    PLMData framed;
    framed.reserve(kLengthPrefix + answer->size());
    framed.push_back(uint8_t(answer->size() >> 8));
    framed.push_back(uint8_t(answer->size()));
    framed.insert(framed.end(), answer->begin(), answer->end());
    connection.toSend.push_back(std::move(framed));
  }
  serveDNS(id);
}

void PLMTCPStack::writeDNSAnswers(DNSConnection& connection) {
  if (connection.pcb == nullptr || connection.toSend.empty()) return;
  batchOutputDuring([&] {
    bool wrote = false;
    while (!connection.toSend.empty()) {
      const PLMData& front = connection.toSend.front();
      const size_t room = tcp_sndbuf(connection.pcb);
      if (room == 0) break;
      const auto length =
          uint16_t(std::min<size_t>({front.size() - connection.sendOffset, room, size_t(kMaxWriteStep)}));
      if (tcp_write(connection.pcb, front.data() + connection.sendOffset, length, TCP_WRITE_FLAG_COPY) != ERR_OK) break;
      wrote = true;
      connection.sendOffset += length;
      if (connection.sendOffset == front.size()) {
        connection.toSend.pop_front();
        connection.sendOffset = 0;
      }
    }
    if (wrote) tcp_output(connection.pcb);
  });
}

void PLMTCPStack::armDNSIdleTimer(DNSConnection& connection, Clock::duration after) {
  if (connection.idleTimerArmed) return;
  connection.idleTimerArmed = true;
  afterOnQueue(std::chrono::duration<double>(after).count(),
               [id = connection.id](PLMTCPStack& self) { self.dnsIdleCheck(id); });
}

void PLMTCPStack::dnsIdleCheck(uint64_t id) {
  auto it = dnsConnections_.find(id);
  if (it == dnsConnections_.end()) return;
  DNSConnection& connection = *it->second;
  connection.idleTimerArmed = false;
  const auto quiet = Clock::now() - connection.lastActivity;
  if (connection.inFlight == 0 && quiet >= kDNSIdleTimeout) {
    PLMLogDebug("[PLMTCPStack] DNS connection-{} idle, closing", id);
    return closeDNSConnection(id);
  }
  // A query in flight holds the connection open; its answer starts the idle time anew.
  armDNSIdleTimer(connection, connection.inFlight > 0 ? Clock::duration(kDNSIdleTimeout) : kDNSIdleTimeout - quiet);
}

void PLMTCPStack::closeDNSConnection(uint64_t id) {
  auto it = dnsConnections_.find(id);
  if (it == dnsConnections_.end()) return;
  std::shared_ptr<DNSConnection> connection = std::move(it->second);
  dnsConnections_.erase(it);
  tcp_pcb* pcb = connection->pcb;
  connection->pcb = nullptr;
  if (pcb == nullptr) return;
  batchOutputDuring([&] {
    // A close needs the whole window open: unread bytes, or the smaller window the
    // connection started with, would turn its FIN into a reset.
    tcp_recved(pcb, UINT32_MAX);
    // The receive hook stays: it drops what the device still sends.
    tcp_arg(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  });
}
