// The UDP path: creation, lookups, the operations that only read or set, and the
// datagram codec.
#include "paths/PLMUDPPath.h"

#include <arpa/inet.h>

#include "config/PLMConfigurationManager.h"
#include "crypto/PLMEncryptor.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMUDPSession.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

std::shared_ptr<PLMUDPPath> PLMUDPPath::initWithPathType(uint64_t, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue, PLMPathServices services) {
  return std::shared_ptr<PLMUDPPath>(
      new PLMUDPPath(std::move(delegate), std::move(delegateQueue), std::move(services)));
}

PLMUDPPath::PLMUDPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                       PLMPathServices services)
    : PLMOutboundPath(kPLMOutboundPathTypeUDP, std::move(delegate), std::move(delegateQueue)),
      services_(std::move(services)) {
  queue_ = PLMOutboundConnection::connectionDelegateQueue();
  if (!queue_) {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.udp-path.session-delegate-queue", PLMQos::UserInitiated);
  }
  fallbackUDPPolicyName_ = PLMConfigurationManager::sharedManager().fallbackUDPPolicyName();
  boundInterface_ = static_cast<uint64_t>(PLMUserDefaults::group()->integerForKey(kPLMBoundInterface));
  lastResetTimeOfIgnoredDestinations_ = now();
  // Linux is a desktop: the platform's largest limit applies.
  maxNumberOfUDPSessions_ = PLMUDPSessionMaxUDPSessionForMac;
}

PLMUDPPath::~PLMUDPPath() {
  // The sockets hold the path weakly; none may call into it while it goes.
  for (auto& [info, entry] : udpSessionPool_) {
    entry.session->synchronouslySetDelegate({});
    entry.session->close();
  }
}

double PLMUDPPath::now() const {
  return clock_ ? clock_() : PLMOutboundConnection::currentTimestamp();
}

void PLMUDPPath::updateUDPOverTCPPath(std::shared_ptr<PLMTCPPath> path) {
  auto self = this->self();
  queue_->sync([&] { udpOverTcpPath_ = path; });
  if (path) path->setDelegateForLocalSource(kPLMLocalSourceUDPOverTCP, self, queue_);
}

// ---- lookups

PLMUDPPath::Entry* PLMUDPPath::entryForInfo(const std::string& tunnelMapInfo) {
  auto found = udpSessionPool_.find(tunnelMapInfo);
  return found == udpSessionPool_.end() ? nullptr : &found->second;
}

PLMUDPPath::Entry* PLMUDPPath::entryForSession(const std::string& tunnelMapInfo, const PLMUDPSession* session) {
  Entry* entry = entryForInfo(tunnelMapInfo);
  return entry && entry->session.get() == session ? entry : nullptr;
}

PLMUDPPath::Entry* PLMUDPPath::entryForSocket(const PLMUDPSocketPtr& sock) {
  auto session = std::dynamic_pointer_cast<PLMUDPSession>(sock);
  if (!session || !session->outboundConnection()) return nullptr;
  return entryForSession(session->outboundConnection()->connectionInfo(), session.get());
}

// ---- reads and settings

size_t PLMUDPPath::numberOfSessions() {
  return queue_->syncValue([&] { return udpSessionPool_.size(); });
}

std::optional<uint64_t> PLMUDPPath::evaluationStateForTunnelMap(const std::string& tunnelMapInfo) {
  return queue_->syncValue([&]() -> std::optional<uint64_t> {
    Entry* entry = entryForInfo(tunnelMapInfo);
    if (!entry) return std::nullopt;
    return entry->session->outboundConnection()->bookkeeping().evaluationState;
  });
}

void PLMUDPPath::setMaxNumberOfUDPSessions(uint64_t limit) {
  queue_->sync([&] { maxNumberOfUDPSessions_ = limit; });
}

void PLMUDPPath::setClockForTesting(std::function<double()> clock) {
  queue_->sync([&] {
    // The window of ignored destinations starts on the first clock a test gives.
    const bool first = !clock_;
    clock_ = std::move(clock);
    if (first) lastResetTimeOfIgnoredDestinations_ = now();
  });
}

void PLMUDPPath::reloadWithCompletionHandler(BoolCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->fallbackUDPPolicyName_ = PLMConfigurationManager::sharedManager().fallbackUDPPolicyName();
    if (completion) completion(true);
  });
}

void PLMUDPPath::boundInterface(uint64_t interfaceChoice, BoolCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, interfaceChoice, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->boundInterface_ = interfaceChoice;
    if (completion) completion(true);
  });
}

void PLMUDPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  PLMUDPSession::getTrafficWithCompletionHandler(std::move(completion));
}

void PLMUDPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries;
    for (const auto& [info, entry] : path->udpSessionPool_) {
      const auto& connection = entry.session->outboundConnection();
      if (!connection) continue;
      const auto& book = connection->bookkeeping();
      auto record = PLMRequestInfo::initWithType(2);
      record->index = static_cast<int64_t>(book.connectionIndex);
      record->receivedBytes = static_cast<int64_t>(book.receivedBytes);
      record->sentBytes = static_cast<int64_t>(book.sentBytes);
      record->boundAddress = book.boundAddress;
      entries.emplace_back(book.connectionIndex, std::move(record));
    }
    if (completion) completion(true, std::move(entries));
  });
}

// ---- datagram codec. A Shadowsocks relay packet is [salt or vector][sealed: address
// head, payload]; AEAD methods seal each packet once with the subkey of its salt.

PLMData PLMUDPPath::wrapDatagram(PLMOutboundConnection& codec, const PLMUDPPayload& payload) {
  const auto& server = codec.server();
  if (!server) return payload.payload;
  if (server->protocol() != kPLMServerProtocolShadowsocks) return {};
  const auto method = static_cast<uint32_t>(server->method());
  if (PLMEncryptor::is2022Method(method)) return {};
  const std::string target = payload.toDomain ? *payload.toDomain : payload.toIP.value_or("");
  auto head = PLMOutboundConnection::constructHeaderWithTargetAddress(target, payload.toPort);
  auto key = PLMEncryptor::generateEncryptKeyFromPassword(server->password().value_or(""), method);
  if (!head || !key) return {};
  head->insert(head->end(), payload.payload.begin(), payload.payload.end());
  const bool aead = PLMEncryptor::isAEADMethod(method);
  auto salt = PLMEncryptor::randomDataOfLength(aead ? PLMEncryptor::saltLengthOfMethod(method)
                                                    : PLMEncryptor::initVectorLengthOfMethod(method));
  if (!salt) return {};
  const PLMData cipherKey = aead ? PLMEncryptor::subKeyOfKey(*key, *salt) : *key;
  auto sealed = PLMEncryptor::encryptDataOnce(*head, *salt, cipherKey, method);
  if (!sealed) return {};
  PLMData out = std::move(*salt);
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::optional<PLMUDPPayload> PLMUDPPath::unwrapDatagram(PLMOutboundConnection& codec, const PLMData& packet) {
  const auto& server = codec.server();
  if (!server) return PLMUDPPayload::initWithPayload(packet, std::nullopt, 0);
  if (server->protocol() != kPLMServerProtocolShadowsocks) return std::nullopt;
  const auto method = static_cast<uint32_t>(server->method());
  if (PLMEncryptor::is2022Method(method)) return std::nullopt;
  auto key = PLMEncryptor::generateEncryptKeyFromPassword(server->password().value_or(""), method);
  if (!key) return std::nullopt;
  const bool aead = PLMEncryptor::isAEADMethod(method);
  const size_t saltLength =
      aead ? PLMEncryptor::saltLengthOfMethod(method) : PLMEncryptor::initVectorLengthOfMethod(method);
  if (packet.size() <= saltLength) return std::nullopt;
  const PLMData salt(packet.begin(), packet.begin() + static_cast<long>(saltLength));
  const PLMData cipherKey = aead ? PLMEncryptor::subKeyOfKey(*key, salt) : *key;
  auto plain =
      PLMEncryptor::decryptDataOnce(std::span<const uint8_t>(packet).subspan(saltLength), salt, cipherKey, method);
  if (!plain || plain->empty()) return std::nullopt;
  const PLMData& p = *plain;
  size_t head = 0;
  std::optional<std::string> from;
  char text[INET6_ADDRSTRLEN] = {0};
  switch (p[0]) {
    case 1:
      head = 7;
      if (p.size() < head) return std::nullopt;
      from = inet_ntop(AF_INET, p.data() + 1, text, sizeof text);
      break;
    case 4:
      head = 19;
      if (p.size() < head) return std::nullopt;
      from = inet_ntop(AF_INET6, p.data() + 1, text, sizeof text);
      break;
    case 3:
      if (p.size() < 2) return std::nullopt;
      head = 4 + size_t(p[1]);
      if (p.size() < head) return std::nullopt;
      from = std::string(p.begin() + 2, p.begin() + 2 + p[1]);
      break;
    default:
      return std::nullopt;
  }
  const uint16_t port = static_cast<uint16_t>(p[head - 2] << 8 | p[head - 1]);
  return PLMUDPPayload::initWithPayload(PLMData(p.begin() + static_cast<long>(head), p.end()), std::move(from), port);
}
