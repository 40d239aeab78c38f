#include "outbound/PLMTCPConnection.h"

#include <ctime>

#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMTrafficBook.h"
#include "platform/PLMLog.h"

namespace {

// Never destroyed: connections released during exit still reach it.
PLMTrafficBook& tcpTraffic() {
  static auto* book = new PLMTrafficBook("com.ambrelio.pellumo.tcp-connection.tcp-traffic-queue", 0);
  return *book;
}

bool isVision(const PLMOutboundConnection* connection) {
  if (!connection || !connection->server()) return false;
  const PLMOutboundProtocol* row = connection->protocolRow();
  return row && row->visionFlow && connection->server()->vlessFlow() == kPLMVLESSFlowVision;
}

}  // namespace

std::shared_ptr<PLMTCPConnection> PLMTCPConnection::initWithDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                                     PLMDispatchQueuePtr delegateQueue,
                                                                     std::string targetAddress, uint16_t targetPort,
                                                                     std::string connectionInfo,
                                                                     PLMDispatchQueuePtr socketQueue) {
  auto connection = PLMOutboundConnection::initWithTargetAddress(std::move(targetAddress), targetPort,
                                                                 std::move(connectionInfo), kPLMTransportTypeTCP);
  if (!socketQueue) socketQueue = PLMOutboundConnection::TCPConnectionQueue();
  return std::make_shared<PLMTCPConnection>(std::move(delegate), std::move(delegateQueue), std::move(socketQueue),
                                            std::move(connection));
}

PLMTCPConnection::PLMTCPConnection(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                                   PLMDispatchQueuePtr socketQueue,
                                   std::shared_ptr<PLMOutboundConnection> outboundConnection)
    : PLMStreamSocket(std::move(delegate), std::move(delegateQueue), std::move(socketQueue)),
      outboundConnection_(std::move(outboundConnection)),
      book_(std::make_shared<PLMFlowBook>()) {
  auto& book = *book_;
  book.MitMSession = false;
  book.hasSentPayload = false;
  book.birthDate = static_cast<int64_t>(std::time(nullptr));
  book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  const uint64_t index = tcpTraffic().openSocket();
  book.originalConnectionIndex = index;
  outboundConnection_->setConnectionIndex(index);
}

PLMTCPConnection::~PLMTCPConnection() {
  const auto& c = *outboundConnection_;
  const auto& book = *book_;
  const uint64_t index = c.connectionIndex();
  const long lived = static_cast<long>(std::time(nullptr) - book.birthDate);
  const bool established = book.connectingTimestamp != 0 && book.connectedTimestamp != 0;
  if (index == book.originalConnectionIndex) {
    if (established) {
      PLMLogDebug("[PLMTCPConnection] The connection-{}({}:{}) lived for {}s, tx {}, rx {}", index, c.targetAddress(),
                  c.targetPort(), lived, book.sentBytes, book.receivedBytes);
    } else {
      PLMLogDebug("[PLMTCPConnection] The connection-{}({}:{}) lived for {}s, but not even established", index,
                  c.targetAddress(), c.targetPort(), lived);
    }
  } else if (established) {
    PLMLogDebug(
        "[PLMTCPConnection] The connection-{}({}:{}) reused from original connection-{} lived for {}s (all reused "
        "connections), tx {}, rx {}",
        index, c.targetAddress(), c.targetPort(), book.originalConnectionIndex, lived, book.sentBytes,
        book.receivedBytes);
  } else {
    PLMLogDebug(
        "[PLMTCPConnection] The connection-{}({}:{}) reused from original connection-{} lived for {}s, but not even "
        "established",
        index, c.targetAddress(), c.targetPort(), book.originalConnectionIndex, lived);
  }
  const uint64_t active = tcpTraffic().closeSocket();
  PLMLogVerbose("[PLMTCPConnection] Current active TCP connection {}", active);
}

// ---- reads

void PLMTCPConnection::readDataWithTimeout(double timeout, int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void PLMTCPConnection::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                           int64_t tag) {
  readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void PLMTCPConnection::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                           size_t maxLength, int64_t tag) {
  PLMStreamSocket::readDataWithTimeout(timeout, std::move(buffer), offset, maxLength, tag, isTLSReadPassthrough());
}

// ---- writes

bool PLMTCPConnection::writeDataEx(std::vector<PLMData> pieces, double timeout, int64_t tag, bool sslMergeEnabled) {
  if (const auto& session = outboundConnection_->anytlsSession()) {
    PLMError error;
    auto chunks = tag == kAnyTLSRawFramesTag ? session->buildOutboundRawFrames(pieces, &error)
                                             : session->buildOutboundChunks(pieces, &error);
    if (!chunks) {
      // The session failed or its stream is closed: nothing of this write can go out.
      PLMLogWarning("[PLMTCPConnection] AnyTLS refused a write for connection-{}({}:{}): {}",
                    outboundConnection_->connectionIndex(), outboundConnection_->targetAddress(),
                    outboundConnection_->targetPort(), error.message);
      return false;
    }
    pieces = std::move(*chunks);
    sslMergeEnabled = false;
  }
  std::erase_if(pieces, [](const PLMData& piece) { return piece.empty(); });
  if (pieces.empty()) return true;
  const bool passthrough = isTLSWritePassthrough();
  if (pieces.size() == 1) {
    writeData(std::move(pieces.front()), timeout, tag, passthrough);
    return true;
  }
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  // One buffer, one socket write: one system write, or one TLS pass with the given
  // record sizes, instead of one per piece.
  PLMData buffer;
  buffer.reserve(total);
  std::vector<uint32_t> sizes;
  if (!sslMergeEnabled) sizes.reserve(pieces.size());
  for (const auto& piece : pieces) {
    buffer.insert(buffer.end(), piece.begin(), piece.end());
    if (!sslMergeEnabled) sizes.push_back(static_cast<uint32_t>(piece.size()));
  }
  writeData(std::move(buffer), timeout, tag, passthrough, std::move(sizes));
  return true;
}

// ---- reuse

void PLMTCPConnection::reuseConnection() {
  auto& book = *book_;
  PLMLogDebug("[PLMTCPConnection] The connection-{}({}:{}) will be reused, tx {}, rx {}",
              outboundConnection_->connectionIndex(), outboundConnection_->targetAddress(),
              outboundConnection_->targetPort(), book.sentBytes, book.receivedBytes);
  book.httpRequestIndex = 0;
  book.receivedBytes = 0;
  book.sentBytes = 0;
  outboundConnection_->setConnectionIndex(tcpTraffic().fetchIndex());
}

void PLMTCPConnection::updateWithOutboundConnection(std::shared_ptr<PLMOutboundConnection> connection,
                                                    std::shared_ptr<PLMFlowBook> book) {
  if (!connection || !book) return;
  const auto& old = *outboundConnection_;
  connection->setServer(old.server());
  book->carryConnectionFacts(*book_);
  connection->setTLSNegotiatedVersion(old.TLSNegotiatedVersion());
  connection->setTLSNegotiatedCipher(old.TLSNegotiatedCipher());
  connection->setAnytlsSession(old.anytlsSession());
  outboundConnection_ = std::move(connection);
  book_ = std::move(book);
}

// ---- VLESS vision

bool PLMTCPConnection::isVlessXRVion(const PLMTCPConnection& connection) {
  return isVision(connection.outboundConnection_.get());
}

bool PLMTCPConnection::isTLSReadPassthrough(PLMTCPConnection& connection) {
  return isVlessXRVion(connection) && connection.outboundConnection_->vlessXRVReadState() == kPLMVisionStateDirect;
}

bool PLMTCPConnection::isTLSWritePassthrough(PLMTCPConnection& connection) {
  if (!isVlessXRVion(connection)) return false;
  auto& codec = *connection.outboundConnection_;
  if (codec.vlessXRVWriteState() != kPLMVisionStateDirect) return false;
  if (codec.vlessXRVNextWriteState() != kPLMVisionStateDirect) return true;
  codec.setVlessXRVNextWriteState(kPLMVisionStateNothingSent);
  return false;
}

void PLMTCPConnection::updateCustomizedSetting() {
  if (!isVlessXRVion()) return;
  sslPreBufferEnabled(false);
  sslReadsOneRecordAtATime(true);
}

// ---- statistics

uint64_t PLMTCPConnection::fetchIndex() {
  return tcpTraffic().fetchIndex();
}

uint64_t PLMTCPConnection::activeConnectionCount() {
  return tcpTraffic().activeCount();
}

void PLMTCPConnection::writeDataWithLength(uint64_t length, const std::string& serverName) {
  tcpTraffic().addUpload(length, serverName);
}

void PLMTCPConnection::receiveDataWithLength(uint64_t length, const std::string& serverName) {
  tcpTraffic().addDownload(length, serverName);
}

void PLMTCPConnection::calculateSpeed() {
  tcpTraffic().calculateSpeed();
}

void PLMTCPConnection::getTrafficWithCompletionHandler(
    std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion) {
  tcpTraffic().getTraffic(std::move(completion));
}

const PLMDispatchQueuePtr& PLMTCPConnection::trafficQueue() {
  return tcpTraffic().queue();
}
