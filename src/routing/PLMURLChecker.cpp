#include "routing/PLMURLChecker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMServer.h"
#include "entries/PLMServerProtocolInfo.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "routing/PLMDomainResolving.h"

namespace {

std::atomic<uint64_t> gCheckerCounter{0};

const PLMData& kHTTPHeaderEndingData = *new PLMData{'\r', '\n', '\r', '\n'};

std::string serverLabel(const PLMOutboundConnection& codec) {
  return codec.server() ? codec.server()->tag().value_or("") : "DIRECT";
}

// Why an answer is no HEAD answer, or nullopt when it is one: a status line and
// headers up to the first empty line and nothing behind it, as text. An answer cut
// off before the empty line counts when it is text.
std::optional<const char*> invalidAnswer(const PLMData& payload) {
  auto end = std::search(payload.begin(), payload.end(), kHTTPHeaderEndingData.begin(), kHTTPHeaderEndingData.end());
  if (end != payload.end() && end + kHTTPHeaderEndingData.size() != payload.end()) {
    return "invalid (extra data after header)";
  }
  if (!plm_isValidUTF8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))) {
    return "invalid";
  }
  return std::nullopt;
}

// A lasting copy of a checker's log tag for its relays, which may log after the
// checker is gone.
const char* lastingTag(const std::string& tag) {
  static std::mutex lock;
  static std::set<std::string>& tags = *new std::set<std::string>();
  std::lock_guard guard(lock);
  return tags.insert(tag).first->c_str();
}

}  // namespace

void PLMURLCheckerAnswer::fillResult(PLMURLCheckerResult& result) const {
  result.setRelayAddress(relayAddress);
  result.setHTTPResponse(response);
  result.setConnectingTime(connectingTime);
  result.setConnectedTime(connectedTime);
  result.setWriteTime(writeTime);
  result.setReadTime(readTime);
  result.setFastOpenSucceed(fastOpen);
  result.setTLSVersion(TLSVersion);
  result.setTLSCipher(TLSCipher);
  result.setFailure(failure);
}

const std::shared_ptr<PLMURLChecker>& PLMURLChecker::sharedChecker() {
  // Lives as long as the process: checks may still be in flight at exit.
  static const auto* checker = new std::shared_ptr<PLMURLChecker>(create());
  return *checker;
}

std::shared_ptr<PLMURLChecker> PLMURLChecker::create(PLMURLCheckerOptions options) {
  std::shared_ptr<PLMURLChecker> checker(new PLMURLChecker(std::move(options)));
  checker->checkerQueue_ = PLMOutboundConnection::connectionDelegateQueue();
  if (!checker->checkerQueue_) {
    checker->checkerQueue_ =
        PLMDispatchQueue::serial("com.ambrelio.pellumo.url-checker.connection-delegate-queue", PLMQos::UserInitiated);
  }
  auto& configuration = PLMConfigurationManager::sharedManager();
  checker->HTTPUserAgent_ = configuration.general().serverCheckUserAgent();
  checker->latencyBenchmarkTimeout_ = configuration.general().serverCheckTimeout();
  checker->TCPMaxReceiveBufferEnabled_ = configuration.general().TCPMaxReceiveBufferEnabled();
  return checker;
}

PLMURLChecker::~PLMURLChecker() = default;

PLMRequestLogManager* PLMURLChecker::requestLog() {
  // Only the engine keeps a request log; elsewhere checks leave no record.
  if (!PLMSystemInfo::isPacketTunnelExtensionApp()) return nullptr;
  return &PLMRequestLogManager::sharedManager();
}

void PLMURLChecker::updateCheckerParams() {
  auto self = shared_from_this();
  checkerQueue_->async([self] {
    auto& configuration = PLMConfigurationManager::sharedManager();
    self->HTTPUserAgent_ = configuration.general().serverCheckUserAgent();
    self->latencyBenchmarkTimeout_ = configuration.general().serverCheckTimeout();
    self->TCPMaxReceiveBufferEnabled_ = configuration.general().TCPMaxReceiveBufferEnabled();
  });
}

void PLMURLChecker::setResolver(std::shared_ptr<PLMDomainResolving> resolver) {
  checkerQueue_->sync([&] { resolver_ = std::move(resolver); });
}

PLMDomainResolving& PLMURLChecker::resolver() {
  // Made when a name is first resolved: the engine's resolver is not needed before.
  if (!resolver_) resolver_ = PLMDomainResolving::processDefault();
  return *resolver_;
}

int32_t PLMURLChecker::numberOfActiveChecker() {
  return checkerQueue_->syncValue([this] { return numberOfActiveChecker_; });
}

size_t PLMURLChecker::numberOfQueuedCheckers() {
  return checkerQueue_->syncValue([this] { return queuedChecker_.size(); });
}

int64_t PLMURLChecker::latencyBenchmarkTimeout() {
  return checkerQueue_->syncValue([this] { return latencyBenchmarkTimeout_; });
}

std::set<std::string> PLMURLChecker::fastOpenBlackholes() {
  return checkerQueue_->syncValue([this] { return fastOpenBlackholes_; });
}

std::string PLMURLChecker::describe(const PLMOutboundConnection& codec) {
  return "connection-" + std::to_string(codec.connectionIndex()) + "(" + codec.targetAddress() + ":" +
         std::to_string(codec.targetPort()) + ") through <" + serverLabel(codec) + ">";
}

// ---- starting a check

void PLMURLChecker::checkURL(const std::string& url, std::shared_ptr<const PLMServer> server,
                             CheckCompletion completion) {
  auto self = shared_from_this();
  checkerQueue_->async([self, info = PLMServerCheckerInfo(url, std::move(server), std::move(completion))]() mutable {
    self->startCheck(std::move(info));
  });
}

void PLMURLChecker::startCheck(PLMServerCheckerInfo info) {
  const auto& server = info.server();
  auto url = PLMURL::URLWithString(info.checkerURL());
  if (!url || !url->host() || url->host()->empty()) {
    // Nothing to connect to: reported at once, and it takes no place.
    PLMLogError("[{}] The check URL {} names no host.", logTag(), info.checkerURL());
    if (info.checkCompletionHandler()) info.checkCompletionHandler()(PLMURLCheckerAnswer());
    return;
  }
  if (server && numberOfActiveChecker_ >= kMaximumActiveCheckers) {
    PLMLogDebug("[{}] Queued checker {} for {}", logTag(), info.checkerURL(), server->tag().value_or(""));
    queuedChecker_.push_back(std::move(info));
    return;
  }
  if (server) numberOfActiveChecker_++;

  const std::string mapInfo = "checker-" + std::to_string(++gCheckerCounter);
  const std::string& host = *url->host();
  // A plain-HTTP URL is asked at its own port; another scheme's port is not one that
  // speaks the plain-text probe, which goes to port 80.
  const bool plainHTTP = options_.getRequest || plm_lowercase(url->scheme().value_or("")) == "http";
  const uint16_t port = plainHTTP ? url->port().value_or(kCheckerPort) : kCheckerPort;
  const std::string request = requestText(*url, port);

  auto relay = PLMOutboundRelay::create(weak_from_this(), checkerQueue_, host, port, mapInfo);
  relay->logTag = lastingTag(logTag());
  tcpConnectionPool_[mapInfo] = relay;
  checkCompletionHandlerPool_[mapInfo] = info.checkCompletionHandler();
  auto& codec = relay->codec();
  if (server) codec.setServer(server);
  recordRequest(*relay, url->absoluteString(), userAgent());
  relay->book().cachedWriteBytesM.assign(request.begin(), request.end());
  updateTimeoutTimerForConnection(relay);

  if (server) {
    relay->socket()->updateCustomizedSetting();
    if (TCPMaxReceiveBufferEnabled_) relay->socket()->setTCPMaxReceiveBufferEnabled(true);
    if (options_.fastOpen && server->isFastOpenEnabled() &&
        !fastOpenBlackholes_.contains(server->address().value_or(""))) {
      relay->socket()->setFastOpenEnabled(true);
      relay->socket()->setFastOpenStatus(1);
      relay->socket()->setContainerApp(true);
    }
    const uint64_t protocol = server->protocol();
    if (!PLMServerProtocolInfo::of(server->protocol())) {
      PLMLogError("[{}] The {} cannot be checked: unknown protocol {}.", logTag(), describe(codec), protocol);
      removeConnectionFromPoolForMapInfo(mapInfo, false);
      return;
    }
  }
  chooseRelay(relay);
}

std::string PLMURLChecker::requestText(const PLMURL& url, uint16_t port) const {
  const std::string& host = *url.host();
  std::string hostHeader = PLMIPHelper::isIPv6Address(host) ? "[" + host + "]" : host;
  if (port != kCheckerPort) hostHeader += ":" + std::to_string(port);
  // The path as written: decoding it could put a line break into the request. A
  // fragment never goes on the wire.
  std::string target = url.path().empty() ? "/" : url.path();
  if (options_.getRequest && url.query()) target += "?" + *url.query();
  return std::string(options_.getRequest ? "GET " : "HEAD ") + target + " HTTP/1.1\r\nHost: " + hostHeader +
         "\r\nUser-Agent: " + userAgent() + "\r\nConnection: close\r\n\r\n";
}

void PLMURLChecker::recordRequest(const PLMOutboundRelay& relay, const std::string& url, const std::string& userAgent) {
  auto* log = requestLog();
  if (!log) return;
  const auto& codec = relay.codec();
  const auto& book = relay.book();
  const uint64_t index = codec.connectionIndex();
  log->addTCPRecord(index, book.originalConnectionIndex, book.birthDate, std::nullopt, codec.targetAddress(),
                    codec.targetPort(), codec.targetAddress(), userAgent, false, std::nullopt, 3);
  const std::string policy = codec.server() ? codec.server()->tag().value_or("") : "direct";
  PLMFilter filter;
  filter.setType(kPLMFilterTypeChecker);
  filter.setPolicy(policy);
  PLMValue::Array route{PLMValue(policy)};
  log->updateTCPRecordFilter(index, filter.description(), 0, std::nullopt, false, std::nullopt,
                             PLMArchiver::archivedDataWithRootObject(PLMValue(std::move(route))), std::nullopt);
  log->updateTCPRecordMethodString(index, options_.getRequest ? "GET" : "HEAD", url, std::nullopt, "", "", true);
}

void PLMURLChecker::recordClosedReason(PLMOutboundConnection& codec, const std::optional<std::string>& reason) {
  // The first reason is the check's: what follows it is a consequence.
  if (reason && !reason->empty() && tcpConnectionPool_.count(codec.connectionInfo()))
    failures_.emplace(codec.connectionInfo(), *reason);
  if (auto* log = requestLog()) {
    log->updateTCPRecordClosedReason(codec.connectionIndex(),
                                     PLMOutboundConnection::checkerErrorDescriptionWithClosedReason(reason));
  }
}

// ---- the time-out

void PLMURLChecker::updateTimeoutTimerForConnection(const std::shared_ptr<PLMOutboundRelay>& relay) {
  const int64_t timeout = options_.timeoutMilliseconds.value_or(latencyBenchmarkTimeout_);
  const std::string mapInfo = relay->codec().connectionInfo();
  std::weak_ptr<PLMURLChecker> weakSelf = weak_from_this();
  std::weak_ptr<PLMOutboundRelay> weakRelay = relay;
  auto timer = PLMDispatchTimer::create(checkerQueue_, [weakSelf, weakRelay, mapInfo, timeout] {
    auto self = weakSelf.lock();
    auto relay = weakRelay.lock();
    if (!self || !relay || self->pooled(*relay) != relay) return;
    PLMLogError("[{}] The {} timed out with {} milliseconds. ", self->logTag(), describe(relay->codec()), timeout);
    self->recordClosedReason(relay->codec(), std::string(PLMOutboundConnectionErrorForceTimeout) + " " +
                                                 std::to_string(timeout) + " milliseconds");
    self->removeConnectionFromPoolForMapInfo(mapInfo, true);
  });
  timer->schedule(std::chrono::milliseconds(timeout), PLMDuration::zero(), PLMDuration::zero());
  timer->resume();
  cancelTimeoutTimerForConnection(*relay);
  relay->book().timeoutTimer = timer;
}

void PLMURLChecker::cancelTimeoutTimerForConnection(const PLMOutboundRelay& relay) {
  auto timer = std::exchange(relay.book().timeoutTimer, nullptr);
  if (timer) timer->cancel();
}

// ---- finishing a check

std::shared_ptr<PLMOutboundRelay> PLMURLChecker::pooled(const PLMOutboundRelay& relay) const {
  if (!relay.socket()) return nullptr;
  auto it = tcpConnectionPool_.find(relay.codec().connectionInfo());
  if (it == tcpConnectionPool_.end() || it->second.get() != &relay) return nullptr;
  return it->second;
}

void PLMURLChecker::removeConnectionFromPoolForMapInfo(const std::string& mapInfo, bool shouldDisconnect) {
  auto pooledConnection = tcpConnectionPool_.find(mapInfo);
  auto pooledCompletion = checkCompletionHandlerPool_.find(mapInfo);
  // A check finishes once.
  if (pooledConnection == tcpConnectionPool_.end() || pooledCompletion == checkCompletionHandlerPool_.end()) return;
  auto relay = std::move(pooledConnection->second);
  auto completion = std::move(pooledCompletion->second);
  tcpConnectionPool_.erase(pooledConnection);
  checkCompletionHandlerPool_.erase(pooledCompletion);
  std::string failure;
  if (auto recorded = failures_.find(mapInfo); recorded != failures_.end()) {
    failure = std::move(recorded->second);
    failures_.erase(recorded);
  }
  cancelTimeoutTimerForConnection(*relay);

  auto& codec = relay->codec();
  auto& book = relay->book();
  const uint64_t index = codec.connectionIndex();
  if (auto* log = requestLog()) {
    log->updateTCPRecordEnded(index, book.receivedBytes, book.connectedTimestamp > 0 ? book.sentBytes : 0,
                              static_cast<int64_t>(std::time(nullptr)));
  }
  // With fast open the request rides the handshake and may be written before it ends.
  double writeTime = book.firstSentPayloadTimestamp;
  if (!book.fastOpenSuccess && writeTime > 0 && writeTime < book.connectedTimestamp) {
    writeTime = book.connectedTimestamp;
  }
  const auto& server = codec.server();
  if (options_.fastOpen && server && server->isFastOpenEnabled() && book.connectingTimestamp != 0 &&
      book.connectedTimestamp == 0) {
    // A connect that never completed: fast open may be what a middlebox drops.
    fastOpenBlackholes_.insert(server->address().value_or(""));
  }

  PLMURLCheckerAnswer answer;
  answer.fastOpen = book.fastOpenSuccess;
  answer.relayAddress = book.relayAddress;
  answer.TLSVersion = codec.TLSNegotiatedVersion();
  answer.TLSCipher = codec.TLSNegotiatedCipher();
  answer.connectingTime = book.connectingTimestamp;
  answer.connectedTime = book.connectedTimestamp;
  const PLMData& payload = book.firstReceivedPayload;
  if (!payload.empty()) {
    auto problem = options_.answerComplete ? std::nullopt : invalidAnswer(payload);
    if (problem) {
      PLMLogError("[{}] The {} received {} response for HEAD request.", logTag(), describe(codec), *problem);
      if (failure.empty()) failure = std::string("the answer is ") + *problem;
    } else {
      answer.writeTime = writeTime;
      answer.readTime = book.firstReceivedPayloadTimestamp;
      if (options_.reportsAnswer) {
        if (!options_.answerComplete) answer.response = std::string(payload.begin(), payload.end());
        answer.payload = payload;
      }
      if (auto* log = requestLog()) log->updateTCPRecordFirstPayloadWriteTime(index, writeTime, answer.readTime);
    }
  }
  if (!answer.answered() && failure.empty())
    failure = book.connectedTimestamp > 0 ? "no answer came" : "the connection was not made";
  if (!answer.answered()) answer.failure = failure;
  if (completion) completion(answer);

  relay->close(false);
  PLMLogDebug("[{}] Removed {}.", logTag(), describe(codec));
  if (codec.server() && numberOfActiveChecker_ > 0) numberOfActiveChecker_--;
  if (!queuedChecker_.empty() && numberOfActiveChecker_ < kMaximumActiveCheckers) {
    PLMServerCheckerInfo next = std::move(queuedChecker_.front());
    queuedChecker_.pop_front();
    PLMLogDebug("[{}] Fetch queued checker {} for {}.", logTag(), next.checkerURL(),
                next.server() ? next.server()->tag().value_or("") : "");
    startCheck(std::move(next));
  }
}

void PLMURLChecker::shutdownAllCheckers(std::optional<std::string> closedReason, std::function<void()> done) {
  auto self = shared_from_this();
  checkerQueue_->async([self, closedReason = std::move(closedReason), done = std::move(done)] {
    // The waiting ones first, so no running check's end starts one of them.
    auto waiting = std::exchange(self->queuedChecker_, {});
    for (auto& info : waiting) {
      PLMLogDebug("[{}] Shutdown queued checker {} for {}", self->logTag(), info.checkerURL(),
                  info.server() ? info.server()->tag().value_or("") : "");
      PLMURLCheckerAnswer answer;
      if (info.server()) answer.relayAddress = info.server()->address();
      if (info.checkCompletionHandler()) info.checkCompletionHandler()(answer);
    }
    std::vector<std::string> running;
    for (const auto& [mapInfo, connection] : self->tcpConnectionPool_) running.push_back(mapInfo);
    for (const auto& mapInfo : running) {
      PLMLogDebug("[{}] Shutdown active checker {}", self->logTag(), mapInfo);
      if (closedReason) {
        if (auto it = self->tcpConnectionPool_.find(mapInfo); it != self->tcpConnectionPool_.end())
          self->recordClosedReason(it->second->codec(), closedReason);
      }
      self->removeConnectionFromPoolForMapInfo(mapInfo, true);
    }
    if (done) done();
  });
}

void PLMURLChecker::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  auto self = shared_from_this();
  checkerQueue_->async([self, completion = std::move(completion)] {
    std::map<uint64_t, std::shared_ptr<PLMRequestInfo>> requests;
    for (const auto& [mapInfo, relay] : self->tcpConnectionPool_) {
      const auto* codec = &relay->codec();
      const auto& book = relay->book();
      auto info = PLMRequestInfo::initWithType(1);
      info->index = static_cast<int64_t>(codec->connectionIndex());
      info->originalIndex = static_cast<int64_t>(book.originalConnectionIndex);
      info->receivedBytes = static_cast<int64_t>(book.receivedBytes);
      info->sentBytes = book.connectedTimestamp > 0 ? static_cast<int64_t>(book.sentBytes) : 0;
      info->mitmEnabled = book.MitMSession;
      info->mitmErrorCode = book.MitMErrorCode;
      info->mitmPattern = book.MitMPatten;
      info->applicationType = 3;
      info->boundAddress = book.boundAddress;
      info->boundInterface = book.boundInterface;
      if (codec->TLSNegotiatedVersion()) {
        info->TLSInfo = *codec->TLSNegotiatedVersion() + " " + codec->TLSNegotiatedCipher().value_or("");
      }
      requests[codec->connectionIndex()] = info;
    }
    completion(true, std::move(requests));
  });
}
