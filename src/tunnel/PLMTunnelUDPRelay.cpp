#include "tunnel/PLMTunnelUDPRelay.h"

#include <arpa/inet.h>

#include <cstring>

#include "crypto/PLMEncryptor.h"
#include "dns/PLMDomainResolver.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"
#include "socket/PLMStreamSocket.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTunnelMap.h"

namespace {

constexpr uint64_t kShadowsocksProtocol = 1;

}  // namespace

PLMUDPStackOutboundPath::Factory PLMTunnelUDPRelay::factory(Router router) {
  return [router](std::weak_ptr<PLMUDPStackOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue) {
    return std::make_shared<PLMTunnelUDPRelay>(std::move(delegate), std::move(queue), router);
  };
}

PLMTunnelUDPRelay::Router PLMTunnelUDPRelay::engineRouter() {
  return PLMRoutingServices::udpRouter();
}

PLMTunnelUDPRelay::PLMTunnelUDPRelay(std::weak_ptr<PLMUDPStackOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue,
                                     Router router)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), router_(std::move(router)) {}

PLMTunnelUDPRelay::~PLMTunnelUDPRelay() {
  if (idleTimer_) idleTimer_->cancel();
  for (auto& [key, session] : sessions_)
    if (session.socket) session.socket->close();
}

void PLMTunnelUDPRelay::addOutboundConnection(const std::optional<std::string>&, const std::string& remoteInfo,
                                              const std::string& targetAddress, uint16_t targetPort) {
  Session& session = sessions_[remoteInfo];
  session.remoteInfo = remoteInfo;
  session.lastActive = PLMTunnelMap::currentTimestamp();
  if (!idleTimer_) {
    std::weak_ptr<PLMTunnelUDPRelay> weak = shared_from_this();
    idleTimer_ = PLMDispatchTimer::create(queue_, [weak] {
      if (auto self = weak.lock()) self->evictIdleSessions();
    });
    idleTimer_->schedule(std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(500));
    idleTimer_->resume();
  }
  if (!router_) return routeDecided(remoteInfo, Route{});
  std::weak_ptr<PLMTunnelUDPRelay> weak = shared_from_this();
  router_(targetAddress, [weak, queue = queue_, remoteInfo](Route route) {
    queue->async([weak, remoteInfo, route = std::move(route)]() mutable {
      if (auto self = weak.lock()) self->routeDecided(remoteInfo, std::move(route));
    });
  });
  (void)targetPort;
}

void PLMTunnelUDPRelay::routeDecided(const std::string& remoteInfo, Route route) {
  auto found = sessions_.find(remoteInfo);
  if (found == sessions_.end()) return;
  Session& session = found->second;
  if (route.kind == Route::Reject ||
      (route.kind == Route::Server &&
       (!route.server || route.server->protocol() != kShadowsocksProtocol || !route.server->isUDPRelayEnabled() ||
        PLMEncryptor::is2022Method(uint32_t(route.server->method()))))) {
    PLMLogDebug("[PLMUDPPath] No UDP route for {} ({})", remoteInfo, route.description);
    const std::string reason = route.kind == Route::Reject ? "Rejected" : "No UDP relay for the route";
    endSession(remoteInfo, PLMError{"PLMUDPPathErrorDomain", 1, reason});
    if (auto delegate = delegate_.lock())
      delegate->outboundPathDidNotConnect(remoteInfo, PLMError{"PLMUDPPathErrorDomain", 1, reason});
    return;
  }
  session.route = std::move(route);
  std::weak_ptr<PLMUDPSocketDelegate> socketDelegate = shared_from_this();
  session.socket = PLMUDPSocket::create(socketDelegate, queue_, queue_);
  session.socket->setMaxReceiveIPv4BufferSize(4096);
  if (session.route.kind == Route::Server) session.socket->receiveOnlyFromPreferredRemoteAddress();
  // Answers are only handed over once receiving is on.
  PLMError receiveError;
  if (!session.socket->beginReceiving(&receiveError))
    PLMLogError("[PLMUDPPath] {} cannot receive: {}", remoteInfo, receiveError.message);
  sessionBySocket_[session.socket.get()] = remoteInfo;
  session.deciding = false;
  if (auto delegate = delegate_.lock()) delegate->outboundPathDidConnect(remoteInfo);
  auto held = std::move(session.held);
  for (const auto& payload : held) send(session, payload);
}

void PLMTunnelUDPRelay::writeUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) {
  auto found = sessions_.find(remoteInfo);
  if (found == sessions_.end()) return;
  Session& session = found->second;
  session.lastActive = PLMTunnelMap::currentTimestamp();
  if (session.deciding) {
    if (session.held.size() < kMaximumHeldDatagrams) session.held.push_back(std::move(payload));
    return;
  }
  send(session, payload);
}

void PLMTunnelUDPRelay::send(Session& session, const PLMUDPPayload& payload) {
  if (!session.socket) return;
  if (session.route.kind == Route::Server) {
    auto packet = sealShadowsocksDatagram(*session.route.server, payload);
    if (packet && session.route.server->address())
      session.socket->sendData(std::move(*packet), *session.route.server->address(), session.route.server->port(), 5,
                               0);
    return;
  }
  sendDirect(session, payload);
}

// A domain goes through the engine's resolver, never the system's, which may be the
// engine itself.
void PLMTunnelUDPRelay::sendDirect(Session& session, const PLMUDPPayload& payload) {
  if (payload.toIP) {
    session.socket->sendData(payload.payload, *payload.toIP, payload.toPort, 5, 0);
    return;
  }
  if (!payload.toDomain) return;
  std::weak_ptr<PLMTunnelUDPRelay> weak = shared_from_this();
  PLMDomainResolver::defaultResolver()->resolveIPv4AddressForDomain(
      *payload.toDomain, [weak, queue = queue_, remoteInfo = session.remoteInfo, payload](
                             bool, std::optional<std::string> addresses, std::optional<std::string>) {
        if (!addresses || addresses->empty()) return;
        std::string address = addresses->substr(0, addresses->find(' '));
        queue->async([weak, remoteInfo, payload, address] {
          auto self = weak.lock();
          if (!self) return;
          auto found = self->sessions_.find(remoteInfo);
          if (found == self->sessions_.end() || !found->second.socket) return;
          found->second.socket->sendData(payload.payload, address, payload.toPort, 5, 0);
        });
      });
}

void PLMTunnelUDPRelay::udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                                                const std::shared_ptr<void>&) {
  auto key = sessionBySocket_.find(sock.get());
  if (key == sessionBySocket_.end()) return;
  auto found = sessions_.find(key->second);
  if (found == sessions_.end()) return;
  Session& session = found->second;
  session.lastActive = PLMTunnelMap::currentTimestamp();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (session.route.kind == Route::Server) {
    auto payload = openShadowsocksDatagram(*session.route.server, data);
    if (payload) delegate->outboundPathDidReadUDPPayload(std::move(*payload), session.remoteInfo);
    return;
  }
  delegate->outboundPathDidReadUDPPayload(
      PLMUDPPayload::initWithPayload(std::move(data), PLMStreamSocket::hostFromAddress(address),
                                     PLMStreamSocket::portFromAddress(address)),
      session.remoteInfo);
}

void PLMTunnelUDPRelay::udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) {
  auto key = sessionBySocket_.find(sock.get());
  if (key == sessionBySocket_.end()) return;
  const std::string remoteInfo = key->second;
  endSession(remoteInfo, error);
  if (auto delegate = delegate_.lock()) delegate->outboundPathDidDisconnect(remoteInfo, error);
}

void PLMTunnelUDPRelay::endSession(const std::string& remoteInfo, std::optional<PLMError>) {
  auto found = sessions_.find(remoteInfo);
  if (found == sessions_.end()) return;
  if (found->second.socket) {
    sessionBySocket_.erase(found->second.socket.get());
    found->second.socket->setDelegate({});
    found->second.socket->close();
  }
  sessions_.erase(found);
}

void PLMTunnelUDPRelay::evictIdleSessions() {
  const double now = PLMTunnelMap::currentTimestamp();
  std::vector<std::string> idle;
  for (const auto& [key, session] : sessions_)
    if (now - session.lastActive > kMaximumIdleSeconds) idle.push_back(key);
  for (const auto& key : idle) {
    endSession(key, std::nullopt);
    if (auto delegate = delegate_.lock()) delegate->outboundPathDidDisconnect(key, std::nullopt);
  }
}

void PLMTunnelUDPRelay::blockPacket(const std::optional<std::string>&, const std::string& targetAddress,
                                    uint16_t targetPort, const std::optional<std::string>& description) {
  PLMLogDebug("[PLMUDPPath] {}:{} {}", targetAddress, targetPort, description.value_or("port, block"));
}

void PLMTunnelUDPRelay::dropPacket(const std::optional<std::string>&, const std::string& targetAddress,
                                   uint16_t targetPort, const std::optional<std::string>& description) {
  PLMLogDebug("[PLMUDPPath] {}:{} {}", targetAddress, targetPort, description.value_or("port, drop"));
}

void PLMTunnelUDPRelay::reloadWithCompletionHandler(std::function<void(bool)> completion) {
  if (completion) completion(true);
}

void PLMTunnelUDPRelay::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  completion(true, {});
}

void PLMTunnelUDPRelay::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  completion(true, std::nullopt);
}

void PLMTunnelUDPRelay::boundInterface(int64_t, std::function<void(bool)> completion) {
  if (completion) completion(true);
}

// ---- Shadowsocks UDP: [salt or vector][sealed: address header, payload]. AEAD
// methods seal each packet with a subkey from HKDF-SHA1(key, salt) and a zero nonce.

std::optional<PLMData> PLMTunnelUDPRelay::sealShadowsocksDatagram(const PLMServer& server,
                                                                  const PLMUDPPayload& payload) {
  const auto method = uint32_t(server.method());
  const std::string target = payload.toDomain ? *payload.toDomain : payload.toIP.value_or("");
  auto head = PLMOutboundConnection::constructHeaderWithTargetAddress(target, payload.toPort);
  auto key = PLMEncryptor::generateEncryptKeyFromPassword(server.password().value_or(""), method);
  if (!head || !key) return std::nullopt;
  head->insert(head->end(), payload.payload.begin(), payload.payload.end());
  const bool aead = PLMEncryptor::isAEADMethod(method);
  auto salt = PLMEncryptor::randomDataOfLength(aead ? PLMEncryptor::saltLengthOfMethod(method)
                                                    : PLMEncryptor::initVectorLengthOfMethod(method));
  if (!salt) return std::nullopt;
  PLMData cipherKey = aead ? PLMEncryptor::subKeyOfKey(*key, *salt) : *key;
  auto sealed = PLMEncryptor::encryptDataOnce(*head, *salt, cipherKey, method);
  if (!sealed) return std::nullopt;
  PLMData out = std::move(*salt);
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::optional<PLMUDPPayload> PLMTunnelUDPRelay::openShadowsocksDatagram(const PLMServer& server,
                                                                        const PLMData& packet) {
  const auto method = uint32_t(server.method());
  auto key = PLMEncryptor::generateEncryptKeyFromPassword(server.password().value_or(""), method);
  if (!key) return std::nullopt;
  const bool aead = PLMEncryptor::isAEADMethod(method);
  const size_t saltLength =
      aead ? PLMEncryptor::saltLengthOfMethod(method) : PLMEncryptor::initVectorLengthOfMethod(method);
  if (packet.size() <= saltLength) return std::nullopt;
  PLMData salt(packet.begin(), packet.begin() + long(saltLength));
  PLMData cipherKey = aead ? PLMEncryptor::subKeyOfKey(*key, salt) : *key;
  auto plain =
      PLMEncryptor::decryptDataOnce(std::span<const uint8_t>(packet).subspan(saltLength), salt, cipherKey, method);
  if (!plain || plain->empty()) return std::nullopt;
  const PLMData& p = *plain;
  size_t header;
  std::optional<std::string> from;
  char text[INET6_ADDRSTRLEN] = {0};
  switch (p[0]) {
    case 1:
      header = 7;
      if (p.size() < header) return std::nullopt;
      from = inet_ntop(AF_INET, p.data() + 1, text, sizeof text);
      break;
    case 4:  // the device speaks IPv4 only: such a reply comes from where it sent to
      header = 19;
      if (p.size() < header) return std::nullopt;
      break;
    case 3:
      if (p.size() < 2) return std::nullopt;
      header = 4 + size_t(p[1]);
      if (p.size() < header) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  const uint16_t port = uint16_t(p[header - 2] << 8 | p[header - 1]);
  return PLMUDPPayload::initWithPayload(PLMData(p.begin() + long(header), p.end()), std::move(from), port);
}
