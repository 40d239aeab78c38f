#include "tunnel/api/PLMHTTPBackendManager.h"

#include <algorithm>
#include <ctime>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRegularExpression.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "interception/PLMCertificateManager.h"
#include "interception/PLMDataParser.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSVirtualMachine.h"
#include "tunnel/PLMHTTPInfo.h"
#include "tunnel/api/PLMHTTPBackendConnection.h"
#include "tunnel/api/PLMHTTPBackendResponse.h"
#include "tunnel/api/PLMHTTPBackendScriptRun.h"

namespace {

constexpr double kFirstReadTimeout = 1;
constexpr size_t kFirstReadLength = 4096;
constexpr double kReadTimeout = 3;
constexpr size_t kReadLength = 8192;
constexpr double kWriteTimeout = 3;
constexpr int64_t kTagRead = 1;
constexpr int64_t kTagWrite = 2;
constexpr size_t kTLSWritePiece = 32768;
constexpr int32_t kConnectionTypeBackend = 2;

bool switchedOn() {
  return PLMUserDefaults::group()->boolForKey(kPLMHTTPBackendIsOn);
}

}  // namespace

const std::shared_ptr<PLMHTTPBackendManager>& PLMHTTPBackendManager::sharedManager() {
  static const auto* manager = new std::shared_ptr<PLMHTTPBackendManager>(create());
  return *manager;
}

std::shared_ptr<PLMHTTPBackendManager> PLMHTTPBackendManager::create() {
  auto manager = std::make_shared<PLMHTTPBackendManager>();
  manager->loadBackends();
  return manager;
}

PLMHTTPBackendManager::PLMHTTPBackendManager()
    : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.http-backend-queue", PLMQos::UserInitiated)) {}

PLMHTTPBackendManager::~PLMHTTPBackendManager() = default;

void PLMHTTPBackendManager::loadBackends() {
  httpBackends_.clear();
  if (auto backends = PLMConfigurationManager::sharedManager().entries().backends())
    for (const auto& backend : *backends)
      if (backend->enabled()) httpBackends_.push_back(backend);
  PLMLogInfo("[PLMHTTPBackendManager] Loaded {} active backends.", httpBackends_.size());
}

bool PLMHTTPBackendManager::startBackend() {
  if (!switchedOn()) return false;
  const uint16_t port = PLMSystemInfo::miniHTTPBackendPort();
  const std::string address = PLMSystemInfo::miniHTTPBackendAddress();
  auto self = shared_from_this();
  return queue_->syncValue([&] {
    listenSocket_ = std::make_shared<PLMHTTPBackendConnection>(self, queue_, queue_);
    PLMError error;
    // Every interface, loopback included, for "0.0.0.0": Linux refuses a second
    // listener on the loopback address of a port the wildcard one holds.
    const bool listening = address == "0.0.0.0" ? listenSocket_->acceptOnPort(port, &error)
                                                : listenSocket_->acceptOnInterface(address, port, &error);
    if (!listening) {
      PLMLogError("[PLMHTTPBackendManager] Starting backend with error {}", error.message);
      listenSocket_->synchronouslySetDelegate({});
      listenSocket_->disconnect();
      listenSocket_.reset();
      return false;
    }
    PLMLogInfo("[PLMHTTPBackendManager] Backend started on {}:{}.", address, port);
    return true;
  });
}

void PLMHTTPBackendManager::stopBackend() {
  auto self = shared_from_this();
  queue_->async([self] {
    std::vector<std::shared_ptr<PLMHTTPBackendConnection>> all(self->connectionPool_.begin(),
                                                               self->connectionPool_.end());
    all.insert(all.end(), self->activeConnectionPool_.begin(), self->activeConnectionPool_.end());
    all.push_back(self->listenSocket_);
    self->connectionPool_.clear();
    self->activeConnectionPool_.clear();
    self->listenSocket_.reset();
    for (const auto& socket : all) {
      if (!socket) continue;
      socket->synchronouslySetDelegate({});
      socket->disconnect();
    }
  });
}

void PLMHTTPBackendManager::endConnectionsForStop(const std::string& reason, std::function<void()> done) {
  auto self = shared_from_this();
  queue_->async([self, reason, done = std::move(done)] {
    if (self->listenSocket_) {
      self->listenSocket_->synchronouslySetDelegate({});
      self->listenSocket_->disconnect();
      self->listenSocket_.reset();
    }
    std::vector<Connection> all(self->connectionPool_.begin(), self->connectionPool_.end());
    all.insert(all.end(), self->activeConnectionPool_.begin(), self->activeConnectionPool_.end());
    auto& log = PLMRequestLogManager::sharedManager();
    const int64_t now = int64_t(time(nullptr));
    for (const auto& connection : all) {
      connection->endedByStop = true;
      log.updateTCPRecordClosedReason(connection->index, reason);
      log.updateTCPRecordWithDestroyDate(connection->index, now);
      connection->disconnect();
    }
    if (done) done();
  });
}

void PLMHTTPBackendManager::reloadBackendsWithCompletionHandler(std::function<void(bool)> completion) {
  std::weak_ptr<PLMHTTPBackendManager> weak = shared_from_this();
  queue_->async([weak, completion] {
    // Connections already matched keep their entry.
    if (auto self = weak.lock()) self->loadBackends();
    if (completion) completion(true);
  });
}

uint16_t PLMHTTPBackendManager::listeningPort() {
  return queue_->syncValue([&]() -> uint16_t { return listenSocket_ ? listenSocket_->localPort() : 0; });
}

std::shared_ptr<const PLMHTTPBackend> PLMHTTPBackendManager::backendForHost(const std::string& host,
                                                                            const std::string& path) const {
  for (const auto& backend : httpBackends_) {
    if (!backend->enabled()) continue;
    auto pattern = PLMRegularExpression::compile(backend->pathRegexString().value_or(""));
    // A pattern that does not compile ends the walk: later entries never answer past it.
    if (!pattern) return nullptr;
    if (backend->host() && !backend->host()->empty() && *backend->host() != host) continue;
    if (!pattern->search(path)) continue;
    return backend->javascript().value_or("").size() >= PLMHTTPBackendScriptRun::kMinimumScriptLength ? backend
                                                                                                      : nullptr;
  }
  return nullptr;
}

// ---- connections

PLMDispatchQueuePtr PLMHTTPBackendManager::newSocketQueueForConnectionFromAddress(const PLMData&,
                                                                                  const PLMStreamSocketPtr&) {
  return queue_;
}

void PLMHTTPBackendManager::socketDidAcceptNewSocket(const PLMStreamSocketPtr&, const PLMStreamSocketPtr& child) {
  auto connection = std::dynamic_pointer_cast<PLMHTTPBackendConnection>(child);
  if (!connection) return;
  if (!switchedOn() || connection->connectedHost().empty() || connection->connectedPort() == 0 ||
      connectionPool_.size() >= kMaximumWaiting) {
    connection->synchronouslySetDelegate({});
    connection->disconnect();
    return;
  }
  connection->recording = PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
  connection->index = PLMTCPConnection::fetchIndex();
  connection->birthDate = int64_t(time(nullptr));
  connectionPool_.push_back(connection);
  auto& log = PLMRequestLogManager::sharedManager();
  const std::string local = connection->localHost();
  log.addTCPRecord(connection->index, connection->index, connection->birthDate, std::nullopt, local,
                   connection->localPort(), std::nullopt, std::nullopt, false, std::nullopt, kConnectionTypeBackend);
  log.updateTCPRecordReceived(connection->index, 0, 0);
  log.updateTCPRecordConnectingTime(connection->index, PLMHTTPBackendConnection::currentTimestamp(), local, local,
                                    connection->localPort());
  promote();
}

void PLMHTTPBackendManager::promote() {
  while (activeConnectionPool_.size() < kMaximumActive && !connectionPool_.empty()) {
    auto next = connectionPool_.front();
    connectionPool_.pop_front();
    activeConnectionPool_.push_back(next);
    next->readDataWithTimeout(kFirstReadTimeout, std::make_shared<PLMData>(), 0, kFirstReadLength, kTagRead);
  }
}

void PLMHTTPBackendManager::readOn(const Connection& connection) {
  connection->readDataWithTimeout(kReadTimeout, std::make_shared<PLMData>(), 0, kReadLength, kTagRead);
}

void PLMHTTPBackendManager::close(const Connection& connection) {
  connection->disconnect();
}

void PLMHTTPBackendManager::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double, int64_t) {
  auto connection = std::dynamic_pointer_cast<PLMHTTPBackendConnection>(sock);
  if (!connection) return;
  if (data.empty()) return close(connection);
  if (connection->kind == PLMHTTPBackendConnection::Kind::Undecided) {
    bool hello = false;
    auto name = PLMHTTPInfo::serverNameIndicationInClientHello(data, &hello);
    if (hello) {
      if (!name || name->empty()) {
        PLMLogError("[PLMHTTPBackendManager] Invalid request, the SSL client hello has no valid SNI.");
        return close(connection);
      }
      connection->serverName = *name;
      connection->kind = PLMHTTPBackendConnection::Kind::TLS;
    } else {
      connection->kind = PLMHTTPBackendConnection::Kind::Plain;
    }
  }
  if (connection->kind == PLMHTTPBackendConnection::Kind::Plain) return handlePlainRequest(connection, data);
  readTLS(connection, data);
}

void PLMHTTPBackendManager::readTLS(const Connection& connection, const PLMData& data) {
  const std::string& name = connection->serverName;
  auto handshakeStep = [&]() {
    PLMData records;
    const int32_t status = connection->tls->handshake(records);
    if (!records.empty()) connection->writeData(std::move(records), kWriteTimeout, kTagWrite);
    if (status != 0 && status != PLMSSLWouldBlock) {
      PLMLogError("[PLMHTTPBackendManager] SSL handshake failed for {} with error.", name);
      return close(connection);
    }
    // The request may have come with the client's last handshake flight: the session
    // may already hold it, so it is read before waiting for more.
    if (connection->tls->state() == PLMSSLStateConnected) return readTLS(connection, {});
    handlePlainRequest(connection, {});
  };
  if (!connection->tls) {
    auto leaf = PLMCertificateManager::generateX509CertificateForCommonName(name);
    if (!leaf) {
      PLMLogError("[PLMHTTPBackendManager] Generate certificate for {} with error.", name);
      return close(connection);
    }
    auto key = PLMCertificateManager::leafCertificatePrivateKey();
    auto object = key ? PLMSSLObject::initServerWithCertificate(leaf.get(), key.get()) : nullptr;
    int32_t status = 0;
    connection->tls = object ? PLMTLSMemorySession::make(std::move(object), &status) : nullptr;
    if (!connection->tls) {
      PLMLogError("[PLMHTTPBackendManager] Setup SSL server for {} with error.", name);
      return close(connection);
    }
    connection->tls->appendIncoming(data);
    return handshakeStep();
  }
  if (!data.empty()) connection->tls->appendIncoming(data);
  const int32_t state = connection->tls->state();
  if (state == PLMSSLStateHandshaking) return handshakeStep();
  if (state != PLMSSLStateConnected) {
    PLMLogDebug("[PLMHTTPBackendManager] SSL closed for {}.", name);
    return close(connection);
  }
  PLMData records;
  PLMData plaintext = connection->tls->readDry(records);
  if (!records.empty()) connection->writeData(std::move(records), kWriteTimeout, kTagWrite);
  if (!plaintext.empty()) return handlePlainRequest(connection, plaintext);
  const int32_t after = connection->tls->state();
  if (after == PLMSSLStateClosed || after == PLMSSLStateAborted) {
    PLMLogDebug("[PLMHTTPBackendManager] SSL closed for {}.", name);
    return close(connection);
  }
  handlePlainRequest(connection, {});
}

// ---- the request

void PLMHTTPBackendManager::handlePlainRequest(const Connection& connection, const PLMData& data) {
  if (data.empty()) return readOn(connection);
  if (!connection->request) return readHead(connection, data);
  if (connection->recording)
    PLMRequestLogManager::sharedManager().updateHTTPRecordRequestBody(connection->recordIndex, data);
  connection->body.insert(connection->body.end(), data.begin(), data.end());
  readBody(connection);
}

void PLMHTTPBackendManager::readHead(const Connection& connection, const PLMData& data) {
  PLMData& bytes = connection->headBytes;
  bytes.insert(bytes.end(), data.begin(), data.end());
  PLMHTTPBackendRequest request;
  const bool tls = connection->kind == PLMHTTPBackendConnection::Kind::TLS;
  switch (PLMHTTPBackendRequest::readHead(bytes, tls, &request)) {
    case PLMHTTPBackendRequest::Head::NeedMore:
      return readOn(connection);
    case PLMHTTPBackendRequest::Head::TooLong:
      PLMLogError("[PLMHTTPBackendManager] Unsupported HTTP request headers.");
      return close(connection);
    case PLMHTTPBackendRequest::Head::Unsupported:
      PLMLogError("[PLMHTTPBackendManager] Unsupported HTTP request.");
      return close(connection);
    case PLMHTTPBackendRequest::Head::Connect:
      PLMLogError("[PLMHTTPBackendManager] CONNECT method is not allowed.");
      return close(connection);
    case PLMHTTPBackendRequest::Head::Parsed:
      break;
  }
  connection->request = std::move(request);
  recordRequestStart(connection);
  const auto& r = *connection->request;
  connection->backend = backendForHost(r.hostName, r.target);
  if (!connection->backend) {
    PLMLogError("[PLMHTTPBackendManager] No related backend or the handler is null for host {}, path {}.", r.hostName,
                r.target);
    return handlePlainResponse(connection, PLMHTTPBackendResponse::notFound(), true);
  }
  if (!r.fieldsReadable) {
    PLMLogError("[PLMHTTPBackendManager] Unsupported HTTP request.");
    return close(connection);
  }
  if (!r.lengthAcceptable) return close(connection);
  if (r.hasBody()) {
    connection->body.assign(bytes.begin() + long(r.headLength), bytes.end());
    if (connection->recording && !connection->body.empty())
      PLMRequestLogManager::sharedManager().updateHTTPRecordRequestBody(connection->recordIndex, connection->body);
  }
  bytes.clear();
  bytes.shrink_to_fit();
  readBody(connection);
}

void PLMHTTPBackendManager::readBody(const Connection& connection) {
  const auto& request = *connection->request;
  PLMData body;
  if (request.hasBody()) {
    switch (request.readBody(connection->body, &body)) {
      case PLMHTTPBackendRequest::Body::NeedMore:
        return readOn(connection);
      case PLMHTTPBackendRequest::Body::TooLong:
        PLMLogError("[PLMHTTPBackendManager] Exceeded max supported body length {}.",
                    PLMHTTPBackendRequest::kMaximumBodyLength);
        return close(connection);
      case PLMHTTPBackendRequest::Body::InvalidChunks:
        PLMLogError("[PLMHTTPBackendManager] Invalid request chunk body.");
        return close(connection);
      case PLMHTTPBackendRequest::Body::DecodeFailed:
        PLMLogError("[PLMHTTPBackendManager] Internal error handling request body.");
        return close(connection);
      case PLMHTTPBackendRequest::Body::Complete:
        break;
    }
  }
  connection->body = std::move(body);
  if (connection->backend->javascript().value_or("").size() < PLMHTTPBackendScriptRun::kMinimumScriptLength)
    return close(connection);
  runScript(connection);
}

void PLMHTTPBackendManager::recordRequestStart(const Connection& connection) {
  const auto& r = *connection->request;
  auto& log = PLMRequestLogManager::sharedManager();
  std::optional<std::string> directory;
  if (connection->recording) {
    connection->recordIndex = uint64_t(PLMDataParser::fetchIndex());
    directory = log.addHTTPRecord(connection->recordIndex, r.absoluteURL,
                                  PLMDate{PLMHTTPBackendConnection::currentTimestamp()});
  }
  log.updateTCPRecordMethodStringHost(connection->index, r.method, r.hostName, r.absoluteURL, directory, "", "",
                                      connection->kind == PLMHTTPBackendConnection::Kind::TLS);
  if (connection->recording) {
    const PLMData& bytes = connection->headBytes;
    log.updateHTTPRecordRequestHeaders(connection->recordIndex,
                                       PLMData(bytes.begin(), bytes.begin() + long(r.headLength - 4)));
  }
}

// ---- the script run and the response

void PLMHTTPBackendManager::runScript(const Connection& connection) {
  std::weak_ptr<PLMHTTPBackendManager> weak = shared_from_this();
  auto identifier = PLMHTTPBackendScriptRun::start(
      *connection->request, *connection->backend, std::move(connection->body),
      [weak, connection](std::optional<PLMDictionary> result) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([self, connection, result] { self->finishRun(connection, result); });
      },
      [weak, connection](std::string error) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([self, connection, error] { self->failRun(connection, error); });
      });
  connection->body.clear();
  connection->engineIdentifier = identifier;
  PLMRequestLogManager::sharedManager().updateTCPRecordForwardEngineIdentifier(connection->index, identifier);
}

void PLMHTTPBackendManager::finishRun(const Connection& connection, const std::optional<PLMDictionary>& result) {
  auto response = PLMHTTPBackendResponse::fromScriptResult(result);
  if (auto* reason = std::get_if<std::string>(&response)) {
    PLMLogError("[PLMHTTPBackendManager] {}", *reason);
    return handlePlainResponse(connection, PLMHTTPBackendResponse::internalError(), true);
  }
  auto& answer = std::get<PLMHTTPBackendResponse>(response);
  handlePlainResponse(connection, std::move(answer.head), answer.blocks.empty());
  for (size_t i = 0; i < answer.blocks.size(); i++)
    handlePlainResponse(connection, std::move(answer.blocks[i]), i + 1 == answer.blocks.size());
}

void PLMHTTPBackendManager::failRun(const Connection& connection, const std::string& error) {
  PLMLogError("[JS Console]: Exception {}", error);
  handlePlainResponse(connection, PLMHTTPBackendResponse::internalError(), true);
}

void PLMHTTPBackendManager::handlePlainResponse(const Connection& connection, PLMData data,
                                                bool disconnectAfterWriting) {
  if (connection->recording) recordResponse(connection, data);
  if (connection->kind != PLMHTTPBackendConnection::Kind::TLS) {
    connection->writeData(std::move(data), kWriteTimeout, kTagWrite);
  } else {
    PLMData records;
    std::span<const uint8_t> rest(data);
    while (!rest.empty()) {
      const auto piece = rest.first(std::min(rest.size(), kTLSWritePiece));
      size_t processed = 0;
      if (connection->tls->write(piece, processed, records) != 0 || processed == 0) {
        PLMLogError("[PLMHTTPBackendManager] SSL encrypt response for {} with error.", connection->serverName);
        return close(connection);
      }
      rest = rest.subspan(processed);
    }
    if (!records.empty()) connection->writeData(std::move(records), kWriteTimeout, kTagWrite);
  }
  if (disconnectAfterWriting) connection->disconnectAfterWriting();
}

void PLMHTTPBackendManager::recordResponse(const Connection& connection, const PLMData& data) {
  auto& log = PLMRequestLogManager::sharedManager();
  if (connection->responseRecordState == 1) {
    log.updateHTTPRecordResponseBody(connection->recordIndex, data);
    return;
  }
  if (connection->responseRecordState != 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    connection->responseRecordState = 2;
    return;
  }
  connection->responseRecordState = 1;
  log.updateHTTPRecordResponseHeaders(connection->recordIndex, PLMData(data.begin(), data.begin() + long(end)));
  if (end + 4 < data.size())
    log.updateHTTPRecordResponseBody(connection->recordIndex, PLMData(data.begin() + long(end + 4), data.end()));
}

void PLMHTTPBackendManager::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>&) {
  auto connection = std::dynamic_pointer_cast<PLMHTTPBackendConnection>(sock);
  if (!connection) return;
  if (!connection->endedByStop) {
    auto& log = PLMRequestLogManager::sharedManager();
    log.updateTCPRecordClosedReason(connection->index, PLMLanguageManager::stringForKey("PELLUMO_0015"));
    // The row ends with its connection, as every other row does.
    log.updateTCPRecordWithDestroyDate(connection->index, int64_t(time(nullptr)));
  }
  connection->headBytes.clear();
  connection->body.clear();
  connection->backend.reset();
  if (connection->engineIdentifier) {
    PLMJSVirtualMachine::defaultMachine().clearJSEngineWithIdentifier(*connection->engineIdentifier);
    connection->engineIdentifier.reset();
  }
  auto waiting = std::find(connectionPool_.begin(), connectionPool_.end(), connection);
  if (waiting != connectionPool_.end()) {
    connectionPool_.erase(waiting);
    return;
  }
  auto active = std::find(activeConnectionPool_.begin(), activeConnectionPool_.end(), connection);
  if (active != activeConnectionPool_.end()) activeConnectionPool_.erase(active);
  promote();
}
