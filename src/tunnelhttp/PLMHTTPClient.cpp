// The client's core: starting requests, the reuse pool, the time-out, writing, the
// path's news, retries and the request's bytes.
#include "tunnelhttp/PLMHTTPClient.h"

#include <algorithm>
#include <chrono>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "tunnelhttp/PLMHTTPResponseState.h"

namespace {

bool shouldDumpHTTPContent() {
  return PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
}

}  // namespace

// ---- creation

const std::shared_ptr<PLMHTTPClient>& PLMHTTPClient::defaultClient() {
  // Lives as long as the process: exchanges may still run at exit.
  static const auto* client = new std::shared_ptr<PLMHTTPClient>(create());
  return *client;
}

std::shared_ptr<PLMHTTPClient> PLMHTTPClient::create() {
  return std::shared_ptr<PLMHTTPClient>(new PLMHTTPClient());
}

PLMHTTPClient::PLMHTTPClient()
    : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.http-client-queue", PLMQos::UserInitiated)),
      dumpEnabled_(shouldDumpHTTPContent()) {}

PLMHTTPClient::~PLMHTTPClient() = default;

void PLMHTTPClient::updateOutboundPath(std::shared_ptr<PLMTCPPath> path) {
  queue_->sync([&] { path_ = path; });
  if (path) path->setDelegateForLocalSource(kLocalSourceHTTPClient, weak_from_this(), queue_);
}

void PLMHTTPClient::updateHTTPAnalyzerState(int64_t level) {
  std::weak_ptr<PLMHTTPClient> weak = weak_from_this();
  queue_->async([weak, level] {
    if (auto self = weak.lock()) self->dumpEnabled_ = level != 0;
  });
}

void PLMHTTPClient::setCookies(PLMHTTPClientCookies cookies) {
  queue_->sync([&] { cookies_ = std::move(cookies); });
}

size_t PLMHTTPClient::activeSessionCount() {
  return queue_->syncValue([this] { return httpSessionPool_.size(); });
}

size_t PLMHTTPClient::reuseSessionCount() {
  return queue_->syncValue([this] { return httpSessionIdleForReusePool_.size(); });
}

// ---- starting

std::string PLMHTTPClient::startRequest(PLMHTTPClientRequest request, PLMHTTPSessionCompletion completion) {
  auto session = std::make_shared<PLMHTTPSession>(std::move(request), std::move(completion));
  std::string identifier = session->taskIdentifier;
  startRequestForHTTPSession(std::move(session));
  return identifier;
}

void PLMHTTPClient::startRequestForHTTPSession(SessionPtr session, bool ignoreTimeout) {
  auto self = shared_from_this();
  queue_->async([self, session = std::move(session), ignoreTimeout] { self->start(session, ignoreTimeout); });
}

void PLMHTTPClient::start(SessionPtr session, bool ignoreTimeout) {
  if (session->host.empty()) {
    // No host, or a URL that does not parse (a port past 65535 included).
    session->state = PLMHTTPSession::kStateFinished;
    finishWithCompletion(*session, std::nullopt, std::nullopt, "Invalid host");
    return;
  }
  if (session->redirectionCount == 0) PLMLogDebug("[{}] * <{}> created.", kLogTag, session->taskIdentifier);
  session->skipCertVerify = session->request.skipCertVerify;

  // A parked connection to the same place, checked the same way, unless a policy is named.
  SessionPtr parked;
  if (!session->request.policy) {
    for (auto it = httpSessionIdleForReusePool_.begin(); it != httpSessionIdleForReusePool_.end(); ++it) {
      const auto& candidate = *it->second;
      if (candidate.host == session->host && candidate.port == session->port && candidate.overTLS == session->overTLS &&
          candidate.skipCertVerify == session->skipCertVerify) {
        parked = it->second;
        httpSessionIdleForReusePool_.erase(it);
        break;
      }
    }
  }
  if (parked) {
    PLMLogDebug("[{}] * <{}> reuse connection <{}>.", kLogTag, session->taskIdentifier, parked->connectionIdentifier);
    updateReuseSession(*parked, *session);
    session = parked;
  } else {
    session->connectionIdentifier = "http-connection-" + std::to_string(++connectionIndex_);
    // The handle is drawn here so the session is in the table under it before the
    // path can give news of it.
    session->flow = PLMFlowId::next();
    PLMLogDebug("[{}] * <{}> new connection <{}>.", kLogTag, session->taskIdentifier, session->connectionIdentifier);
  }
  if (httpSessionPool_.count(session->flow)) {
    PLMLogError("[{}] Duplicated connection <{}>.", kLogTag, session->connectionIdentifier);
    session->state = PLMHTTPSession::kStateFinished;
    finishWithCompletion(*session, std::nullopt, std::nullopt, "duplicated session");
    return;
  }
  session->delegate = this;
  httpSessionPool_[session->flow] = session;
  if (!path_) {
    fail(session, "no outbound path", false);
    return;
  }
  if (!parked) {
    session->flow = path_->addOutboundConnectionForHTTPClient(
        std::nullopt, PLMFlowRef(session->connectionIdentifier, session->flow, {}), session->host, session->port,
        std::nullopt, session->request.policy);
  }
  // The shared setting as it is now: the application may have changed the level.
  session->dumpEnabled = shouldDumpHTTPContent();
  auto pieces = constructDataForHTTPSession(*session);
  session->pendingHTTPRequestData.assign(std::make_move_iterator(pieces.begin()),
                                         std::make_move_iterator(pieces.end()));
  sealNextPiece(*session);
  if (parked) path_->readData(session->flow);
  if (!ignoreTimeout) armTimeout(session);
  checkAndDiscardReuseSessions();
}

void PLMHTTPClient::sealNextPiece(PLMHTTPSession& session) {
  if (session.pendingHTTPRequestData.empty()) return;
  PLMData piece = std::move(session.pendingHTTPRequestData.front());
  session.pendingHTTPRequestData.pop_front();
  session.sealData(std::move(piece));
}

void PLMHTTPClient::updateReuseSession(PLMHTTPSession& parked, PLMHTTPSession& next) {
  parked.state = next.state;
  parked.taskIdentifier = next.taskIdentifier;
  parked.handlerAlreadyCalled = next.handlerAlreadyCalled;
  parked.redirectionCount = next.redirectionCount;
  parked.retryCount = next.retryCount;
  parked.httpSessionCompletionHandler = std::move(next.httpSessionCompletionHandler);
  parked.request = std::move(next.request);
  parked.skipCertVerify = next.skipCertVerify;
  parked.reuseCount++;
  parked.dumpIndex = -1;
  parked.dumpFinishedReponseHeader = false;
  parked.resetResponse();
}

// ---- the time-out

void PLMHTTPClient::armTimeout(const SessionPtr& session) {
  const int64_t seconds = session->request.timeoutSeconds.value_or(kDefaultTimeoutSeconds);
  std::weak_ptr<PLMHTTPClient> weak = weak_from_this();
  const std::string task = session->taskIdentifier;
  auto timer = PLMDispatchTimer::create(queue_, [weak, task] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& [flow, active] : self->httpSessionPool_) {
      if (active->taskIdentifier == task) return self->forceTimeoutRequestForHTTPSession(flow);
    }
  });
  timer->schedule(std::chrono::seconds(std::max<int64_t>(seconds, 0)), PLMDuration::zero(), PLMDuration::zero());
  timer->resume();
  cancelTimeout(*session);
  session->timeoutTimer = std::move(timer);
}

void PLMHTTPClient::cancelTimeout(PLMHTTPSession& session) {
  if (auto timer = std::exchange(session.timeoutTimer, nullptr)) timer->cancel();
}

void PLMHTTPClient::forceTimeoutRequestForHTTPSession(PLMFlowId flow) {
  auto session = active(flow);
  if (!session) return;
  PLMLogDebug("[{}] * <{}> closed. The metrics: raw response {}, plain response {}.", kLogTag, session->taskIdentifier,
              session->rawResponseLength, session->plainResponseLength);
  fail(session, "timeout");
}

// ---- ending

PLMHTTPClient::SessionPtr PLMHTTPClient::active(PLMFlowId flow) const {
  auto it = httpSessionPool_.find(flow);
  return it == httpSessionPool_.end() ? nullptr : it->second;
}

void PLMHTTPClient::close(PLMFlowId flow) {
  if (path_) path_->close(flow);
}

void PLMHTTPClient::finishWithCompletion(PLMHTTPSession& session, std::optional<std::vector<PLMData>> body,
                                         std::optional<PLMHTTPClientResponse> response,
                                         std::optional<std::string> error) {
  session.state = PLMHTTPSession::kStateFinished;
  if (session.handlerAlreadyCalled) return;
  session.handlerAlreadyCalled = true;
  PLMLogDebug("[{}] * <{}> closed.", kLogTag, session.taskIdentifier);
  if (auto completion = std::move(session.httpSessionCompletionHandler)) {
    session.httpSessionCompletionHandler = nullptr;
    completion(std::move(body), std::move(response), session.taskIdentifier, std::move(error));
  }
}

void PLMHTTPClient::fail(const SessionPtr& session, const std::string& error, bool closeConnection) {
  cancelTimeout(*session);
  httpSessionPool_.erase(session->flow);
  if (closeConnection) close(session->flow);
  finishWithCompletion(*session, std::nullopt, std::nullopt, error);
}

// ---- the reuse pool

void PLMHTTPClient::moveHTTPSessionToReusePool(const SessionPtr& session) {
  cancelTimeout(*session);
  httpSessionPool_.erase(session->flow);
  if (session->reuseCount >= kMaxReuseCount || session->request.policy) {
    close(session->flow);
    return;
  }
  if (httpSessionIdleForReusePool_.size() >= kReusePoolLimit) discardLessUsefulReuseSession();
  session->state = PLMHTTPSession::kStateFinished;
  session->handlerAlreadyCalled = true;
  session->redirectionCount = 0;
  session->retryCount = 0;
  session->dumpIndex = -1;
  session->dumpFinishedReponseHeader = false;
  session->httpSessionCompletionHandler = nullptr;
  session->request = PLMHTTPClientRequest();
  session->pendingHTTPRequestData.clear();
  session->taskIdentifier.clear();
  session->activeTimeInterval = PLMHTTPSession::currentTimestamp();
  session->rawResponseLength = 0;
  session->plainResponseLength = 0;
  // skipCertVerify stays: it tells how the parked connection's certificate was checked.
  session->resetResponse();
  httpSessionIdleForReusePool_[session->flow] = session;
}

void PLMHTTPClient::checkAndDiscardReuseSessions() {
  auto self = shared_from_this();
  auto work = [self] {
    const double now = PLMHTTPSession::currentTimestamp();
    for (auto it = self->httpSessionIdleForReusePool_.begin(); it != self->httpSessionIdleForReusePool_.end();) {
      if (now - it->second->activeTimeInterval > kReuseIdleLimit) {
        self->close(it->second->flow);
        it = self->httpSessionIdleForReusePool_.erase(it);
      } else {
        ++it;
      }
    }
  };
  queue_->isCurrent() ? work() : queue_->async(work);
}

void PLMHTTPClient::discardReuseSessions() {
  auto self = shared_from_this();
  auto work = [self] {
    for (const auto& entry : self->httpSessionIdleForReusePool_) self->close(entry.second->flow);
    self->httpSessionIdleForReusePool_.clear();
  };
  queue_->isCurrent() ? work() : queue_->async(work);
}

void PLMHTTPClient::discardLessUsefulReuseSession() {
  auto self = shared_from_this();
  auto work = [self] {
    auto& pool = self->httpSessionIdleForReusePool_;
    auto oldest = std::min_element(pool.begin(), pool.end(), [](const auto& a, const auto& b) {
      return a.second->activeTimeInterval < b.second->activeTimeInterval;
    });
    if (oldest == pool.end()) return;
    self->close(oldest->second->flow);
    pool.erase(oldest);
  };
  queue_->isCurrent() ? work() : queue_->async(work);
}

// ---- retries and redirects

PLMHTTPClient::SessionPtr PLMHTTPClient::retryHTTPSessionForSession(const PLMHTTPSession& old) {
  auto session = std::make_shared<PLMHTTPSession>(old.request, old.httpSessionCompletionHandler);
  session->taskIdentifier = old.taskIdentifier;
  session->redirectionCount = old.redirectionCount;
  session->retryCount = old.retryCount + 1;
  session->skipCertVerify = old.skipCertVerify;
  return session;
}

PLMHTTPClient::SessionPtr PLMHTTPClient::redirectHTTPSessionForSession(const PLMHTTPSession& old, const PLMURL& url,
                                                                       int64_t status) {
  PLMHTTPClientRequest request = old.request;
  const auto previous = PLMURL::URLWithString(request.URLString);
  request.URLString = url.absoluteString();
  request.headerFields.remove("Host");
  // Credentials meant for one host are not handed to another.
  if (!previous || !previous->host() || !url.host() || !plm_equalsIgnoringCase(*previous->host(), *url.host())) {
    request.headerFields.remove("Authorization");
  }
  if (status == 301 || status == 302 || status == 303) {
    request.HTTPMethod = "GET";
    request.HTTPBody.reset();
    request.headerFields.remove("Content-Length");
    request.headerFields.remove("Content-Type");
  }
  auto session = std::make_shared<PLMHTTPSession>(std::move(request), old.httpSessionCompletionHandler);
  session->redirectionCount = old.redirectionCount + 1;
  session->retryCount = old.retryCount;
  session->skipCertVerify = old.skipCertVerify;
  session->taskIdentifier = old.taskIdentifier;
  return session;
}

bool PLMHTTPClient::isIdempotentMethod(std::string_view method) {
  // RFC 9110 section 9.2.2.
  for (const char* m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"}) {
    if (plm_equalsIgnoringCase(method, m)) return true;
  }
  return false;
}

// ---- the path's news

void PLMHTTPClient::outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                              const std::optional<PLMError>& error) {
  auto session = active(tunnelMapInfo.id);
  if (!session) return;
  fail(session, error ? error->message : "connection failed", false);
}

void PLMHTTPClient::outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                              const std::optional<PLMError>& error) {
  if (httpSessionIdleForReusePool_.erase(tunnelMapInfo.id)) return;  // a parked connection went
  auto session = active(tunnelMapInfo.id);
  if (!session) return;
  if (error) {
    fail(session, error->message, false);
    return;
  }
  // A body framed by the connection's end is whole now.
  if (session->response && session->response->awaitsClose()) {
    handleConnectionEnd(session);
    return;
  }
  cancelTimeout(*session);
  httpSessionPool_.erase(tunnelMapInfo.id);
  if (session->handlerAlreadyCalled) return;
  // The peer closed before answering. Sending again is safe only when nothing of an
  // answer came and the request cannot do harm twice, or the connection was a parked
  // one the peer had given up on.
  const bool retriable =
      !session->responseStarted && (isIdempotentMethod(session->request.method()) || session->reuseCount > 0);
  if (retriable && session->retryCount < kMaxRetries) {
    auto retry = retryHTTPSessionForSession(*session);
    session->handlerAlreadyCalled = true;  // the retry carries the completion
    start(retry, false);
    return;
  }
  finishWithCompletion(*session, std::nullopt, std::nullopt,
                       retriable ? "Retry too many times" : "connection closed before the response was complete");
}

void PLMHTTPClient::outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo) {
  auto session = active(tunnelMapInfo.id);
  if (!session) {
    close(tunnelMapInfo.id);
    return;
  }
  if (session->isReadyToSendHTTPRequest()) sealNextPiece(*session);
}

void PLMHTTPClient::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const PLMFlowRef& tunnelMapInfo) {
  auto session = active(tunnelMapInfo.id);
  if (!session) {
    close(tunnelMapInfo.id);
    return;
  }
  session->unsealData(std::move(data));
}

void PLMHTTPClient::outboundPathDidReplyPlainRewriteData(PLMOutboundPath& path, PLMData data,
                                                         const PLMFlowRef& tunnelMapInfo) {
  // A reject or a rewrite answered in place of the destination: the bytes are the answer.
  outboundPathDidReadData(path, std::move(data), tunnelMapInfo);
}

void PLMHTTPClient::outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>& error) {
  auto sessions = std::exchange(httpSessionPool_, {});
  for (const auto& [flow, session] : sessions) {
    cancelTimeout(*session);
    finishWithCompletion(*session, std::nullopt, std::nullopt, error ? error->message : "connection closed");
  }
  httpSessionIdleForReusePool_.clear();
}

// ---- the session's news

void PLMHTTPClient::httpSessionDidSealedData(PLMHTTPSession& session, PLMData data) {
  if (!path_ || !active(session.flow)) return;
  path_->writeData(session.flow, std::move(data));
}

void PLMHTTPClient::httpSessionDidSealWithError(PLMHTTPSession& session, const std::string& error) {
  if (auto pooled = active(session.flow)) fail(pooled, error);
}

void PLMHTTPClient::httpSessionDidUnsealWithError(PLMHTTPSession& session, const std::string& error) {
  if (auto pooled = active(session.flow)) fail(pooled, error);
}

void PLMHTTPClient::httpSessionDidUnsealedData(PLMHTTPSession& session, std::optional<PLMData> data) {
  if (auto pooled = active(session.flow)) handleResponseBytes(pooled, std::move(data));
}

// ---- the request's bytes

std::string PLMHTTPClient::requestTarget(const PLMURL& url) {
  std::string target = url.path().empty() ? "/" : url.path();
  if (url.query()) target += "?" + *url.query();
  return target;
}

std::vector<PLMData> PLMHTTPClient::requestPieces(const PLMHTTPClientRequest& request,
                                                  const std::optional<std::string>& cookieHeader) {
  const auto url = PLMURL::URLWithString(request.URLString);
  const auto& headers = request.headerFields;
  uint64_t bodyLength = 0;
  if (request.HTTPBody) {
    for (const auto& block : *request.HTTPBody) bodyLength += block.size();
  }
  const std::string method = request.method();
  std::string head = method + " " + (url ? requestTarget(*url) : std::string("/")) + " HTTP/1.1\r\n";
  if (auto host = headers.value("Host")) {
    head += "Host: " + *host + "\r\n";
  } else if (url && url->host()) {
    const bool v6 = url->host()->find(':') != std::string::npos;
    head += "Host: " + (v6 ? "[" + *url->host() + "]" : *url->host()) +
            (url->port() ? ":" + std::to_string(*url->port()) : "") + "\r\n";
  }
  head += "Accept: " + headers.value("Accept").value_or("*/*") + "\r\n";
  if (auto origin = headers.value("Origin")) head += "Origin: " + *origin + "\r\n";
  head += "Accept-Language: " + headers.value("Accept-Language").value_or("en-us") + "\r\n";
  if (auto type = headers.value("Content-Type")) {
    head += "Content-Type: " + *type + "\r\n";
  } else if (bodyLength > 0) {
    head += "Content-Type: application/x-www-form-urlencoded\r\n";
  }
  // The length sent is always the body's own: a script's figure that differs would
  // frame the request wrongly.
  if (bodyLength > 0 || headers.value("Content-Length") || plm_equalsIgnoringCase(method, "POST") ||
      plm_equalsIgnoringCase(method, "PUT")) {
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  }
  if (auto cookie = headers.value("Cookie")) {
    head += "Cookie: " + *cookie + "\r\n";
  } else if (cookieHeader) {
    head += "Cookie: " + *cookieHeader + "\r\n";
  }
  const std::string agent = headers.value("User-Agent").value_or(PLMSystemInfo::HTTPUserAgent());
  if (!agent.empty()) head += "User-Agent: " + agent + "\r\n";
  static const char* kWritten[] = {"Host",         "Accept",          "Origin",     "Accept-Language",
                                   "Content-Type", "Content-Length",  "Cookie",     "User-Agent",
                                   "Referer",      "Accept-Encoding", "Connection", "Transfer-Encoding"};
  for (const auto& field : headers.fields()) {
    const std::string& name = field.first;
    const bool written = std::any_of(std::begin(kWritten), std::end(kWritten),
                                     [&](const char* known) { return plm_equalsIgnoringCase(name, known); });
    if (!written) head += name + ": " + field.second + "\r\n";
  }
  if (auto referer = headers.value("Referer")) head += "Referer: " + *referer + "\r\n";
  head += "Accept-Encoding: " + headers.value("Accept-Encoding").value_or("gzip, deflate") + "\r\n";
  head += "Connection: " + headers.value("Connection").value_or("keep-alive") + "\r\n\r\n";

  std::vector<PLMData> pieces{plm_data(head)};
  if (request.HTTPBody) {
    for (const auto& block : *request.HTTPBody) {
      if (!block.empty()) pieces.push_back(block);
    }
  }
  return pieces;
}

std::vector<PLMData> PLMHTTPClient::constructDataForHTTPSession(PLMHTTPSession& session) {
  const auto url = PLMURL::URLWithString(session.request.URLString);
  std::optional<std::string> cookies;
  if (url && cookies_.headerForURL && !session.request.headerFields.value("Cookie")) {
    cookies = cookies_.headerForURL(session.request.URLString);
  }
  auto pieces = requestPieces(session.request, cookies);
  auto& log = PLMRequestLogManager::sharedManager();
  std::optional<std::string> directory;
  if (session.dumpEnabled) {
    session.dumpIndex = int64_t(PLMRequestLogManager::fetchHTTPRecordIndex());
    directory = log.addHTTPRecord(uint64_t(session.dumpIndex), session.request.URLString, PLMDate::now());
  }
  if (path_ && url) {
    path_->handleRewrite(nullptr, nullptr, session.request.URLString, url->path(), url->scheme().value_or(""),
                         session.request.method(), directory, session.flow, std::nullopt,
                         session.request.engineIdentifier);
  }
  if (session.dumpIndex >= 0) {
    log.updateHTTPRecordRequestHeaders(uint64_t(session.dumpIndex), pieces.front());
    for (size_t i = 1; i < pieces.size(); i++) log.updateHTTPRecordRequestBody(uint64_t(session.dumpIndex), pieces[i]);
  }
  return pieces;
}
