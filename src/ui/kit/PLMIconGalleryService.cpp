#include "ui/kit/PLMIconGalleryService.h"

#include "hub/PLMDashboardManager.h"
#include "hub/PLMImageCache.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMSymbolGallery.h"

namespace {

// The hub keeps the addresses, fetches and caches the galleries and decodes the icons;
// the service only turns its icons into view images.
class HubIconGalleryService : public PLMIconGalleryService {
 public:
  std::vector<std::string> iconGalleryURLs() override {
    std::vector<std::string> out;
    for (const PLMValue& v : hub()->histories()->iconGalleryURLs())
      if (const std::string* s = v.string()) out.push_back(*s);
    return out;
  }
  void updateIconGallery(const std::vector<std::string>& urls) override {
    hub()->histories()->updateIconGallery(PLMArray(urls.begin(), urls.end()));
  }
  std::optional<PLMIconGallery> cachedIconGalleryForURL(const std::string& url) override {
    return hub()->histories()->getCachedIconGalleryForURL(url);
  }
  void updateIconGalleryWithURL(const std::string& url, GalleryCompletion completion) override {
    hub()->histories()->updateIconGalleryWithURL(
        url, [completion](std::optional<PLMError> error, std::optional<PLMIconGallery> gallery) {
          plm_async_main([completion, error, gallery] { completion(error, gallery); });
        });
  }
  PLMUIImagePtr imageForPolicyImagePath(const std::string& path) override {
    auto icon = hub()->images().imageForPolicyImagePath(path);
    return icon ? plm_imageFromIconImage(*icon) : nullptr;
  }
  void imageFromCacheForPolicyImagePath(const std::string& path, std::function<void(PLMUIImagePtr)> done) override {
    hub()->images().getImageFromCacheForPolicyImagePath(
        path, [done](PLMImageCache::Image icon) { done(icon ? plm_imageFromIconImage(*icon) : nullptr); });
  }

 private:
  static std::shared_ptr<PLMDashboardManager> hub() { return PLMDashboardManager::sharedManager(); }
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
