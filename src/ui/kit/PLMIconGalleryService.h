#pragma once
// What the symbol picker asks of the state hub: the subscribed gallery addresses,
// downloading and caching a gallery, and icon images by their locations. The
// application's service is the hub's (its galleries and image caches); tests give
// their own. Completions run on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMGalleries.h"
#include "platform/PLMError.h"
#include "ui/platform/PLMUIImage.h"

class PLMIconGalleryService {
 public:
  virtual ~PLMIconGalleryService() = default;
  virtual std::vector<std::string> iconGalleryURLs() = 0;
  virtual void updateIconGallery(const std::vector<std::string>& urls) = 0;
  virtual std::optional<PLMIconGallery> cachedIconGalleryForURL(const std::string& url) = 0;
  using GalleryCompletion = std::function<void(std::optional<PLMError> error, std::optional<PLMIconGallery> gallery)>;
  virtual void updateIconGalleryWithURL(const std::string& url, GalleryCompletion completion) = 0;
  // An image in memory for an icon location ("name.system" or an image URL), or none.
  virtual PLMUIImagePtr imageForPolicyImagePath(const std::string& path) = 0;
  // The image from the caches, downloading it when needed; nullptr when there is none.
  virtual void imageFromCacheForPolicyImagePath(const std::string& path, std::function<void(PLMUIImagePtr)> done) = 0;

  // The service the pickers use (the hub's unless one was set).
  static std::shared_ptr<PLMIconGalleryService> shared();
  static void setShared(std::shared_ptr<PLMIconGalleryService> service);
};
