#include "platform/PLMDownloadSession.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/PLMASCIICase.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>>& fields,
                                      std::string_view name) {
  for (auto& [key, value] : fields)
    if (plm_equalsIgnoringASCIICase(key, name)) return value;
  return std::nullopt;
}

std::string_view trimHTTPSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

PLMError urlError(int64_t code, std::string message) {
  return PLMError(kPLMURLErrorDomain, code, std::move(message));
}

// curl's result as the error the platform's loader would give for the same failure.
PLMError errorForResult(CURLcode rc, const char* detail, bool bodyTooLarge) {
  if (bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return urlError(PLMURLErrorDataLengthExceedsMaximum, "The resource exceeds the maximum size.");
  struct Entry {
    int64_t code;
    const char* text;
  };
  Entry e{PLMURLErrorUnknown, "An unknown error occurred."};
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      e = {PLMURLErrorUnsupportedURL, "The URL is not supported."};
      break;
    case CURLE_URL_MALFORMAT:
      e = {PLMURLErrorBadURL, "The URL is malformed."};
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      e = {PLMURLErrorCannotFindHost, "No server with this host name could be found."};
      break;
    case CURLE_COULDNT_CONNECT:
      e = {PLMURLErrorCannotConnectToHost, "Could not connect to the server."};
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e = {PLMURLErrorTimedOut, "The request timed out."};
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      e = {PLMURLErrorHTTPTooManyRedirects, "Too many HTTP redirects."};
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      e = {PLMURLErrorBadServerResponse, "The server answered with a malformed response."};
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      e = {PLMURLErrorCannotDecodeContentData, "The response body could not be decoded."};
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      e = {PLMURLErrorNetworkConnectionLost, "The network connection was lost."};
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      e = {PLMURLErrorServerCertificateUntrusted, "The server's certificate is not trusted."};
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      e = {PLMURLErrorSecureConnectionFailed,
           "A TLS error occurred; a secure connection to the server cannot be made."};
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      e = {PLMURLErrorCancelled, "cancelled"};
      break;
    default:
      break;
  }
  std::string message = e.text;
  // curl's detail names hosts and addresses, never the credentials (they are not in
  // the URL curl gets).
  std::string extra = detail && *detail ? detail : curl_easy_strerror(rc);
  if (e.code != PLMURLErrorCancelled && !extra.empty()) message += " (" + extra + ")";
  return urlError(e.code, std::move(message));
}

PLMError cancelledError() {
  return urlError(PLMURLErrorCancelled, "cancelled");
}

// The URL curl fetches: scheme, host, port, path and query, without user name,
// password and fragment. nullopt with the error for URLs this session cannot load.
std::optional<std::string> transferURL(const std::string& text, PLMError* error) {
  auto url = PLMURL::URLWithString(text);
  if (!url || !url->scheme()) {
    *error = urlError(PLMURLErrorBadURL, "The URL is malformed.");
    return std::nullopt;
  }
  if (!url->hasScheme("http") && !url->hasScheme("https")) {
    *error = urlError(PLMURLErrorUnsupportedURL, "The URL is not supported.");
    return std::nullopt;
  }
  if (!url->host() || url->host()->empty()) {
    *error = urlError(PLMURLErrorBadURL, "The URL has no host.");
    return std::nullopt;
  }
  const std::string& host = *url->host();
  std::string out = *url->scheme() + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (url->port()) out += ":" + std::to_string(*url->port());
  out += url->path().empty() ? "/" : url->path();
  if (url->query()) out += "?" + *url->query();
  return out;
}

// Scheme, host and port, which decide whether a redirect leaves the first origin.
std::string originOf(const std::string& transfer) {
  auto url = PLMURL::URLWithString(transfer);
  if (!url || !url->scheme() || !url->host()) return std::string();
  bool https = url->hasScheme("https");
  return plm_lowercase(*url->scheme()) + "://" + plm_lowercase(*url->host()) + ":" +
         std::to_string(url->port() ? *url->port() : (https ? 443 : 80));
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::atomic<uint64_t> gNextTaskIdentifier{1};

}  // namespace

// ---- requests and responses

void PLMURLRequest::setValue(std::string value, std::string field) {
  for (auto& [key, v] : headerFields)
    if (plm_equalsIgnoringASCIICase(key, field)) {
      v = std::move(value);
      return;
    }
  headerFields.emplace_back(std::move(field), std::move(value));
}

std::optional<std::string> PLMURLRequest::valueForHTTPHeaderField(std::string_view field) const {
  return firstValue(headerFields, field);
}

std::optional<std::string> PLMURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  return firstValue(headerFields, field);
}

// ---- tasks

struct PLMDownloadTask::Impl {
  std::weak_ptr<PLMDownloadSession::Impl> session;
  PLMURLRequest request;
  PLMDataTaskCompletion completion;  // taken by the one delivery
  std::atomic<int> state{int(State::Suspended)};
  std::atomic<bool> finished{false};

  // Touched by the worker thread only, once the task was handed to it.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  PLMData body;
  size_t bodyLimit = 0;
  bool bodyTooLarge = false;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  // The hop under way: its URL as sent, method, body and header fields.
  std::string hopURL, hopMethod, firstOrigin;
  std::optional<PLMData> hopBody;
  std::vector<std::pair<std::string, std::string>> hopHeaders;
  long redirects = 0;
  std::shared_ptr<PLMHTTPCookieStorage> cookies;
  bool cookiesTaken = false;  // this response's Set-Cookie lines went to the jar
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

namespace {

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<PLMDownloadTask::Impl*>(user);
  size_t n = size * count;
  if (n > task->bodyLimit - task->body.size()) {
    task->bodyTooLarge = true;
    return 0;  // curl stops the transfer with CURLE_WRITE_ERROR
  }
  task->body.insert(task->body.end(), data, data + n);
  return n;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<PLMDownloadTask::Impl*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    task->responseHeaders.clear();  // an interim response came before
    task->cookiesTaken = false;
    return n;
  }
  if (trimHTTPSpace(line).empty()) {
    // The end of a response's head: its cookies count before its body arrives, as a
    // browser's do (and trailers repeat nothing).
    if (task->cookies && !task->cookiesTaken)
      task->cookies->setCookiesFromResponseHeaderFields(task->responseHeaders, task->hopURL);
    task->cookiesTaken = true;
    return n;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // An obsolete folded continuation of the previous field.
    auto folded = trimHTTPSpace(line);
    if (!task->responseHeaders.empty() && !folded.empty())
      task->responseHeaders.back().second += " " + std::string(folded);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  task->responseHeaders.emplace_back(std::string(trimHTTPSpace(line.substr(0, colon))),
                                     std::string(trimHTTPSpace(line.substr(colon + 1))));
  return n;
}

}  // namespace

struct PLMDownloadSession::Impl {
  PLMDownloadSessionConfiguration configuration;
  PLMDispatchQueuePtr delegateQueue;
  InvalidationHandler didBecomeInvalid;
  std::weak_ptr<PLMDownloadSession> owner;
  CURLM* multi = nullptr;
  std::thread worker;
  std::atomic<bool> valid{true};
  std::atomic<bool> invalidationReported{false};

  std::mutex mutex;
  bool stopping = false;                                                  // guarded by mutex
  std::vector<std::shared_ptr<PLMDownloadTask::Impl>> toStart, toCancel;  // guarded by mutex

  // Worker thread only.
  std::unordered_map<CURL*, std::shared_ptr<PLMDownloadTask::Impl>> running;

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  void deliver(const std::shared_ptr<PLMDownloadTask::Impl>& task, std::optional<PLMData> data,
               std::optional<PLMURLResponse> response, std::optional<PLMError> error) {
    if (task->finished.exchange(true)) return;
    task->state.store(int(PLMDownloadTask::State::Completed));
    auto completion = std::move(task->completion);
    task->completion = nullptr;
    if (!completion) return;
    delegateQueue->async(
        [completion = std::move(completion), data = std::move(data), response = std::move(response),
         error = std::move(error)]() mutable { completion(std::move(data), std::move(response), std::move(error)); });
  }

  // Worker thread: sets up the transfer, or completes the task with the error.
  void start(const std::shared_ptr<PLMDownloadTask::Impl>& task) {
    PLMError error;
    auto url = transferURL(task->request.URLString, &error);
    if (!url) {
      deliver(task, std::nullopt, std::nullopt, error);
      return;
    }
    // The method goes into the request line as it is: a token, nothing else.
    for (char c : task->request.HTTPMethod) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c))) {
        deliver(task, std::nullopt, std::nullopt, urlError(PLMURLErrorBadURL, "The request method is not valid."));
        return;
      }
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
      deliver(task, std::nullopt, std::nullopt, urlError(PLMURLErrorUnknown, "Cannot create a transfer."));
      return;
    }
    task->easy = easy;
    task->bodyLimit = configuration.maximumBodySize;
    task->hopURL = *url;
    task->hopMethod = task->request.HTTPMethod.empty() ? std::string("GET") : task->request.HTTPMethod;
    task->hopBody = task->request.HTTPBody;
    task->hopHeaders = task->request.headerFields;
    task->firstOrigin = originOf(*url);
    task->cookies = configuration.HTTPCookieStorage;
    long timeoutMs =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(configuration.timeoutIntervalForRequest).count());
    long timeoutSeconds = std::max(1L, (timeoutMs + 999) / 1000);
    prepareHop(*task);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, task->errorBuffer);
    // Downloads go out directly, whatever http_proxy and friends say.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed here, hop by hop, so each hop gets its own cookies.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // An idle time-out, as the platform's request time-out: under one byte per
    // second for the whole interval ends the transfer.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(configuration.maximumBodySize));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      release(*task);
      deliver(task, std::nullopt, std::nullopt, urlError(PLMURLErrorUnknown, "Cannot start the transfer."));
      return;
    }
    running.emplace(easy, task);
  }

  // Worker thread: the options of the hop in task.hop*, and a fresh response.
  static void prepareHop(PLMDownloadTask::Impl& task) {
    CURL* easy = task.easy;
    if (task.headers) curl_slist_free_all(task.headers);
    task.headers = nullptr;
    bool ownCookie = false;
    for (auto& [name, value] : task.hopHeaders) {
      // A header value with a line break would add header lines of its own.
      if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos)
        continue;
      ownCookie = ownCookie || plm_equalsIgnoringASCIICase(name, "Cookie");
      task.headers = curl_slist_append(task.headers, (name + ": " + value).c_str());
    }
    if (!ownCookie && task.cookies)
      if (auto cookie = task.cookies->cookieHeaderForURL(task.hopURL))
        task.headers = curl_slist_append(task.headers, ("Cookie: " + *cookie).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, task.hopURL.c_str());
    const auto& method = task.hopMethod;
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      const PLMData& body = task.hopBody ? *task.hopBody : PLMData();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headers);
    task.body.clear();
    task.bodyTooLarge = false;
    task.responseHeaders.clear();
    task.cookiesTaken = false;
  }

  // Worker thread: a redirect answer goes on to its target as the next hop of the same
  // transfer. False when it is the answer itself; an error ends the task.
  bool followRedirect(const std::shared_ptr<PLMDownloadTask::Impl>& task) {
    CURL* easy = task->easy;
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!task->request.followRedirects || !isFollowedRedirect(status) || !location || !*location) return false;
    auto fail = [&](PLMError error) {
      running.erase(easy);
      curl_multi_remove_handle(multi, easy);
      release(*task);
      deliver(task, std::nullopt, std::nullopt, std::move(error));
      return true;
    };
    if (task->redirects >= PLMDownloadSessionConfiguration::kMaximumRedirects)
      return fail(urlError(PLMURLErrorHTTPTooManyRedirects, "Too many HTTP redirects."));
    PLMError error;
    auto next = transferURL(location, &error);
    if (!next) return fail(error);
    task->redirects++;
    // What browsers do: a 303 fetches the target (a HEAD stays a HEAD), and so does a 301
    // or 302 after a POST; 307 and 308 repeat the request as it was.
    bool toGet =
        (status == 303 && task->hopMethod != "HEAD") || ((status == 301 || status == 302) && task->hopMethod == "POST");
    if (toGet) {
      task->hopMethod = "GET";
      task->hopBody.reset();
      std::erase_if(task->hopHeaders, [](const auto& field) {
        return plm_equalsIgnoringASCIICase(field.first, "Content-Type") ||
               plm_equalsIgnoringASCIICase(field.first, "Content-Length");
      });
    }
    // The caller's credentials were meant for the first origin only.
    if (originOf(*next) != task->firstOrigin)
      std::erase_if(task->hopHeaders, [](const auto& field) {
        return plm_equalsIgnoringASCIICase(field.first, "Authorization") ||
               plm_equalsIgnoringASCIICase(field.first, "Cookie");
      });
    task->hopURL = std::move(*next);
    curl_multi_remove_handle(multi, easy);
    prepareHop(*task);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      running.erase(easy);
      release(*task);
      deliver(task, std::nullopt, std::nullopt, urlError(PLMURLErrorUnknown, "Cannot start the transfer."));
    }
    return true;
  }

  // Worker thread: a transfer ended.
  void finish(CURL* easy, CURLcode rc) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    auto task = it->second;
    if (rc == CURLE_OK && followRedirect(task)) return;
    running.erase(it);
    curl_multi_remove_handle(multi, easy);
    if (rc != CURLE_OK) {
      auto error = errorForResult(rc, task->errorBuffer, task->bodyTooLarge);
      release(*task);
      deliver(task, std::nullopt, std::nullopt, std::move(error));
      return;
    }
    PLMURLResponse response;
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    response.statusCode = status;
    response.URLString = effective ? effective : task->hopURL;
    response.headerFields = std::move(task->responseHeaders);
    release(*task);
    deliver(task, std::move(task->body), std::move(response), std::nullopt);
  }

  // The transfer's handles go as soon as it ended; the task object may live on.
  static void release(PLMDownloadTask::Impl& task) {
    if (task.easy) curl_easy_cleanup(task.easy);
    if (task.headers) curl_slist_free_all(task.headers);
    task.easy = nullptr;
    task.headers = nullptr;
  }

  void cancel(const std::shared_ptr<PLMDownloadTask::Impl>& task) {
    if (task->easy) {
      auto it = running.find(task->easy);
      if (it != running.end()) {
        curl_multi_remove_handle(multi, task->easy);
        running.erase(it);
      }
      release(*task);
    }
    deliver(task, std::nullopt, std::nullopt, cancelledError());
  }

  void run() {
    std::optional<PLMError> failure;
    for (;;) {
      std::vector<std::shared_ptr<PLMDownloadTask::Impl>> starts, cancels;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) break;
        starts.swap(toStart);
        cancels.swap(toCancel);
      }
      for (auto& task : starts) start(task);
      for (auto& task : cancels) cancel(task);
      int active = 0;
      CURLMcode mc = curl_multi_perform(multi, &active);
      if (mc == CURLM_OK) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      if (mc != CURLM_OK) {
        failure = urlError(PLMURLErrorUnknown, std::string("The download session failed: ") + curl_multi_strerror(mc));
        PLMLogError("[PLMDownloadSession] {}", failure->message);
        break;
      }
    }
    std::vector<std::shared_ptr<PLMDownloadTask::Impl>> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      valid.store(false);
      left.swap(toStart);
    }
    for (auto& [easy, task] : running) {
      curl_multi_remove_handle(multi, easy);
      release(*task);
      left.push_back(task);
    }
    running.clear();
    for (auto& task : left) deliver(task, std::nullopt, std::nullopt, cancelledError());
    if (failure) reportInvalid(failure);
  }

  void reportInvalid(std::optional<PLMError> error) {
    if (invalidationReported.exchange(true)) return;
    auto handler = didBecomeInvalid;
    auto weakOwner = owner;
    if (!handler) return;
    delegateQueue->async([handler, weakOwner, error] {
      if (auto session = weakOwner.lock()) handler(session, error);
    });
  }

  // Any thread but the worker.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      valid.store(false);
    }
    curl_multi_wakeup(multi);
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else
        worker.join();
    }
  }
};

PLMDownloadTask::PLMDownloadTask(uint64_t identifier, PLMURLRequest request)
    : identifier_(identifier), request_(std::move(request)), impl_(std::make_shared<Impl>()) {}

PLMDownloadTask::State PLMDownloadTask::state() const {
  return State(impl_->state.load());
}

void PLMDownloadTask::resume() {
  int expected = int(State::Suspended);
  if (!impl_->state.compare_exchange_strong(expected, int(State::Running))) return;
  auto session = impl_->session.lock();
  if (!session) {
    impl_->finished.store(true);
    impl_->state.store(int(State::Completed));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (!session->stopping) {
      session->toStart.push_back(impl_);
      curl_multi_wakeup(session->multi);
      return;
    }
  }
  session->deliver(impl_, std::nullopt, std::nullopt, cancelledError());
}

void PLMDownloadTask::cancel() {
  if (impl_->finished.load()) return;
  auto session = impl_->session.lock();
  if (!session) return;
  int expected = int(State::Suspended);
  if (impl_->state.compare_exchange_strong(expected, int(State::Completed))) {
    session->deliver(impl_, std::nullopt, std::nullopt, cancelledError());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    if (!session->stopping) {
      session->toCancel.push_back(impl_);
      curl_multi_wakeup(session->multi);
      return;
    }
  }
  // A stopping worker completes every task it still holds.
}

// ---- sessions

std::shared_ptr<PLMDownloadSession> PLMDownloadSession::sessionWithConfiguration(
    PLMDownloadSessionConfiguration configuration, PLMDispatchQueuePtr delegateQueue,
    InvalidationHandler didBecomeInvalid) {
  ensureCurlInitialised();
  auto session = std::shared_ptr<PLMDownloadSession>(new PLMDownloadSession());
  auto impl = std::make_shared<Impl>();
  impl->configuration = configuration;
  impl->delegateQueue = delegateQueue ? std::move(delegateQueue) : PLMDispatchQueue::global();
  impl->didBecomeInvalid = std::move(didBecomeInvalid);
  impl->owner = session;
  impl->multi = curl_multi_init();
  if (!impl->multi) {
    impl->valid.store(false);
    impl->stopping = true;
  } else {
    // The worker keeps the state alive until it has completed every task.
    impl->worker = std::thread([impl] { impl->run(); });
  }
  session->impl_ = std::move(impl);
  return session;
}

PLMDownloadSession::~PLMDownloadSession() {
  if (impl_) impl_->stop();
}

std::shared_ptr<PLMDownloadTask> PLMDownloadSession::dataTaskWithRequest(PLMURLRequest request,
                                                                         PLMDataTaskCompletion completion) {
  auto task = std::shared_ptr<PLMDownloadTask>(new PLMDownloadTask(gNextTaskIdentifier++, request));
  task->impl_->session = impl_;
  task->impl_->request = std::move(request);
  task->impl_->completion = std::move(completion);
  return task;
}

void PLMDownloadSession::invalidateAndCancel() {
  impl_->stop();
  impl_->reportInvalid(std::nullopt);
}

bool PLMDownloadSession::isValid() const {
  return impl_->valid.load();
}
const PLMDownloadSessionConfiguration& PLMDownloadSession::configuration() const {
  return impl_->configuration;
}
const PLMDispatchQueuePtr& PLMDownloadSession::delegateQueue() const {
  return impl_->delegateQueue;
}
std::string PLMDownloadSession::description() const {
  return fmt::format("<PLMDownloadSession: {}>", static_cast<const void*>(this));
}
