#include "outbound/PLMUDPSession.h"

#include <ctime>
#include <map>

#include "foundation/PLMSmallRecords.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

// Class-wide statistics; every field is touched only on the queue.
struct TrafficState {
  PLMDispatchQueuePtr queue =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.udp-sesion.udp-traffic-queue", PLMQos::UserInitiated);
  std::map<std::string, std::shared_ptr<PLMTrafficInfo>> table;
  uint64_t activeSessionCount = 0;
  uint64_t sessionCounter = 0;

  PLMTrafficInfo& record(const std::string& name) {
    auto& slot = table[name];
    if (!slot) slot = std::make_shared<PLMTrafficInfo>(name, 1);
    return *slot;
  }
};

// Never destroyed: sessions released during exit still reach it.
TrafficState& traffic() {
  static auto* state = new TrafficState();
  return *state;
}

std::string serverNameOf(const std::shared_ptr<PLMOutboundConnection>& connection) {
  if (connection && connection->server()) return connection->server()->tag().value_or(std::string());
  return "direct";
}

}  // namespace

std::shared_ptr<PLMUDPSession> PLMUDPSession::initWithDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate,
                                                               PLMDispatchQueuePtr delegateQueue,
                                                               std::string targetAddress, uint16_t targetPort,
                                                               std::string tunnelMapInfo) {
  return std::make_shared<PLMUDPSession>(std::move(delegate), std::move(delegateQueue), std::move(targetAddress),
                                         targetPort, std::move(tunnelMapInfo));
}

PLMUDPSession::PLMUDPSession(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                             std::string targetAddress, uint16_t targetPort, std::string tunnelMapInfo)
    : PLMUDPSocket(std::move(delegate), std::move(delegateQueue), PLMOutboundConnection::UDPSessionQueue()) {
  setMaxReceiveSizesInConstructor(kPLMUDPSessionMaxReceiveSize, kPLMUDPSessionMaxReceiveSize);
  auto connection = PLMOutboundConnection::initWithTargetAddress(std::move(targetAddress), targetPort,
                                                                 std::move(tunnelMapInfo), kPLMTransportTypeUDP);
  traffic().queue->sync([&] {
    auto& book = connection->bookkeeping();
    book.birthDate = static_cast<int64_t>(std::time(nullptr));
    book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
    book.connectionIndex = ++traffic().sessionCounter;
    ++traffic().activeSessionCount;
  });
  outboundConnection_ = std::move(connection);
}

PLMUDPSession::~PLMUDPSession() {
  if (outboundConnection_) {
    const auto& book = outboundConnection_->bookkeeping();
    PLMLogDebug("[PLMUDPSession] The session-{}({}:{}) lived for {}s, tx {}, rx {}", book.connectionIndex,
                outboundConnection_->targetAddress(), outboundConnection_->targetPort(),
                static_cast<long>(std::time(nullptr) - book.birthDate), book.sentBytes, book.receivedBytes);
  }
  traffic().queue->sync([] {
    auto& state = traffic();
    if (state.activeSessionCount > 0) --state.activeSessionCount;
    PLMLogVerbose("[PLMUDPSession] Current active UDP session {}", state.activeSessionCount);
  });
}

void PLMUDPSession::sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) {
  uint64_t length = data.size();
  writeDataWithLength(length, serverNameOf(outboundConnection_));
  if (outboundConnection_) outboundConnection_->bookkeeping().sentBytes += length;
  PLMUDPSocket::sendData(std::move(data), host, port, timeout, tag);
}

// ---- statistics

const PLMDispatchQueuePtr& PLMUDPSession::trafficQueue() {
  return traffic().queue;
}

uint64_t PLMUDPSession::activeSessionCount() {
  return traffic().queue->syncValue([] { return traffic().activeSessionCount; });
}

void PLMUDPSession::writeDataWithLength(uint64_t length, const std::string& serverName) {
  traffic().queue->async([length, serverName] { traffic().record(serverName).upload += length; });
}

void PLMUDPSession::receiveDataWithLength(uint64_t length, const std::string& serverName) {
  traffic().queue->async([length, serverName] { traffic().record(serverName).download += length; });
}

void PLMUDPSession::calculateSpeed() {
  traffic().queue->async([] {
    double now = PLMOutboundConnection::currentTimestamp();
    for (auto& [name, info] : traffic().table) {
      if (now - info->lastCheckDateReference < 0.5) continue;
      double elapsed = now - info->lastCheckDateReference;
      info->lastCheckDateReference = now;
      info->uploadSpeed = static_cast<uint64_t>(static_cast<double>(info->upload - info->lastCheckUpload) / elapsed);
      info->downloadSpeed =
          static_cast<uint64_t>(static_cast<double>(info->download - info->lastCheckDownload) / elapsed);
      info->lastCheckUpload = info->upload;
      info->lastCheckDownload = info->download;
      if (info->uploadSpeed > info->maxUploadSpeed) info->maxUploadSpeed = info->uploadSpeed;
      if (info->downloadSpeed > info->maxDownloadSpeed) info->maxDownloadSpeed = info->downloadSpeed;
    }
  });
}

void PLMUDPSession::getTrafficWithCompletionHandler(
    std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion) {
  traffic().queue->async([completion = std::move(completion)] {
    std::vector<std::shared_ptr<PLMTrafficInfo>> copies;
    for (const auto& [name, info] : traffic().table) copies.push_back(info->copy());
    if (completion) completion(true, std::move(copies));
  });
}

void PLMUDPSession::fetchSessionIndexWithCompletionHandler(std::function<void(uint64_t)> completion) {
  traffic().queue->async([completion = std::move(completion)] {
    uint64_t index = ++traffic().sessionCounter;
    if (completion) completion(index);
  });
}
