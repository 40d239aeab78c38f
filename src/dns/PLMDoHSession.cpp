#include "dns/PLMDoHSession.h"

#include <curl/curl.h>

#include <cstdlib>

#include "platform/PLMDownloadSession.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"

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
    return identifier;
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
  for (const auto& entry : r.resolve) transfer->resolve = curl_slist_append(transfer->resolve, entry.c_str());
  if (transfer->resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  // Wait for a connection that can multiplex rather than opening a second one.
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(kTimeoutMilliseconds));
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
  return identifier;
}

void PLMDoHSession::cancel(const std::vector<uint64_t>& identifiers) {
  for (uint64_t identifier : identifiers) {
    auto it = transfers_.find(identifier);
    if (it == transfers_.end()) continue;
    curl_multi_remove_handle(multiOf(multi_), it->second->easy);
    Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorCancelled, "cancelled");
    queue_->async([c = std::move(it->second->completion), reply] {
      if (c) c(reply);
    });
    transfers_.erase(it);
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
