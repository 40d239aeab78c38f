#include "ui/screens/resources/PLMResourceIcon.h"

#include "hub/PLMImageCache.h"
#include "ui/kit/PLMSymbolGallery.h"

PLMUIImagePtr plm_resourceIcon(PLMImageCache& images, const std::string& path, const char* fallback,
                               std::function<void()> arrived) {
  PLMUIImagePtr image;
  if (!path.empty()) {
    if (auto held = images.imageForServerImagePath(path)) {
      image = plm_imageFromIconImage(*held);
    } else {
      images.getImageFromCacheForServerImagePath(path, [arrived = std::move(arrived)](PLMImageCache::Image loaded) {
        if (loaded && arrived) arrived();
      });
    }
  }
  if (!image) image = PLMUIImage::named(fallback);
  return image ? image->withRenderingMode(PLMUIImage::RenderingMode::AlwaysTemplate) : nullptr;
}
