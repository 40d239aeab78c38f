#include "dns/PLMDoHSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "dns/PLMHTTP3Connection.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"
#include "platform/PLMURL.h"

using PLMClock = std::chrono::steady_clock;

struct PLMDoHSession::HTTP3Task {
  uint64_t identifier = 0;
  Request request;
  Completion completion;
  std::string URL, key, host, address, authority, path;
  uint16_t port = 443;
  PLMClock::time_point deadline, attemptStarted;
  std::shared_ptr<PLMHTTP3Connection> connection;
  uint64_t token = 0;
  uint64_t attempt = 0;  // a reply of an earlier attempt is stale
  bool newConnection = false;
  bool keptConnection = false;  // sent on a connection that was already established
  bool retried = false;
  std::shared_ptr<PLMDispatchTimer> timer;

  ~HTTP3Task() {
    if (timer) timer->cancel();
  }
};

struct PLMDoHSession::Transfer {
  uint64_t identifier = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  Request request;
  PLMData body;
  bool tooLong = false;
  bool retried = false;
  Completion completion;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

namespace {

CURLM* multiOf(void* m) {
  return static_cast<CURLM*>(m);
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<PLMDoHSession::Transfer*>(user);
  const size_t n = size * count;
  if (transfer->body.size() + n > PLMDoHSession::kMaximumBody) {
    transfer->tooLong = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.insert(transfer->body.end(), data, data + n);
  return n;
}

int markSocket(void*, curl_socket_t fd, curlsocktype) {
  PLMError error;
  if (PLMSocketMark::apply(fd, &error)) return CURL_SOCKOPT_OK;
  PLMLogError("[PLMDomainResolver] DoH socket error {}", error.message);
  return CURL_SOCKOPT_ERROR;
}

std::string protocolName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "h2";
    case CURL_HTTP_VERSION_3:
      return "h3";
    default:
      return "";
  }
}

PLMError errorFor(CURLcode code) {
  int64_t mapped = PLMURLErrorUnknown;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      mapped = PLMURLErrorTimedOut;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      mapped = PLMURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      mapped = PLMURLErrorCannotConnectToHost;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      mapped = PLMURLErrorServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      mapped = PLMURLErrorSecureConnectionFailed;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      mapped = PLMURLErrorBadURL;
      break;
    case CURLE_WRITE_ERROR:
      mapped = PLMURLErrorDataLengthExceedsMaximum;
      break;
    default:
      mapped = PLMURLErrorNetworkConnectionLost;
      break;
  }
  return PLMError(kPLMURLErrorDomain, mapped, curl_easy_strerror(code));
}

}  // namespace

std::shared_ptr<PLMDoHSession> PLMDoHSession::create(PLMDispatchQueuePtr queue) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  auto session = std::shared_ptr<PLMDoHSession>(new PLMDoHSession(std::move(queue)));
  CURLM* multi = curl_multi_init();
  session->multi_ = multi;
  if (!multi) return session;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &PLMDoHSession::socketCallback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, session.get());
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &PLMDoHSession::timerCallback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, session.get());
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  return session;
}

PLMDoHSession::PLMDoHSession(PLMDispatchQueuePtr queue) : queue_(std::move(queue)) {}

PLMDoHSession::~PLMDoHSession() {
  closing_ = true;
  http3Tasks_.clear();
  for (auto& [key, server] : http3Servers_)
    if (server.connection) server.connection->close();
  if (timer_) timer_->cancel();
  for (auto& [fd, watch] : watches_) {
    if (watch.read) watch.read->cancel();
    if (watch.write) watch.write->cancel();
  }
  watches_.clear();
  for (auto& [identifier, transfer] : transfers_) curl_multi_remove_handle(multiOf(multi_), transfer->easy);
  transfers_.clear();
  if (multi_) curl_multi_cleanup(multiOf(multi_));
}

uint64_t PLMDoHSession::start(Request request, Completion completion) {
  const uint64_t identifier = nextIdentifier_++;
  if (request.preferHTTP3 && startHTTP3(identifier, request, completion)) return identifier;
  startTransfer(identifier, std::move(request), std::move(completion), std::chrono::milliseconds(kTimeoutMilliseconds));
  return identifier;
}

void PLMDoHSession::startTransfer(uint64_t identifier, Request request, Completion completion,
                                  std::chrono::milliseconds timeout) {
  auto transfer = std::make_unique<Transfer>();
  transfer->identifier = identifier;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  CURL* easy = curl_easy_init();
  if (!multi_ || !easy) {
    if (easy) curl_easy_cleanup(easy);
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorUnknown, "no HTTP session");
    queue_->async([c = std::move(transfer->completion), reply] { c(reply); });
    return;
  }
  transfer->easy = easy;
  const Request& r = transfer->request;
  curl_easy_setopt(easy, CURLOPT_URL, r.URL.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(r.body.data()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
  transfer->headers = curl_slist_append(transfer->headers, "accept: application/dns-message");
  transfer->headers = curl_slist_append(transfer->headers, "content-type: application/dns-message");
  if (r.userAgent) transfer->headers = curl_slist_append(transfer->headers, ("User-Agent: " + *r.userAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  // The host's address as the resolver found it: curl never asks the system's resolver.
  if (auto url = PLMURL::URLWithString(r.URL); url && url->host() && r.address && *r.address != *url->host()) {
    const bool v6 = r.address->find(':') != std::string::npos;
    const std::string entry = *url->host() + ":" + std::to_string(url->port().value_or(443)) + ":" +
                              (v6 ? "[" + *r.address + "]" : *r.address);
    transfer->resolve = curl_slist_append(transfer->resolve, entry.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve);
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  // Wait for a connection that can multiplex rather than opening a second one.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(timeout.count(), 1)));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &markSocket);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(identifier));
  transfers_.emplace(identifier, std::move(transfer));
  curl_multi_add_handle(multiOf(multi_), easy);
}

void PLMDoHSession::cancel(const std::vector<uint64_t>& identifiers) {
  for (uint64_t identifier : identifiers) {
    Completion completion;
    if (auto it = transfers_.find(identifier); it != transfers_.end()) {
      curl_multi_remove_handle(multiOf(multi_), it->second->easy);
      completion = std::move(it->second->completion);
      transfers_.erase(it);
    } else if (auto h3 = http3Tasks_.find(identifier); h3 != http3Tasks_.end()) {
      auto task = std::move(h3->second);
      http3Tasks_.erase(h3);
      if (task->connection) task->connection->cancel(task->token);
      completion = std::move(task->completion);
    } else {
      continue;
    }
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorCancelled, "cancelled");
    queue_->async([c = std::move(completion), reply] {
      if (c) c(reply);
    });
  }
}

int PLMDoHSession::socketCallback(void*, int fd, int what, void* user, void*) {
  auto* self = static_cast<PLMDoHSession*>(user);
  if (self->closing_) return 0;
  auto& watch = self->watches_[fd];
  const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  std::weak_ptr<PLMDoHSession> weak = self->weak_from_this();
  auto update = [&](std::shared_ptr<PLMDispatchSource>& source, bool wanted, PLMDispatchSource::Kind kind, int action) {
    if (wanted && !source) {
      source = PLMDispatchSource::create(kind, fd, self->queue_, [weak, fd, action] {
        if (auto session = weak.lock()) session->drive(fd, action);
      });
      source->resume();
    } else if (!wanted && source) {
      source->cancel();
      source.reset();
    }
  };
  update(watch.read, wantRead && what != CURL_POLL_REMOVE, PLMDispatchSource::Kind::Read, CURL_CSELECT_IN);
  update(watch.write, wantWrite && what != CURL_POLL_REMOVE, PLMDispatchSource::Kind::Write, CURL_CSELECT_OUT);
  if (what == CURL_POLL_REMOVE) self->watches_.erase(fd);
  return 0;
}

int PLMDoHSession::timerCallback(void*, long milliseconds, void* user) {
  auto* self = static_cast<PLMDoHSession*>(user);
  if (self->closing_) return 0;
  if (self->timer_) {
    self->timer_->cancel();
    self->timer_.reset();
  }
  if (milliseconds < 0) return 0;
  std::weak_ptr<PLMDoHSession> weak = self->weak_from_this();
  // Never from inside curl's own call: the timer runs the action later on the queue.
  self->timer_ = PLMDispatchTimer::create(self->queue_, [weak] {
    if (auto session = weak.lock()) session->drive(CURL_SOCKET_TIMEOUT, 0);
  });
  self->timer_->schedule(std::chrono::milliseconds(milliseconds), PLMDuration::zero());
  self->timer_->resume();
  return 0;
}

void PLMDoHSession::drive(int fd, int action) {
  if (!multi_) return;
  auto self = shared_from_this();  // a completion may drop the last other reference
  int running = 0;
  curl_multi_socket_action(multiOf(multi_), fd, action, &running);
  finishDone();
}

void PLMDoHSession::finishDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multiOf(multi_), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* privateData = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
    const uint64_t identifier = reinterpret_cast<uintptr_t>(privateData);
    auto it = transfers_.find(identifier);
    if (it == transfers_.end()) continue;
    Transfer& transfer = *it->second;
    Reply reply;
    const CURLcode result = message->data.result;
    long status = 0, version = 0, connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version);
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    reply.statusCode = status;
    reply.protocolName = protocolName(version);
    reply.newConnection = connects > 0;
    if (result != CURLE_OK && connects == 0 && status == 0 && !transfer.retried && !transfer.tooLong) {
      // A kept connection the server has dropped (a restart): once more on a new one.
      transfer.retried = true;
      transfer.body.clear();
      curl_multi_remove_handle(multiOf(multi_), transfer.easy);
      curl_easy_setopt(transfer.easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_multi_add_handle(multiOf(multi_), transfer.easy);
      continue;
    }
    if (result != CURLE_OK) {
      reply.error = errorFor(transfer.tooLong ? CURLE_WRITE_ERROR : result);
    } else {
      reply.body = std::move(transfer.body);
    }
    curl_multi_remove_handle(multiOf(multi_), transfer.easy);
    finish(identifier, std::move(reply));
  }
}

void PLMDoHSession::finish(uint64_t identifier, Reply reply) {
  auto it = transfers_.find(identifier);
  if (it == transfers_.end()) return;
  Completion completion = std::move(it->second->completion);
  transfers_.erase(it);
  if (completion) completion(std::move(reply));
}

size_t PLMDoHSession::HTTP3ConnectionCount() const {
  return size_t(std::count_if(http3Servers_.begin(), http3Servers_.end(), [](const auto& entry) {
    return entry.second.connection && !entry.second.connection->closed();
  }));
}

bool PLMDoHSession::startHTTP3(uint64_t identifier, Request& request, Completion& completion) {
  auto url = PLMURL::URLWithString(request.URL);
  if (!url || !url->hasScheme("https") || !url->host() || url->host()->empty()) return false;
  const std::string& host = *url->host();
  const std::string address = request.address.value_or(host);
  // QUIC needs the address: a name the resolver has not found goes to curl as it is.
  if (!PLMIPHelper::isIPv4Address(address) && !PLMIPHelper::isIPv6Address(address)) return false;
  const uint16_t port = url->port().value_or(443);
  const std::string key = host + ":" + std::to_string(port);
  auto& server = http3Servers_[key];
  const auto now = PLMClock::now();
  if (server.HTTP2Until && now < *server.HTTP2Until) return false;
  server.HTTP2Until.reset();

  auto task = std::make_unique<HTTP3Task>();
  task->identifier = identifier;
  task->URL = request.URL;
  task->key = key;
  task->host = host;
  task->address = address;
  task->port = port;
  const std::string hostText = PLMIPHelper::isIPv6Address(host) ? "[" + host + "]" : host;
  task->authority = port == 443 ? hostText : hostText + ":" + std::to_string(port);
  task->path = url->path().empty() ? "/" : url->path();
  if (url->query()) task->path += "?" + *url->query();
  task->deadline = now + std::chrono::milliseconds(kTimeoutMilliseconds);
  task->request = std::move(request);
  task->completion = std::move(completion);
  http3Tasks_.emplace(identifier, std::move(task));
  dispatchHTTP3(identifier);
  return true;
}

void PLMDoHSession::dispatchHTTP3(uint64_t identifier) {
  auto it = http3Tasks_.find(identifier);
  if (it == http3Tasks_.end()) return;
  HTTP3Task& task = *it->second;
  auto& server = http3Servers_[task.key];
  bool created = false;
  // A server that said GOAWAY finishes what it has on its old connection.
  if (!server.connection || server.connection->closed() || server.connection->goingAway()) {
    PLMError error;
    server.connection = PLMHTTP3Connection::create(queue_, task.host, task.address, task.port, &error);
    if (!server.connection) return abandonHTTP3(task.key, error.message);
    created = true;
    std::weak_ptr<PLMDoHSession> weak = weak_from_this();
    std::weak_ptr<PLMHTTP3Connection> weakConnection = server.connection;
    server.connection->setClosedHandler([weak, weakConnection, key = task.key](const PLMError& reason) {
      auto self = weak.lock();
      if (!self) return;
      PLMLogDebug("[PLMDomainResolver] HTTP/3 connection {} ended: {}", key, reason.message);
      auto it = self->http3Servers_.find(key);
      if (it != self->http3Servers_.end() && it->second.connection == weakConnection.lock())
        it->second.connection.reset();
    });
  }
  auto connection = server.connection;
  task.connection = connection;
  task.newConnection = task.newConnection || created;
  task.keptConnection = !created && connection->established();
  task.attemptStarted = PLMClock::now();
  const uint64_t attempt = ++task.attempt;

  PLMHTTP3Connection::Request request;
  request.authority = task.authority;
  request.path = task.path;
  request.headers = {{"accept", "application/dns-message"},
                     {"content-type", "application/dns-message"},
                     {"content-length", std::to_string(task.request.body.size())}};
  if (task.request.userAgent) request.headers.emplace_back("user-agent", *task.request.userAgent);
  request.body = task.request.body;
  std::weak_ptr<PLMDoHSession> weak = weak_from_this();
  const uint64_t token =
      connection->submit(std::move(request), [weak, identifier, attempt](PLMHTTP3Connection::Response response) {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->http3Tasks_.find(identifier);
        if (it == self->http3Tasks_.end() || it->second->attempt != attempt) return;
        HTTP3Task& task = *it->second;
        if (response.complete || (response.error && response.error->code == PLMURLErrorDataLengthExceedsMaximum)) {
          Reply reply;
          reply.error = std::move(response.error);
          reply.statusCode = response.statusCode;
          if (!reply.error) reply.body = std::move(response.body);
          reply.protocolName = "h3";
          return self->finishHTTP3(identifier, std::move(reply));
        }
        if (response.connectionLost && !response.responded && task.keptConnection && !task.retried) {
          // The kept connection was gone (a restart): once more on a new one.
          task.retried = true;
          return self->dispatchHTTP3(identifier);
        }
        const std::string reason = response.error ? response.error->message : "no answer";
        if (response.connectionLost && !task.connection->established()) return self->abandonHTTP3(task.key, reason);
        self->fallBack(identifier, reason);
      });
  // The submit may have handed out outcomes already, this request's own among them.
  it = http3Tasks_.find(identifier);
  if (it == http3Tasks_.end() || it->second->attempt != attempt) return;
  it->second->token = token;
  armHTTP3Timer(*it->second);
}

// The request's timer: its deadline, and the wait for a handshake. A kept connection
// that stays silent after the request ends itself (PLMQUICConnection's silence check),
// and the request goes once more on a new one.
void PLMDoHSession::armHTTP3Timer(HTTP3Task& task) {
  auto at = task.deadline;
  if (!task.connection->established()) at = std::min(at, task.attemptStarted + kHTTP3HandshakeWait);
  if (!task.timer) {
    std::weak_ptr<PLMDoHSession> weak = weak_from_this();
    task.timer = PLMDispatchTimer::create(queue_, [weak, identifier = task.identifier] {
      if (auto self = weak.lock()) self->onHTTP3Timer(identifier);
    });
    task.timer->resume();
  }
  const auto now = PLMClock::now();
  task.timer->schedule(at > now ? std::chrono::duration_cast<PLMDuration>(at - now) : PLMDuration::zero(),
                       PLMDuration::zero());
}

void PLMDoHSession::onHTTP3Timer(uint64_t identifier) {
  auto it = http3Tasks_.find(identifier);
  if (it == http3Tasks_.end()) return;
  HTTP3Task& task = *it->second;
  const auto now = PLMClock::now();
  if (now >= task.deadline) {
    task.connection->cancel(task.token);
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorTimedOut, "no answer within the time-out");
    return finishHTTP3(identifier, std::move(reply));
  }
  if (now >= task.attemptStarted + kHTTP3HandshakeWait && !task.connection->established())
    return abandonHTTP3(task.key, "no QUIC handshake within a second");
  armHTTP3Timer(task);
}

void PLMDoHSession::fallBack(uint64_t identifier, const std::string& reason) {
  auto it = http3Tasks_.find(identifier);
  if (it == http3Tasks_.end()) return;
  auto task = std::move(it->second);
  http3Tasks_.erase(it);
  if (task->connection) task->connection->cancel(task->token);
  if (auto& server = http3Servers_[task->key]; !server.fallBackLogged) {
    server.fallBackLogged = true;
    PLMLogWarning("[PLMDomainResolver] DoH {} does not answer over HTTP/3 ({}), HTTP/2 is used instead.", task->URL,
                  reason);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(task->deadline - PLMClock::now());
  if (left.count() <= 0) {
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorTimedOut, "no answer within the time-out");
    queue_->async([c = std::move(task->completion), reply] { c(reply); });
    return;
  }
  startTransfer(identifier, std::move(task->request), std::move(task->completion), left);
}

void PLMDoHSession::abandonHTTP3(const std::string& key, const std::string& reason) {
  auto& server = http3Servers_[key];
  server.HTTP2Until = PLMClock::now() + kHTTP3RetryInterval;
  auto connection = std::move(server.connection);
  server.connection.reset();
  std::vector<uint64_t> moving;
  for (const auto& [identifier, task] : http3Tasks_)
    if (task->key == key && (!connection || task->connection == connection || !task->connection))
      moving.push_back(identifier);
  for (uint64_t identifier : moving) fallBack(identifier, reason);
  if (connection) connection->close();
}

void PLMDoHSession::finishHTTP3(uint64_t identifier, Reply reply) {
  auto it = http3Tasks_.find(identifier);
  if (it == http3Tasks_.end()) return;
  auto task = std::move(it->second);
  http3Tasks_.erase(it);
  reply.newConnection = task->newConnection;
  if (task->completion) task->completion(std::move(reply));
}
