// The parser as a whole: creation, class-wide limits, admission, TLS termination on
// both sides, the reset between exchanges and the end of a parser.
#include "interception/PLMDataParser.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestLogManager.h"
#include "interception/PLMCertificateManager.h"
#include "interception/PLMHeldBody.h"
#include "interception/PLMHeldHeadBudget.h"
#include "interception/PLMTLSMemorySession.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "tls/PLMSSLObject.h"

std::atomic<int64_t> PLMDataParser::creationCounter_{0};
std::atomic<int64_t> PLMDataParser::runningMitMCount_{0};

namespace {

std::string shownServerName(const std::optional<std::string>& name) {
  return !name || name->empty() ? std::string("empty SNI") : *name;
}

}  // namespace

// ---- class-wide

bool PLMDataParser::canHandleNewMitMConnections() {
  return runningMitMCount_.load() < kMaxRunningMitM;
}

bool PLMDataParser::underMitMPressure() {
  return runningMitMCount_.load() > kMitMPressureAbove;
}

int64_t PLMDataParser::runningMitMCount() {
  return runningMitMCount_.load();
}

int64_t PLMDataParser::fetchIndex() {
  // The request log's counter: the tunnel's HTTP client numbers its records from it too,
  // and two records of one session folder must never share a number.
  return int64_t(PLMRequestLogManager::fetchHTTPRecordIndex());
}

size_t PLMDataParser::supportedMaxRewriteRequestSizeForAction(uint64_t action) {
  return action == 20 ? 4194304 : 1048576;
}

bool PLMDataParser::shouldDumpHTTPContent() {
  return PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
}

// ---- life

std::shared_ptr<PLMDataParser> PLMDataParser::make(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                                   PLMDispatchQueuePtr delegateQueue, PLMTCPFlowParserOptions options) {
  return std::shared_ptr<PLMDataParser>(
      new PLMDataParser(std::move(delegate), std::move(delegateQueue), std::move(options)));
}

PLMDataParser::PLMDataParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                             PLMTCPFlowParserOptions options)
    : delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      options_(std::move(options)),
      sequenceNumber_(++creationCounter_),
      allowRecordHTTPContent_(options_.allowRecordHTTPContent) {}

PLMDataParser::~PLMDataParser() {
  cancelRequestHeadWait();
  if (heldHeadBytes_ > 0) PLMHeldHeadBudget::shared().release(this);
  if (runningMitM_) --runningMitMCount_;
  clearScriptEngine();
}

void PLMDataParser::resetParserInfo() {
  allowRecordHTTPContent_ = shouldDumpHTTPContent();
  requestURL_.reset();
  requestMethod_.reset();
  requestVersion_.reset();
  requestScheme_.reset();
  requestPath_.reset();
  requestHeaders_.reset();
  requestHeadTexts_.reset();
  requestHeaderRewritable_ = false;
  forwardRewrite_.reset();
  backwardRewrite_.reset();
  rawRequestHeader_.reset();
  rawRequestBody_.reset();
  rawResponseHeader_.reset();
  rawResponseHeaderComplete_ = false;
  heldResponseBody_.reset();
  captureDirectory_.reset();
  framing_.reset();
  pendingPieces_.clear();
  clearScriptEngine();
  pendingRequestBody_ = false;
  pendingResponseBody_ = false;
  pendedResponseBodyData_.clear();
  scriptRunning_ = false;
  requestChunked_ = false;
}

// ---- bytes from the device

void PLMDataParser::parseRequest(PLMData data) {
  auto keep = shared_from_this();
  parseRequest(std::optional<PLMData>(std::move(data)), true);
}

void PLMDataParser::endRequest() {
  auto keep = shared_from_this();
  cancelRequestHeadWait();
  deviceEnded_ = true;
  // A head cut short by the end is read as far as it goes, as an origin reading to the
  // end of the stream takes it.
  requestFramer_.endOfStream();
  resumeRequests();
}

void PLMDataParser::activateQueuedProcess() {
  if (!isTLSFlow() || runningMitM_) return;
  auto keep = shared_from_this();
  parseRequest(std::nullopt, false);
}

void PLMDataParser::parseRequest(std::optional<PLMData> data, bool checkMitMCapability) {
  if (!isTLSFlow()) return parseHTTPRequest(std::move(data));
  if (data && !data->empty()) {
    if (left_)
      left_->appendIncoming(*data);
    else
      leftReadIn_.insert(leftReadIn_.end(), data->begin(), data->end());
  }
  if (!runningMitM_ && (!checkMitMCapability || canHandleNewMitMConnections())) {
    runningMitM_ = true;
    ++runningMitMCount_;
  }
  if (!runningMitM_) return;  // the bytes wait for room
  if (left_) {
    switch (left_->state()) {
      case PLMSSLStateConnected: {
        updateLeftSideTLSStateAndCacheCertificate();
        PLMData records;
        PLMData plaintext = left_->readDry(records);
        sendRecordsToClient(std::move(records));
        const bool closedCleanly = left_ && left_->lastReadStatus() == PLMSSLClosedGraceful;
        if (!plaintext.empty()) {
          parseHTTPRequest(std::move(plaintext));
          // The request before the close goes on first.
          if (closedCleanly) deviceClosedTLS();
          return;
        }
        if (closedCleanly) deviceClosedTLS();
        const int32_t state = left_ ? left_->state() : PLMSSLStateAborted;
        if (state == PLMSSLStateClosed || state == PLMSSLStateAborted) tlsStateOptions_ |= kLeftClosed;
        return;
      }
      case PLMSSLStateHandshaking:
        return clientHandshakeStep();
      case PLMSSLStateClosed:
      case PLMSSLStateAborted:
        return reportTLSError(kPLMParserErrorLeftSide, 0);
      default:
        return;
    }
  }
  if (right_) return;  // the server's handshake runs first; the device's hello waits
  firstContact();
}

void PLMDataParser::firstContact() {
  PLMX509Ptr leaf;
  if (options_.preferMitMLeftSideCertificate) {
    const std::string& name = *options_.serverNameIndication;
    leaf = name.empty() ? PLMCertificateManager::getCachedX509CertificateForTarget(options_.targetAddress)
                        : PLMCertificateManager::generateX509CertificateForCommonName(name);
  }
  if (leaf) {
    // Device first: a leaf is at hand, so the server is contacted only with the first
    // request.
    hasCachedCertificate_ = true;
    if (!makeLeftSession(leaf)) return;
    return clientHandshakeStep();
  }
  // Server first: the device is answered with a leaf mirrored from the server's.
  startServerHandshake();
}

void PLMDataParser::startServerHandshake() {
  if (!startRightSession()) return;
  PLMData records;
  const int32_t status = right_->handshake(records);
  sendRecordsToServer(std::move(records));
  if (status == PLMSSLWouldBlock) return;  // the server's answer comes through parseResponse
  if (status != 0) return reportTLSError(kPLMParserErrorRightSide, status);
  if (auto d = delegate()) d->dataParserDidFinishedMitMSSLHandshake(*this, false);
}

bool PLMDataParser::makeLeftSession(const PLMX509Ptr& leaf) {
  const auto key = PLMCertificateManager::leafCertificatePrivateKey();
  auto object = key ? PLMSSLObject::initServerWithCertificate(leaf.get(), key.get(), false) : nullptr;
  if (!object) {
    reportTLSError(kPLMParserErrorLeftSide, PLMSSLBadCert);
    return false;
  }
  int32_t status = 0;
  left_ = PLMTLSMemorySession::make(std::move(object), &status);
  if (!left_) {
    reportTLSError(kPLMParserErrorLeftSide, status);
    return false;
  }
  left_->appendIncoming(leftReadIn_);
  leftReadIn_.clear();
  leftReadIn_.shrink_to_fit();
  tlsStateOptions_ |= kLeftSessionMade;
  return true;
}

void PLMDataParser::clientHandshakeStep() {
  PLMData records;
  const int32_t status = left_->handshake(records);
  sendRecordsToClient(std::move(records));
  if (status == PLMSSLWouldBlock) return;
  if (status != 0) return reportTLSError(kPLMParserErrorLeftSide, status);
  if (auto d = delegate()) d->dataParserDidFinishedMitMSSLHandshake(*this, true);
  if (!left_ || left_->state() != PLMSSLStateConnected) return;
  updateLeftSideTLSStateAndCacheCertificate();
  checkLeftSideMitMEarlyData();
}

void PLMDataParser::checkLeftSideMitMEarlyData() {
  PLMData records;
  PLMData plaintext = left_->readDry(records);
  sendRecordsToClient(std::move(records));
  if (plaintext.empty()) return;
  PLMLogDebug("[PLMDataParser] MitM ({}) TLS early data ({}) received.", shownServerName(options_.serverNameIndication),
              plaintext.size());
  parseHTTPRequest(std::move(plaintext));
}

void PLMDataParser::updateLeftSideTLSStateAndCacheCertificate() {
  if (tlsStateOptions_ & kLeftCertificateDone) return;
  tlsStateOptions_ |= kLeftCertificateDone;
  // A leaf mirrored for a flow without a server name is kept for its address: the
  // next such flow to it answers its device first.
  if (options_.serverNameIndication->empty() && !options_.targetAddress.empty() && !hasCachedCertificate_ &&
      mirroredLeaf_)
    PLMCertificateManager::cacheX509Certificate(mirroredLeaf_, options_.targetAddress);
}

// ---- the server side

bool PLMDataParser::startRightSession() {
  int32_t status = 0;
  right_ = PLMTLSMemorySession::make(
      PLMSSLObject::initMitMClientWithHost(*options_.serverNameIndication, options_.skipValidatingCertificate),
      &status);
  if (!right_) {
    reportTLSError(kPLMParserErrorRightSide, status == 0 ? PLMSSLInternal : status);
    return false;
  }
  if (!rightReadIn_.empty()) {
    right_->appendIncoming(rightReadIn_);
    rightReadIn_.clear();
  }
  return true;
}

void PLMDataParser::parseResponse(PLMData data) {
  auto keep = shared_from_this();
  if (!isTLSFlow()) return parseHTTPResponse(std::move(data));
  if (!right_) {
    // Nothing asked the server yet: its bytes wait for the session.
    rightReadIn_.insert(rightReadIn_.end(), data.begin(), data.end());
    return;
  }
  right_->appendIncoming(data);
  if (tlsStateOptions_ & kRightHandshakeDone) {
    PLMData records;
    PLMData plaintext = right_->readDry(records);
    sendRecordsToServer(std::move(records));
    const int32_t status = right_->lastReadStatus();
    // A session that failed or was closed by the server yields nothing more: say so
    // rather than wait for bytes that can never be read. The close often comes in the
    // same read as the last bytes (an answer without a length ends with it, and a
    // server may wait for our answer to its close_notify before it closes the
    // connection): those bytes go on first.
    const bool ended = status != 0 && status != PLMSSLWouldBlock;
    if (status == PLMSSLClosedGraceful) {
      PLMLogDebug("[PLMDataParser] {} ended its TLS (close_notify), {} bytes with it.",
                  shownServerName(options_.serverNameIndication), plaintext.size());
      // A server that closes its TLS may wait for ours before it closes the connection;
      // the device gets ours once the answer has reached it (endResponse).
      tlsStateOptions_ |= kRightClosedCleanly;
      sendCloseNotify(true);
    }
    if (!plaintext.empty()) {
      parseHTTPResponse(std::move(plaintext));
      if (ended) reportTLSError(kPLMParserErrorRightSide, status);
      return;
    }
    if (ended) return reportTLSError(kPLMParserErrorRightSide, status);
    if (auto d = delegate()) d->dataParserDidParsedResponse(*this, std::nullopt);
    return;
  }
  rightHandshakeStep();
}

void PLMDataParser::parseRewriteResponse(PLMData data) {
  auto keep = shared_from_this();
  // A local answer of the path is plain text for the device: never decrypted.
  parseHTTPResponse(std::move(data));
}

void PLMDataParser::rightHandshakeStep() {
  PLMData records;
  const int32_t status = right_->handshake(records);
  sendRecordsToServer(std::move(records));
  if (status == 0) {
    if (auto d = delegate()) d->dataParserDidFinishedMitMSSLHandshake(*this, false);
  } else if (status != PLMSSLWouldBlock) {
    return reportTLSError(kPLMParserErrorRightSide, status);
  }
  if (!right_) return;
  switch (right_->state()) {
    case PLMSSLStateHandshaking:
      return parseHTTPResponse(std::nullopt);
    case PLMSSLStateClosed:
    case PLMSSLStateAborted:
      return reportTLSError(kPLMParserErrorRightSide, 0);
    case PLMSSLStateConnected:
      tlsStateOptions_ |= kRightHandshakeDone;
      parseHTTPResponse(std::nullopt);
      return rightSideConnected();
    default:
      return;
  }
}

void PLMDataParser::rightSideConnected() {
  if (left_) return sendPendingTLSRequestBlocks();
  mirroredLeaf_ = PLMCertificateManager::getX509CertificateWithOriginalCertificate(right_->certificate());
  if (!mirroredLeaf_) return reportTLSError(kPLMParserErrorRightSide, PLMSSLBadCert);
  if (!makeLeftSession(mirroredLeaf_)) return;
  clientHandshakeStep();
}

void PLMDataParser::sendPendingTLSRequestBlocks() {
  if (!pendingTLSRequestBlocks_) return;
  std::vector<PLMData> blocks = std::move(*pendingTLSRequestBlocks_);
  pendingTLSRequestBlocks_.reset();
  for (const auto& block : blocks) {
    if (!block.empty() && !writeToServer(block)) return;  // the rest is dropped with the flow
  }
}

bool PLMDataParser::writeToServer(std::span<const uint8_t> bytes) {
  return writeThrough(right_, kPLMParserErrorRightSide, bytes, rightWriteInLeft_);
}

bool PLMDataParser::writeToClient(std::span<const uint8_t> bytes) {
  return writeThrough(left_, kPLMParserErrorLeftSide, bytes, leftWriteInLeft_);
}

// Encrypts in slices whose records leave at once; `leftToWrite` tells the owner how
// much of the bytes is still to come while it takes a slice's records.
bool PLMDataParser::writeThrough(const std::unique_ptr<PLMTLSMemorySession>& session, uint64_t side,
                                 std::span<const uint8_t> bytes, uint64_t& leftToWrite) {
  while (!bytes.empty() && session) {
    const auto slice = bytes.first(std::min(bytes.size(), kPieceSize));
    PLMData records;
    size_t processed = 0;
    const int32_t status = session->write(slice, processed, records);
    const bool failed = status != 0 || processed == 0;
    leftToWrite = failed ? 0 : bytes.size() - processed;
    if (side == kPLMParserErrorRightSide)
      sendRecordsToServer(std::move(records));
    else
      sendRecordsToClient(std::move(records));
    if (failed) {
      reportTLSError(side, status != 0 ? status : PLMSSLInternal);
      return false;
    }
    bytes = bytes.subspan(processed);
  }
  return session != nullptr;
}

void PLMDataParser::sendRecordsToClient(PLMData records) {
  if (records.empty()) return;
  if (auto d = delegate()) d->dataParserDidParsedResponse(*this, std::move(records));
}

void PLMDataParser::sendRecordsToServer(PLMData records) {
  if (records.empty()) return;
  if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::move(records));
}

void PLMDataParser::sendCloseNotify(bool toServer) {
  const auto& session = toServer ? right_ : left_;
  const uint64_t ready = toServer ? kRightHandshakeDone : kLeftCertificateDone;
  const uint64_t sent = toServer ? kRightCloseSent : kLeftCloseSent;
  if (!session || !(tlsStateOptions_ & ready) || (tlsStateOptions_ & sent)) return;
  tlsStateOptions_ |= sent;
  PLMData records;
  const int32_t status = session->closeNotify(records);
  PLMLogDebug("[PLMDataParser] close_notify toward the {} of {}: {} bytes, status {}.", toServer ? "server" : "device",
              shownServerName(options_.serverNameIndication), records.size(), status);
  if (toServer)
    sendRecordsToServer(std::move(records));
  else
    sendRecordsToClient(std::move(records));
}

void PLMDataParser::deviceClosedTLS() {
  PLMLogDebug("[PLMDataParser] The device ended its TLS (close_notify) toward {}.",
              shownServerName(options_.serverNameIndication));
  tlsStateOptions_ |= kLeftClosedCleanly;
  sendCloseNotify(true);
  sendCloseNotify(false);
}

void PLMDataParser::endResponse() {
  auto keep = shared_from_this();
  // Only a clean close of either side is passed on as one: a server or device that
  // just went away leaves the other side's TLS without its close_notify, as it was.
  if (tlsStateOptions_ & (kRightClosedCleanly | kLeftClosedCleanly)) sendCloseNotify(false);
}

void PLMDataParser::reportTLSError(uint64_t side, int32_t status) {
  if (auto d = delegate()) d->dataParserDidParseWithError(*this, side, status);
}
