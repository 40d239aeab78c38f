#pragma once
// The URL-loading session of the configuration downloads and scripts' requests: data
// tasks over libcurl's multi interface.
//
// A session owns one worker thread that drives its multi handle with curl_multi_poll;
// requests are built and completions delivered on the session's delegate queue, so
// curl never shows outside this file pair. Tasks are created suspended; resume() hands
// one to the worker. Every task completes exactly once on the delegate queue, with the
// body and the final response, or with an error of kPLMURLErrorDomain.
//
// Fixed behaviour: no proxy, whatever the environment says; redirects (301, 302, 303,
// 307, 308) followed hop by hop unless the request says otherwise (http and https only,
// at most kMaximumRedirects; 303, and 301 and 302 after a POST, go on as a GET without
// the body; the caller's Authorization and Cookie headers go only to the first origin);
// no cache; compressed bodies decoded; a request time-out that fires when no byte moved
// for that long; bodies larger than the configured cap fail instead of filling memory.
// User name and password of a URL are never sent as written: callers turn them into
// their own "Authorization" header. With a cookie jar in the configuration, every
// response's Set-Cookie lines (redirects' too) are stored for that hop's URL, and each
// hop without a Cookie header of the caller's gets the jar's.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

// Transport errors keep the codes of the platform's URL-loading errors, which callers
// and stored error reports compare against.
inline constexpr const char* kPLMURLErrorDomain = "NSURLErrorDomain";
enum PLMURLErrorCode : int64_t {
  PLMURLErrorUnknown = -1,
  PLMURLErrorCancelled = -999,
  PLMURLErrorBadURL = -1000,
  PLMURLErrorTimedOut = -1001,
  PLMURLErrorUnsupportedURL = -1002,
  PLMURLErrorCannotFindHost = -1003,
  PLMURLErrorCannotConnectToHost = -1004,
  PLMURLErrorNetworkConnectionLost = -1005,
  PLMURLErrorHTTPTooManyRedirects = -1007,
  PLMURLErrorBadServerResponse = -1011,
  PLMURLErrorCannotDecodeContentData = -1016,
  PLMURLErrorDataLengthExceedsMaximum = -1103,
  PLMURLErrorSecureConnectionFailed = -1200,
  PLMURLErrorServerCertificateUntrusted = -1202,
};

struct PLMURLRequest {
  std::string URLString;
  // Any other method than GET sends the body (none when absent); HEAD reads no body.
  std::string HTTPMethod = "GET";
  std::optional<PLMData> HTTPBody;
  // Off: a redirect answer is the response itself.
  bool followRedirects = true;
  // Sent in this order; a name given twice is sent twice.
  std::vector<std::pair<std::string, std::string>> headerFields;

  void setValue(std::string value, std::string field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
};

struct PLMURLResponse {
  std::string URLString;  // after redirects
  int64_t statusCode = 0;
  // The header lines of the final response, in order, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headerFields;

  // The first field of that name, ignoring ASCII letter case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
};

using PLMDataTaskCompletion = std::function<void(std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                                 std::optional<PLMError> error)>;

class PLMDownloadSession;
class PLMHTTPCookieStorage;

class PLMDownloadTask : public std::enable_shared_from_this<PLMDownloadTask> {
 public:
  enum class State { Suspended, Running, Completed };

  uint64_t taskIdentifier() const { return identifier_; }
  const PLMURLRequest& originalRequest() const { return request_; }
  State state() const;
  // Starts the transfer; later calls do nothing.
  void resume();
  // A task not yet completed completes with PLMURLErrorCancelled.
  void cancel();

  struct Impl;

 private:
  friend class PLMDownloadSession;
  PLMDownloadTask(uint64_t identifier, PLMURLRequest request);
  uint64_t identifier_;
  PLMURLRequest request_;
  std::shared_ptr<Impl> impl_;
};

struct PLMDownloadSessionConfiguration {
  // Fails a transfer when no byte moved for this long (and a connect that takes it).
  PLMDuration timeoutIntervalForRequest = std::chrono::seconds(60);
  // A body (after decoding) above this size fails with PLMURLErrorDataLengthExceedsMaximum.
  size_t maximumBodySize = size_t(128) * 1024 * 1024;
  // Cookies sent and stored; none: no Cookie header is added and Set-Cookie is ignored.
  std::shared_ptr<PLMHTTPCookieStorage> HTTPCookieStorage;

  static constexpr long kMaximumRedirects = 16;
};

class PLMDownloadSession : public std::enable_shared_from_this<PLMDownloadSession> {
 public:
  // Called once on the delegate queue when the session stops working: after
  // invalidateAndCancel(), or with an error when its worker failed.
  using InvalidationHandler =
      std::function<void(const std::shared_ptr<PLMDownloadSession>& session, const std::optional<PLMError>& error)>;

  static std::shared_ptr<PLMDownloadSession> sessionWithConfiguration(PLMDownloadSessionConfiguration configuration,
                                                                      PLMDispatchQueuePtr delegateQueue,
                                                                      InvalidationHandler didBecomeInvalid = nullptr);
  ~PLMDownloadSession();

  // A suspended GET task; after invalidation it completes at once with
  // PLMURLErrorCancelled when resumed.
  std::shared_ptr<PLMDownloadTask> dataTaskWithRequest(PLMURLRequest request, PLMDataTaskCompletion completion);
  // Cancels every task, stops the worker and calls the invalidation handler.
  void invalidateAndCancel();
  bool isValid() const;

  const PLMDownloadSessionConfiguration& configuration() const;
  const PLMDispatchQueuePtr& delegateQueue() const;
  std::string description() const;

  struct Impl;

 private:
  PLMDownloadSession() = default;
  std::shared_ptr<Impl> impl_;
};
