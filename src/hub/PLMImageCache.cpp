#include "hub/PLMImageCache.h"

#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMResourceFetcher.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr double kServerBorderFactor = 0.25;

bool isRemote(const std::string& path) {
  return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

std::optional<std::string> symbolName(const std::string& path) {
  static const std::string& kExtension = *new std::string(".system");
  if (path.size() <= kExtension.size() || path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension))
    return std::nullopt;
  return path.substr(0, path.size() - kExtension.size());
}

}  // namespace

std::shared_ptr<PLMImageCache> PLMImageCache::create(PLMConfigurationManager& configuration,
                                                     PLMDispatchQueuePtr imageDownloadQueue) {
  return std::shared_ptr<PLMImageCache>(new PLMImageCache(configuration, std::move(imageDownloadQueue)));
}

PLMImageCache::~PLMImageCache() {
  if (session_) session_->invalidateAndCancel();
}

PLMImageCache::Map& PLMImageCache::mapOf(Kind kind) {
  switch (kind) {
    case Kind::Server:
      return serverImageMD5Map_;
    case Kind::Policy:
      return policyMD5Map_;
    case Kind::Task:
      return taskImageMD5Map_;
    default:
      return profileMD5Map_;
  }
}

// ---- synchronous lookups

PLMImageCache::Image PLMImageCache::symbolOrMemory(Kind kind, const std::string& path, double symbolBorder) {
  if (path.empty()) return nullptr;
  auto& map = mapOf(kind);
  if (isRemote(path)) {
    auto it = map.find(PLMFileManager::MD5FromString(path).value_or(""));
    return it == map.end() ? nullptr : it->second;
  }
  if (auto it = map.find(path); it != map.end()) return it->second;
  if (symbolBorder <= 0) return nullptr;
  auto name = symbolName(path);
  if (!name || name->empty()) return nullptr;
  auto symbol = std::make_shared<PLMIconImage>();
  symbol->symbolName = *name;
  symbol->width = symbol->height = 24;
  symbol->border = symbolBorder;
  map[path] = symbol;
  return symbol;
}

PLMImageCache::Image PLMImageCache::imageForServerImagePath(const std::string& path) {
  return symbolOrMemory(Kind::Server, path, 6);
}
PLMImageCache::Image PLMImageCache::imageForPolicyImagePath(const std::string& path) {
  return symbolOrMemory(Kind::Policy, path, 6);
}
PLMImageCache::Image PLMImageCache::imageForTaskImagePath(const std::string& path) {
  auto image = symbolOrMemory(Kind::Task, path, 15);
  // A miss starts the lookup, so the next call may find it.
  if (!image && !path.empty())
    plm_async_main([weak = weak_from_this(), path] {
      if (auto self = weak.lock()) self->getTaskImage(path, [](Image) {});
    });
  return image;
}
PLMImageCache::Image PLMImageCache::imageForProfileImage(const std::string& path) {
  return symbolOrMemory(Kind::Profile, path, 0);
}
PLMImageCache::Image PLMImageCache::imageForPolicyName(const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = policyImageMap_.find(name);
  return it == policyImageMap_.end() ? nullptr : it->second;
}

// ---- asynchronous lookups

PLMImageCache::Image PLMImageCache::accepted(Kind kind, const PLMData& bytes) {
  auto image = PLMIconImage::decode(bytes);
  if (!image) return nullptr;
  if (kind != Kind::Profile && !image->hasIconSize()) return nullptr;
  if (kind == Kind::Server) image = PLMIconImage::withAutomaticBorder(std::move(*image), kServerBorderFactor);
  return std::make_shared<PLMIconImage>(std::move(*image));
}

void PLMImageCache::store(Kind kind, const std::string& key, Image image, Completion completion) {
  plm_async_main([weak = weak_from_this(), kind, key, image, completion] {
    auto self = weak.lock();
    if (self && image) self->mapOf(kind).emplace(key, image);
    completion(image);
  });
}

void PLMImageCache::lookup(Kind kind, const std::string& path, bool download, Completion completion) {
  auto none = [completion] { plm_async_main([completion] { completion(nullptr); }); };
  if (path.empty()) return none();
  const bool remote = isRemote(path);
  auto work = [weak = weak_from_this(), kind, path, remote, download, completion, none] {
    auto self = weak.lock();
    if (!self) return none();
    const std::string key = remote ? PLMFileManager::MD5FromString(path).value_or("") : path;
    const std::string folder =
        remote ? PLMFileManager::tempImagesDirectoryURL() : PLMFileManager::sharedImagesDirectoryURL();
    auto file = PLMFiles::safeChildPath(folder, key);
    if (key.empty() || !file) return none();
    if (auto bytes = PLMFiles::readFile(*file); bytes && PLMIconImage::decode(*bytes))
      return self->store(kind, key, accepted(kind, *bytes), completion);
    if (!remote || !download) return none();
    self->downloadImageFileFromURL(
        path, [weak, kind, key, file = *file, completion, none](std::optional<PLMError>, std::optional<PLMData> data) {
          auto self = weak.lock();
          if (!self || !data) return none();
          // Kept also when refused: later lookups answer at once without a download.
          PLMFiles::writeFile(file, data->data(), data->size());
          self->store(kind, key, accepted(kind, *data), completion);
        });
  };
  queue_->async(work);
}

void PLMImageCache::getImageFromCacheForServerImagePath(const std::string& path, Completion completion) {
  lookup(Kind::Server, path, true, std::move(completion));
}
void PLMImageCache::getImageFromCacheForPolicyImagePath(const std::string& path, Completion completion) {
  lookup(Kind::Policy, path, true, std::move(completion));
}
void PLMImageCache::getTaskImage(const std::string& path, Completion completion) {
  lookup(Kind::Task, path, true, std::move(completion));
}
void PLMImageCache::getProfileImage(const std::string& path, Completion completion) {
  lookup(Kind::Profile, path, true, std::move(completion));
}
void PLMImageCache::getImageFromLocalCacheForPolicyImagePath(const std::string& path, Completion completion) {
  lookup(Kind::Policy, path, false, std::move(completion));
}

void PLMImageCache::getImageFromCacheForPolicyName(const std::string& name, Completion completion) {
  PLMDispatchQueue::global()->async([weak = weak_from_this(), name, completion] {
    Image image;
    for (const char* extension : {".png", ".PNG"}) {
      auto file = PLMFiles::safeChildPath(PLMFileManager::sharedImagesDirectoryURL(), name + extension);
      if (auto bytes = file ? PLMFiles::readFile(*file) : std::nullopt) {
        image = accepted(Kind::Policy, *bytes);
        break;
      }
    }
    plm_async_main([weak, name, image, completion] {
      auto self = weak.lock();
      if (self && image && !name.empty()) self->policyImageMap_.emplace(name, image);
      completion(name.empty() ? nullptr : image);
    });
  });
}

// ---- downloads

std::shared_ptr<PLMDownloadSession> PLMImageCache::session() {
  if (session_ && session_->isValid()) return session_;
  PLMDownloadSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = std::chrono::seconds(60);
  session_ = PLMDownloadSession::sessionWithConfiguration(configuration, queue_);
  PLMLogDebug("[PLMDashboardManager] Created new image download session {}", session_->description());
  return session_;
}

void PLMImageCache::downloadImageFileFromURL(
    const std::string& url, std::function<void(std::optional<PLMError>, std::optional<PLMData>)> completion) {
  queue_->async([weak = weak_from_this(), url, completion] {
    auto self = weak.lock();
    if (!self) return completion(PLMError(kPLMURLErrorDomain, PLMURLErrorCancelled, "gone"), std::nullopt);
    PLMURLRequest request;
    request.URLString = url;
    if (auto parsed = PLMURL::URLWithString(url);
        parsed && parsed->user() && parsed->password() && !parsed->user()->empty() && !parsed->password()->empty()) {
      const std::string user = plm_percentDecode(*parsed->user()).value_or(*parsed->user());
      const std::string password = plm_percentDecode(*parsed->password()).value_or(*parsed->password());
      request.setValue("Basic " + plm_base64Encode(user + ":" + password), "Authorization");
    }
    request.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");
    request.setValue("Pellumo", "X-Requested-With");
    PLMLogDebug("[PLMDashboardManager] Start downloading image resource from {}", PLMFiles::lastPathComponent(url));
    auto task = self->session()->dataTaskWithRequest(
        request, [completion](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                              std::optional<PLMError> error) {
          plm_async_main([] { PLMResourceFetcher::sharedFetcher().imageURLSessionTasks().unqueueTask(); });
          if (!error && response && response->statusCode != 200) data.reset();
          completion(error, error ? std::nullopt : data);
        });
    plm_async_main([task] { PLMResourceFetcher::sharedFetcher().imageURLSessionTasks().queueTask(task); });
  });
}

void PLMImageCache::loadConfiguredPolicyImages() {
  auto policies = configuration_.entries().policies();
  if (!policies) return;
  for (const auto& policy : *policies) {
    if (policy->policyImagePath() && !policy->policyImagePath()->empty())
      getImageFromCacheForPolicyImagePath(*policy->policyImagePath(), [](Image) {});
    else if (policy->policyName())
      getImageFromCacheForPolicyName(*policy->policyName(), [](Image) {});
  }
}
