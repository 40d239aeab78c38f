#include "outbound/PLMUDPSession.h"

#include <ctime>

#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMOutboundStream.h"
#include "outbound/PLMTrafficBook.h"
#include "platform/PLMLog.h"
#include "socket/PLMStreamSocket.h"

namespace {

// Time-out of every send of an opened session (seconds), as the UDP path's.
constexpr double kSendTimeout = 5;

// Never destroyed: sessions released during exit still reach it.
PLMTrafficBook& udpTraffic() {
  static auto* book = new PLMTrafficBook("com.ambrelio.pellumo.udp-sesion.udp-traffic-queue", 1);
  return *book;
}

}  // namespace

std::shared_ptr<PLMUDPSession> PLMUDPSession::initWithDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate,
                                                               PLMDispatchQueuePtr delegateQueue,
                                                               std::string targetAddress, uint16_t targetPort,
                                                               std::string tunnelMapInfo,
                                                               PLMDispatchQueuePtr socketQueue) {
  return std::make_shared<PLMUDPSession>(std::move(delegate), std::move(delegateQueue), std::move(targetAddress),
                                         targetPort, std::move(tunnelMapInfo), std::move(socketQueue));
}

PLMUDPSession::PLMUDPSession(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                             std::string targetAddress, uint16_t targetPort, std::string tunnelMapInfo,
                             PLMDispatchQueuePtr socketQueue)
    : PLMUDPSocket(std::move(delegate), std::move(delegateQueue),
                   socketQueue ? std::move(socketQueue) : PLMOutboundConnection::UDPSessionQueue()) {
  setMaxReceiveSizesInConstructor(kPLMUDPSessionMaxReceiveSize, kPLMUDPSessionMaxReceiveSize);
  auto connection = PLMOutboundConnection::initWithTargetAddress(std::move(targetAddress), targetPort,
                                                                 std::move(tunnelMapInfo), kPLMTransportTypeUDP);
  book_.birthDate = static_cast<int64_t>(std::time(nullptr));
  book_.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  connection->setConnectionIndex(udpTraffic().openSocket());
  outboundConnection_ = std::move(connection);
}

void PLMUDPSession::sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) {
  uint64_t length = data.size();
  writeDataWithLength(length, outboundConnection_ ? outboundConnection_->serverName() : "direct");
  if (outboundConnection_) book_.sentBytes += length;
  PLMUDPSocket::sendData(std::move(data), host, port, timeout, tag);
}

// ---- statistics

const PLMDispatchQueuePtr& PLMUDPSession::trafficQueue() {
  return udpTraffic().queue();
}

uint64_t PLMUDPSession::activeSessionCount() {
  return udpTraffic().activeCount();
}

void PLMUDPSession::writeDataWithLength(uint64_t length, const std::string& serverName) {
  udpTraffic().addUpload(length, serverName);
}

void PLMUDPSession::receiveDataWithLength(uint64_t length, const std::string& serverName) {
  udpTraffic().addDownload(length, serverName);
}

void PLMUDPSession::calculateSpeed() {
  udpTraffic().calculateSpeed();
}

void PLMUDPSession::getTrafficWithCompletionHandler(
    std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion) {
  udpTraffic().getTraffic(std::move(completion));
}

void PLMUDPSession::fetchSessionIndexWithCompletionHandler(std::function<void(uint64_t)> completion) {
  udpTraffic().fetchIndex(std::move(completion));
}

// ---- whole sessions

// The session's side of one opened mapping: socket delegate for direct and relayed
// datagrams, client of the carrier stream for UDP over TCP. Its state lives on one
// queue: the socket's own for datagrams on the session's socket, the carrier stream's
// (the connection-delegate queue) for UDP over TCP, so no datagram changes threads
// between the codec and its socket.
struct PLMUDPSession::Relay : public PLMUDPSocketDelegate,
                              public PLMOutboundStreamClient,
                              public std::enable_shared_from_this<Relay> {
  std::weak_ptr<PLMUDPSession> session;
  std::shared_ptr<const PLMServer> server;
  std::string targetAddress;
  uint16_t targetPort = 0;
  std::weak_ptr<PLMUDPSessionClient> client;
  PLMDispatchQueuePtr clientQueue;
  PLMUDPSessionOptions options;
  PLMDispatchQueuePtr queue;

  bool overTCP = false;
  std::shared_ptr<PLMOutboundStream> carrier;
  bool carrierWritten = false;  // a first write went out: the carrier is ready
  size_t carrierPending = 0;    // datagrams handed to the carrier, not yet written
  bool receiving = false;
  bool finished = false;
  double lastActive = 0;
  std::shared_ptr<PLMDispatchTimer> idleTimer;

  ~Relay() override {
    if (idleTimer) idleTimer->cancel();
  }

  std::shared_ptr<PLMUDPSession> owner() const { return session.lock(); }

  void start() {
    lastActive = PLMOutboundConnection::currentTimestamp();
    armIdleTimer(options.idleTimeout);
    auto self = owner();
    if (!self) return;
    if (server) {
      if (auto reason = unsupportedReason(*server)) {
        finish(std::string(PLMUDPSessionCloseUnsupported) + ": " + *reason);
        return;
      }
    }
    if (overTCP) {
      PLMOutboundStreamOptions streamOptions;
      streamOptions.verifyCertificates = options.verifyCertificates;
      streamOptions.carriesDatagrams = true;
      carrier = PLMOutboundStream::create(server, targetAddress, targetPort, weak_from_this(), queue, streamOptions);
      carrier->connection()->outboundConnection()->setConnectionInfo(options.tunnelMapInfo);
      if (!options.interfaceName.empty()) carrier->connection()->boundInterface(options.interfaceName);
      carrier->start();
      carrier->read();
      return;
    }
    // Bound before the first send makes a descriptor.
    self->bindToInterface(options.interfaceName);
    if (server) {
      self->outboundConnection()->setServer(server);
      // Answers come from the relay we send to, never from anyone else.
      self->receiveOnlyFromPreferredRemoteAddress();
    }
  }

  void armIdleTimer(double seconds) {
    if (options.idleTimeout <= 0) return;
    if (!idleTimer) {
      std::weak_ptr<Relay> weak = weak_from_this();
      idleTimer = PLMDispatchTimer::create(queue, [weak] {
        if (auto relay = weak.lock()) relay->idleCheck();
      });
      idleTimer->schedule(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(seconds)),
                          PLMDuration::zero());
      idleTimer->resume();
      return;
    }
    idleTimer->schedule(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(seconds)),
                        PLMDuration::zero());
  }

  void idleCheck() {
    if (finished) return;
    const double idle = PLMOutboundConnection::currentTimestamp() - lastActive;
    if (idle >= options.idleTimeout) {
      finish(std::string(PLMUDPSessionCloseIdle));
      return;
    }
    armIdleTimer(options.idleTimeout - idle);
  }

  void touch() {
    lastActive = PLMOutboundConnection::currentTimestamp();
    if (auto self = owner()) self->book().recentActiveDateInterval = lastActive;
  }

  void send(PLMUDPPayload datagram) {
    if (finished) return;
    auto self = owner();
    if (!self) return;
    touch();
    auto& codec = *self->outboundConnection();
    if (overTCP) {
      if (!carrierWritten && carrierPending >= options.maxHeldDatagrams) {
        PLMLogVerbose("[PLMUDPSession] The session-{}({}:{}) drops a datagram while its carrier connects",
                      codec.connectionIndex(), targetAddress, targetPort);
        return;
      }
      carrierPending++;
      writeDataWithLength(datagram.payload.size(), codec.serverName());
      self->book().sentBytes += datagram.payload.size();
      carrier->writeDatagram(std::move(datagram));
      return;
    }
    if (!server) {
      // Direct: each datagram to its own destination.
      const std::string host = datagram.toIP ? *datagram.toIP : datagram.toDomain.value_or(targetAddress);
      const uint16_t port = (datagram.toIP || datagram.toDomain) ? datagram.toPort : targetPort;
      self->sendData(std::move(datagram.payload), host, port, kSendTimeout, 0);
      return;
    }
    auto packet = codec.wrapUDPData(datagram.payload, datagram.toDomain, datagram.toIP, datagram.toPort);
    if (!packet) {
      finish(std::string("Wrap data failed"));
      return;
    }
    self->sendData(std::move(*packet), server->address().value_or(""), server->port(), kSendTimeout, 0);
  }

  void deliver(PLMUDPPayload datagram) {
    auto self = owner();
    if (!self) return;
    clientQueue->async([c = client, self, datagram = std::move(datagram)]() mutable {
      if (auto target = c.lock()) target->udpSessionDidReceive(*self, std::move(datagram));
    });
  }

  void finish(std::optional<std::string> reason) {
    if (finished) return;
    finished = true;
    if (idleTimer) idleTimer->cancel();
    if (carrier) {
      carrier->close();
      carrier.reset();
    }
    auto self = owner();
    if (!self) return;
    self->setDelegate({});
    // Frees the descriptors now, not when the last reference goes.
    self->close();
    if (reason) {
      PLMLogDebug("[PLMUDPSession] The session-{}({}:{}) ended: {}", self->outboundConnection()->connectionIndex(),
                  targetAddress, targetPort, *reason);
    }
    clientQueue->async([c = client, self, reason] {
      if (auto target = c.lock()) target->udpSessionDidClose(*self, reason);
    });
  }

  // The owner is going away: nothing is reported any more.
  void abandon() {
    auto keep = shared_from_this();
    queue->async([keep] {
      keep->finished = true;
      if (keep->idleTimer) keep->idleTimer->cancel();
      if (keep->carrier) keep->carrier->close();
      keep->carrier.reset();
    });
  }

  // ---- socket events (direct and relayed datagrams)
  void udpSocketDidSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t) override {
    if (finished || receiving) return;
    receiving = true;
    PLMError error;
    if (!sock->beginReceiving(&error)) finish(error.message);
  }

  void udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr&, int64_t, const PLMError& error) override {
    finish(error.message.empty() ? std::string("Send failed") : error.message);
  }

  void udpSocketDidReceiveData(const PLMUDPSocketPtr&, PLMData& data, const PLMData& address,
                               const std::shared_ptr<void>&) override {
    if (finished) return;
    auto self = owner();
    if (!self) return;
    auto& codec = *self->outboundConnection();
    receiveDataWithLength(data.size(), codec.serverName());
    self->book().receivedBytes += data.size();
    touch();
    if (!server) {
      deliver(PLMUDPPayload::initWithPayload(std::move(data), PLMStreamSocket::hostFromAddress(address),
                                             PLMStreamSocket::portFromAddress(address)));
      return;
    }
    std::string fromIP;
    uint16_t fromPort = 0;
    auto payload = codec.unwrapUDPData(data, &fromIP, &fromPort);
    // A packet that does not open is dropped: anyone may send to the socket.
    if (!payload || payload->empty()) return;
    deliver(PLMUDPPayload::initWithPayload(
        std::move(*payload), fromIP.empty() ? std::nullopt : std::optional<std::string>(fromIP), fromPort));
  }

  void udpSocketDidClose(const PLMUDPSocketPtr&, const std::optional<PLMError>& error) override {
    finish(error ? error->message : std::string("Socket closed"));
  }

  // ---- carrier events (UDP over TCP)
  void outboundStreamDidWriteData(PLMOutboundStream&) override {
    carrierWritten = true;
    if (carrierPending > 0) carrierPending--;
  }

  void outboundStreamDidReadDatagram(PLMOutboundStream& stream, PLMUDPPayload datagram) override {
    if (finished || &stream != carrier.get()) return;
    auto self = owner();
    if (!self) return;
    auto& codec = *self->outboundConnection();
    receiveDataWithLength(datagram.payload.size(), codec.serverName());
    self->book().receivedBytes += datagram.payload.size();
    touch();
    stream.read();
    deliver(std::move(datagram));
  }

  void outboundStreamDidClose(PLMOutboundStream& stream, const std::optional<std::string>& reason) override {
    if (&stream != carrier.get()) return;
    finish(reason ? "Carrier failed: " + *reason : std::string("Carrier closed by the server"));
  }
};

std::optional<std::string> PLMUDPSession::unsupportedReason(const PLMServer& server) {
  using Datagrams = PLMOutboundProtocol::Datagrams;
  const PLMOutboundProtocol* row = PLMOutboundProtocol::of(server.protocol());
  if (row && row->datagrams == Datagrams::kNone) return "HTTP and SOCKS5 servers relay no datagrams";
  if (!server.isUDPRelayEnabled()) return "udp-relay is not switched on for the server";
  if (row && row->datagrams == Datagrams::kRelayOrTCP && !server.isUDPOverTCPEnabled() &&
      !server.address().has_value()) {
    return "the server has no address";
  }
  return PLMOutboundStream::unsupportedReason(server);
}

std::shared_ptr<PLMUDPSession> PLMUDPSession::open(std::shared_ptr<const PLMServer> server, std::string targetAddress,
                                                   uint16_t targetPort, std::weak_ptr<PLMUDPSessionClient> client,
                                                   PLMDispatchQueuePtr clientQueue, PLMUDPSessionOptions options) {
  auto relay = std::make_shared<Relay>();
  relay->server = server;
  relay->targetAddress = targetAddress;
  relay->targetPort = targetPort;
  relay->client = std::move(client);
  relay->clientQueue = std::move(clientQueue);
  relay->options = options;
  if (const PLMOutboundProtocol* row = server ? PLMOutboundProtocol::of(server->protocol()) : nullptr) {
    using Datagrams = PLMOutboundProtocol::Datagrams;
    relay->overTCP = row->datagrams == Datagrams::kTCP ||
                     (row->datagrams == Datagrams::kRelayOrTCP && server->isUDPOverTCPEnabled());
  }
  relay->queue =
      relay->overTCP ? PLMOutboundConnection::connectionDelegateQueue() : PLMOutboundConnection::UDPSessionQueue();
  auto session = initWithDelegate(relay, relay->queue, std::move(targetAddress), targetPort, options.tunnelMapInfo);
  session->relay_ = relay;
  relay->session = session;
  relay->queue->async([relay] { relay->start(); });
  return session;
}

void PLMUDPSession::sendDatagram(PLMData payload) {
  sendDatagram(PLMUDPPayload::initWithPayload(std::move(payload), std::nullopt, std::nullopt, uint16_t(0)));
}

void PLMUDPSession::sendDatagram(PLMUDPPayload payload) {
  if (!relay_) return;
  auto relay = relay_;
  relay->queue->async([relay, payload = std::move(payload)]() mutable { relay->send(std::move(payload)); });
}

void PLMUDPSession::closeSession() {
  if (!relay_) {
    close();
    return;
  }
  auto relay = relay_;
  relay->queue->async([relay] { relay->finish(std::nullopt); });
}

bool PLMUDPSession::carriesOverTCP() const {
  return relay_ && relay_->overTCP;
}

PLMUDPSession::~PLMUDPSession() {
  if (relay_) relay_->abandon();
  if (outboundConnection_) {
    const auto& book = book_;
    PLMLogDebug("[PLMUDPSession] The session-{}({}:{}) lived for {}s, tx {}, rx {}",
                outboundConnection_->connectionIndex(), outboundConnection_->targetAddress(),
                outboundConnection_->targetPort(), static_cast<long>(std::time(nullptr) - book.birthDate),
                book.sentBytes, book.receivedBytes);
  }
  const uint64_t active = udpTraffic().closeSocket();
  PLMLogVerbose("[PLMUDPSession] Current active UDP session {}", active);
}
