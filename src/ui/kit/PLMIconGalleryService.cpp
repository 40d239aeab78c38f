#include "ui/kit/PLMIconGalleryService.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hub/PLMDashboardManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDownloadSession.h"

namespace {

PLMValue valueOf(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number()) return j.get<double>();
  if (j.is_array()) {
    PLMArray a;
    for (const auto& x : j) a.push_back(valueOf(x));
    return a;
  }
  if (j.is_object()) {
    PLMDictionary d;
    for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = valueOf(it.value());
    return d;
  }
  return PLMValue();
}

// The addresses live in the state hub; galleries are fetched with the platform's
// session and kept for the process. Images: symbols are drawn by the page; downloaded
// icon images are not decoded here yet, so they stay empty.
class HubIconGalleryService : public PLMIconGalleryService {
 public:
  std::vector<std::string> iconGalleryURLs() override {
    std::vector<std::string> out;
    for (const PLMValue& v : PLMDashboardManager::sharedManager()->iconGalleryURLs())
      if (const std::string* s = v.string()) out.push_back(*s);
    return out;
  }
  void updateIconGallery(const std::vector<std::string>& urls) override {
    PLMArray a(urls.begin(), urls.end());
    PLMDashboardManager::sharedManager()->updateIconGallery(a);
  }
  std::optional<PLMIconGallery> cachedIconGalleryForURL(const std::string& url) override {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(url);
    return it == cache_.end() ? std::nullopt : std::optional(it->second);
  }
  void updateIconGalleryWithURL(const std::string& url, GalleryCompletion completion) override {
    if (!session_)
      session_ =
          PLMDownloadSession::sessionWithConfiguration({}, PLMDispatchQueue::serial("com.ambrelio.pellumo.ui.gallery"));
    PLMURLRequest request;
    request.URLString = url;
    auto task = session_->dataTaskWithRequest(
        request, [this, url, completion](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                         std::optional<PLMError> error) {
          std::optional<PLMIconGallery> gallery;
          if (!error) {
            auto json =
                nlohmann::json::parse(data ? std::string(data->begin(), data->end()) : std::string(), nullptr, false);
            gallery = PLMIconGallery::fromDictionary(valueOf(json));
            if (!gallery) error = PLMError{"PLMIconGalleryService", 1, "Invalid response"};
          }
          if (gallery) {
            std::lock_guard lock(mutex_);
            cache_[url] = *gallery;
          }
          plm_async_main([completion, error, gallery] { completion(error, gallery); });
        });
    task->resume();
  }
  PLMUIImagePtr imageForPolicyImagePath(const std::string& path) override {
    static const std::string suffix = ".system";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      return PLMUIImage::systemImage(path.substr(0, path.size() - suffix.size()));
    return nullptr;
  }
  void imageFromCacheForPolicyImagePath(const std::string& path, std::function<void(PLMUIImagePtr)> done) override {
    PLMUIImagePtr image = imageForPolicyImagePath(path);
    plm_async_main([done, image] { done(image); });
  }

 private:
  std::mutex mutex_;
  std::map<std::string, PLMIconGallery> cache_;
  std::shared_ptr<PLMDownloadSession> session_;
};

std::shared_ptr<PLMIconGalleryService>& sharedService() {
  static std::shared_ptr<PLMIconGalleryService> service;
  return service;
}

}  // namespace

std::shared_ptr<PLMIconGalleryService> PLMIconGalleryService::shared() {
  if (!sharedService()) sharedService() = std::make_shared<HubIconGalleryService>();
  return sharedService();
}

void PLMIconGalleryService::setShared(std::shared_ptr<PLMIconGalleryService> service) {
  sharedService() = std::move(service);
}
