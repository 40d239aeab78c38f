#include "config/PLMResourceFetcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/PLMConfigurationError.h"
#include "entries/PLMEntryText.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

std::string decodedUserInfo(const std::string& text) {
  return plm_percentDecode(text).value_or(text);
}

PLMData bytesOf(std::string_view s) {
  return PLMData(s.begin(), s.end());
}

// Reads a local resource whole; the error's description is the failure reason alone.
std::optional<PLMData> readLocalFile(const std::string& path, size_t limit, PLMError* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit) {
    *error = PLMError(kPLMPOSIXErrorDomain, EFBIG, std::strerror(EFBIG));
    return std::nullopt;
  }
  PLMError readError;
  auto data = PLMFiles::readFile(path, &readError);
  if (!data) {
    if (readError.domain == kPLMPOSIXErrorDomain) readError.message = std::strerror(int(readError.code));
    *error = readError;
    return std::nullopt;
  }
  if (data->size() > limit) {
    *error = PLMError(kPLMPOSIXErrorDomain, EFBIG, std::strerror(EFBIG));
    return std::nullopt;
  }
  return data;
}

}  // namespace

struct PLMResourceFetcher::Impl : std::enable_shared_from_this<PLMResourceFetcher::Impl> {
  PLMDispatchQueuePtr downloadQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.download-queue");
  PLMDownloadSessionConfiguration configuration;
  std::shared_ptr<PLMDownloadSession> session;  // download queue only
  PLMDownloadTaskQueue normal, image, limited;

  Impl(PLMDispatchQueuePtr taskQueueQueue, PLMDownloadSessionConfiguration c)
      : configuration(c),
        normal(kNormalTaskLimit, PLMDuration::zero(), taskQueueQueue),
        image(kImageTaskLimit, PLMDuration::zero(), taskQueueQueue),
        limited(kLimitedTaskLimit, std::chrono::seconds(1), taskQueueQueue) {}

  std::shared_ptr<PLMDownloadSession> createSession() {
    std::weak_ptr<Impl> weak = shared_from_this();
    auto made = PLMDownloadSession::sessionWithConfiguration(
        configuration, downloadQueue,
        [weak](const std::shared_ptr<PLMDownloadSession>& invalid, const std::optional<PLMError>&) {
          // Runs on the download queue. Only the current session is replaced.
          auto self = weak.lock();
          if (self && self->session == invalid) self->session = self->createSession();
        });
    PLMLogVerbose("[PLMConfigurationManager] Created new download session {}", made->description());
    return made;
  }

  std::shared_ptr<PLMDownloadSession> defaultSession() {
    if (!session) session = createSession();
    return session;
  }
};

PLMResourceFetcher& PLMResourceFetcher::sharedFetcher() {
  // Lives as long as the process, like the manager that owns it.
  static auto* fetcher = new PLMResourceFetcher();
  return *fetcher;
}

PLMResourceFetcher::PLMResourceFetcher(PLMDispatchQueuePtr taskQueueQueue, PLMDownloadSessionConfiguration c)
    : impl_(std::make_shared<Impl>(taskQueueQueue ? std::move(taskQueueQueue) : PLMDispatchQueue::main(), c)) {}

PLMResourceFetcher::~PLMResourceFetcher() {
  // Stops the worker; transfers still running complete as cancelled.
  auto impl = impl_;
  impl->downloadQueue->sync([impl] { impl->session.reset(); });
}

const PLMDispatchQueuePtr& PLMResourceFetcher::downloadQueue() const {
  return impl_->downloadQueue;
}
std::shared_ptr<PLMDownloadSession> PLMResourceFetcher::createDownloadSession() {
  return impl_->createSession();
}
std::shared_ptr<PLMDownloadSession> PLMResourceFetcher::defaultDownloadSession() {
  return impl_->defaultSession();
}

PLMDownloadTaskQueue& PLMResourceFetcher::URLSessionTasks() {
  return impl_->normal;
}
PLMDownloadTaskQueue& PLMResourceFetcher::imageURLSessionTasks() {
  return impl_->image;
}
PLMDownloadTaskQueue& PLMResourceFetcher::specialURLSessionTasks() {
  return impl_->limited;
}

PLMURLRequest PLMResourceFetcher::requestForURL(const std::string& URLString,
                                                const std::optional<std::string>& preferredUserAgent,
                                                bool requestedWith) {
  PLMURLRequest request;
  request.URLString = URLString;
  if (auto url = PLMURL::URLWithString(URLString)) {
    std::string user = url->user() ? decodedUserInfo(*url->user()) : std::string();
    std::string password = url->password() ? decodedUserInfo(*url->password()) : std::string();
    if (!user.empty() && !password.empty())
      request.setValue("Basic " + plm_base64Encode(bytesOf(user + ":" + password)), "Authorization");
    else if (!user.empty())
      request.setValue("Bearer " + user, "Authorization");
  }
  if (preferredUserAgent && !preferredUserAgent->empty())
    request.setValue(*preferredUserAgent, "User-Agent");
  else
    request.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");
  if (requestedWith) request.setValue("Pellumo", "X-Requested-With");
  return request;
}

std::optional<std::string> PLMResourceFetcher::filePathOfURL(std::string_view URLString) {
  auto url = PLMURL::URLWithString(URLString);
  if (!url || !url->hasScheme("file")) return std::nullopt;
  if (url->host() && !url->host()->empty() && *url->host() != "localhost") return std::nullopt;
  auto path = plm_percentDecode(url->path());
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return path;
}

PLMError PLMResourceFetcher::mappedTransportError(const PLMError& error) {
  if (error.domain == kPLMURLErrorDomain &&
      (error.code == PLMURLErrorBadURL || error.code == PLMURLErrorSecureConnectionFailed))
    return PLMConfigurationError::make(PLMConfigurationErrorNetworkUnreachable, "MESSAGE_NETWORK_ERROR_UNREACHABLE");
  return error;
}

std::string PLMResourceFetcher::loggableURLString(std::string_view URLString) {
  // The authority ends at the first "/", "?" or "#" after "//"; credentials stand
  // before its last "@".
  size_t start = URLString.find("//");
  if (start == std::string_view::npos) return std::string(URLString);
  start += 2;
  size_t end = URLString.find_first_of("/?#", start);
  std::string_view authority = URLString.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(URLString);
  return std::string(URLString.substr(0, start)) + "***@" + std::string(URLString.substr(start + at + 1));
}

void PLMResourceFetcher::fetch(PLMFetchRequest request, std::function<void(PLMFetchResult)> completion) {
  if (auto path = filePathOfURL(request.URLString)) {
    size_t limit = impl_->configuration.maximumBodySize;
    PLMDispatchQueue::global()->async([path = *path, limit, completion = std::move(completion)] {
      PLMFetchResult result;
      result.fromFile = true;
      PLMError error;
      auto data = readLocalFile(path, limit, &error);
      if (!data) {
        result.failure = PLMFetchFailure::File;
        result.error = error;
      } else {
        result.body = std::move(*data);
      }
      completion(std::move(result));
    });
    return;
  }
  std::weak_ptr<Impl> weak = impl_;
  impl_->downloadQueue->async([weak, request = std::move(request), completion = std::move(completion)]() mutable {
    auto impl = weak.lock();
    if (!impl) {
      PLMFetchResult result;
      result.failure = PLMFetchFailure::Transport;
      result.error = PLMError(kPLMURLErrorDomain, PLMURLErrorCancelled, "cancelled");
      completion(std::move(result));
      return;
    }
    auto session = impl->defaultSession();
    auto queue = request.queue;
    int64_t code = request.errorCode;
    auto task = session->dataTaskWithRequest(
        requestForURL(request.URLString, request.preferredUserAgent, request.requestedWith),
        [weak, queue, code, completion = std::move(completion)](
            std::optional<PLMData> data, std::optional<PLMURLResponse> response, std::optional<PLMError> error) {
          if (auto impl = weak.lock()) {
            if (queue == PLMFetchRequest::Queue::Normal) impl->normal.unqueueTask();
            if (queue == PLMFetchRequest::Queue::Limited) impl->limited.unqueueTask();
          }
          PLMFetchResult result;
          result.response = std::move(response);
          if (error) {
            result.failure = PLMFetchFailure::Transport;
            result.error = mappedTransportError(*error);
          } else if (!result.response || result.response->statusCode != 200) {
            int64_t status = result.response ? result.response->statusCode : 0;
            result.failure = PLMFetchFailure::Status;
            result.error = PLMConfigurationError::described(code, "Status code " + std::to_string(status));
          } else if (!data) {
            result.failure = PLMFetchFailure::EmptyBody;
            result.error = PLMConfigurationError::described(code, "Empty response");
          } else {
            result.body = std::move(*data);
          }
          completion(std::move(result));
        });
    switch (queue) {
      case PLMFetchRequest::Queue::Immediate:
        task->resume();
        break;
      case PLMFetchRequest::Queue::Normal:
        impl->normal.queueTask(task);
        break;
      case PLMFetchRequest::Queue::Limited:
        impl->limited.queueTask(task);
        break;
    }
  });
}
