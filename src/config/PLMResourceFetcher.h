#pragma once
// The fetch layer every download of the configuration manager shares: the serial
// download queue, the one lazily made download session, the three bounded task
// queues, the GET request with the URL's credentials, the reading of local files,
// the mapping of transport errors and the status and body checks.
//
// The manager owns one fetcher (sharedFetcher()); tests may make their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/PLMDownloadTaskQueue.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

// Which check ended a fetch; each download kind logs its own words for each.
enum class PLMFetchFailure { None, Transport, File, Status, EmptyBody };

struct PLMFetchRequest {
  enum class Queue { Immediate, Normal, Limited };

  std::string URLString;  // http(s) URL, or a file URL of a local resource
  int64_t errorCode = 0;  // the kind's code for status and body failures
  // Sent as "User-Agent" when non-empty; else the program's user agent.
  std::optional<std::string> preferredUserAgent;
  bool requestedWith = false;  // adds "X-Requested-With"
  Queue queue = Queue::Normal;
};

struct PLMFetchResult {
  PLMFetchFailure failure = PLMFetchFailure::None;
  std::optional<PLMError> error;
  PLMData body;
  std::optional<PLMURLResponse> response;  // absent for a local file
  bool fromFile = false;

  bool succeeded() const { return failure == PLMFetchFailure::None; }
};

class PLMResourceFetcher {
 public:
  static PLMResourceFetcher& sharedFetcher();

  // The task queues keep their counts on `taskQueueQueue` (the main queue by default).
  explicit PLMResourceFetcher(PLMDispatchQueuePtr taskQueueQueue = nullptr,
                              PLMDownloadSessionConfiguration configuration = {});
  ~PLMResourceFetcher();
  PLMResourceFetcher(const PLMResourceFetcher&) = delete;
  PLMResourceFetcher& operator=(const PLMResourceFetcher&) = delete;

  // "com.ambrelio.pellumo.download-queue".
  const PLMDispatchQueuePtr& downloadQueue() const;

  // The session, made on first use and again after the old one became invalid. Called
  // on the download queue only.
  std::shared_ptr<PLMDownloadSession> defaultDownloadSession();
  std::shared_ptr<PLMDownloadSession> createDownloadSession();

  // Normal (18 at once), image (9) and limited (1, slot freed 1 s after completion).
  PLMDownloadTaskQueue& URLSessionTasks();
  PLMDownloadTaskQueue& imageURLSessionTasks();
  PLMDownloadTaskQueue& specialURLSessionTasks();
  static constexpr int32_t kNormalTaskLimit = 18;
  static constexpr int32_t kImageTaskLimit = 9;
  static constexpr int32_t kLimitedTaskLimit = 1;

  // The GET request: credentials of the URL as "Authorization" (Basic with user name
  // and password, Bearer with a user name alone), "User-Agent", "X-Requested-With".
  static PLMURLRequest requestForURL(const std::string& URLString, const std::optional<std::string>& preferredUserAgent,
                                     bool requestedWith);
  // The local path of a file URL; nullopt for anything else.
  static std::optional<std::string> filePathOfURL(std::string_view URLString);
  // Bad-URL and TLS failures become the configuration's unreachable error (code 15);
  // every other error passes unchanged.
  static PLMError mappedTransportError(const PLMError& error);
  // The URL for the log: user name and password replaced, the rest as written.
  static std::string loggableURLString(std::string_view URLString);

  // Fetches a network URL on the download queue (the completion runs there) or reads a
  // file URL on the global queue (the completion runs there). Status other than 200
  // ("Status code %d") and a missing body ("Empty response") fail with the request's
  // code; transport and file errors as described above.
  void fetch(PLMFetchRequest request, std::function<void(PLMFetchResult)> completion);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
