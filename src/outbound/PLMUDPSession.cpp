#include "outbound/PLMUDPSession.h"

#include <ctime>

#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMTrafficBook.h"
#include "platform/PLMLog.h"

namespace {

// Never destroyed: sessions released during exit still reach it.
PLMTrafficBook& traffic() {
  static auto* book = new PLMTrafficBook("com.ambrelio.pellumo.udp-sesion.udp-traffic-queue", 1);
  return *book;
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
  auto& book = connection->bookkeeping();
  book.birthDate = static_cast<int64_t>(std::time(nullptr));
  book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  book.connectionIndex = traffic().openSocket();
  outboundConnection_ = std::move(connection);
}

PLMUDPSession::~PLMUDPSession() {
  if (outboundConnection_) {
    const auto& book = outboundConnection_->bookkeeping();
    PLMLogDebug("[PLMUDPSession] The session-{}({}:{}) lived for {}s, tx {}, rx {}", book.connectionIndex,
                outboundConnection_->targetAddress(), outboundConnection_->targetPort(),
                static_cast<long>(std::time(nullptr) - book.birthDate), book.sentBytes, book.receivedBytes);
  }
  const uint64_t active = traffic().closeSocket();
  PLMLogVerbose("[PLMUDPSession] Current active UDP session {}", active);
}

void PLMUDPSession::sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) {
  uint64_t length = data.size();
  writeDataWithLength(length, outboundConnection_ ? outboundConnection_->serverName() : "direct");
  if (outboundConnection_) outboundConnection_->bookkeeping().sentBytes += length;
  PLMUDPSocket::sendData(std::move(data), host, port, timeout, tag);
}

// ---- statistics

const PLMDispatchQueuePtr& PLMUDPSession::trafficQueue() {
  return traffic().queue();
}

uint64_t PLMUDPSession::activeSessionCount() {
  return traffic().activeCount();
}

void PLMUDPSession::writeDataWithLength(uint64_t length, const std::string& serverName) {
  traffic().addUpload(length, serverName);
}

void PLMUDPSession::receiveDataWithLength(uint64_t length, const std::string& serverName) {
  traffic().addDownload(length, serverName);
}

void PLMUDPSession::calculateSpeed() {
  traffic().calculateSpeed();
}

void PLMUDPSession::getTrafficWithCompletionHandler(
    std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion) {
  traffic().getTraffic(std::move(completion));
}

void PLMUDPSession::fetchSessionIndexWithCompletionHandler(std::function<void(uint64_t)> completion) {
  traffic().fetchIndex(std::move(completion));
}
