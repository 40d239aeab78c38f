#include "ui/screens/servers/PLMPolicyIcon.h"

#include "hub/PLMDashboardLook.h"
#include "hub/PLMImageCache.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/screens/servers/PLMColorPickerViewController.h"

PLMPolicyIcon PLMPolicyIcon::of(PLMDashboardLook& look, PLMImageCache& images, const std::string& name,
                                const std::string& path, std::function<void()> loaded) {
  std::optional<int64_t> index;
  if (auto it = look.policyBackgroundColorMap().find(name); it != look.policyBackgroundColorMap().end())
    index = it->second.integerValue();
  auto colorOf = [&look](int64_t i) -> PLMUIColorPtr {
    if (auto own = look.customizedPolicyBackgroundColor(i)) return PLMColorPickerViewController::colorOf(*own);
    if (i >= 0 && i < PLMColorPickerViewController::kPresetCount)
      return PLMColorPanel::policyBackgroundColorWithIndex(uint64_t(i));
    return PLMColorPanel::policyColor();
  };
  PLMPolicyIcon icon{.image = PLMUIImage::named("proxy-policy-colorful"),
                     .backdrop = index ? colorOf(*index) : PLMColorPanel::policyColor(),
                     .tint = PLMColorPanel::policyColor()};
  if (path.empty()) return icon;
  auto held = images.imageForPolicyImagePath(path);
  if (!held) {
    images.getImageFromCacheForPolicyImagePath(path, [loaded = std::move(loaded)](PLMImageCache::Image image) {
      if (image && loaded) loaded();
    });
    return icon;
  }
  if (auto image = plm_imageFromIconImage(*held)) icon.image = image;
  // A symbol sits on the theme's colour, a picture on the first preset's.
  const bool symbol = path.ends_with(".system");
  if (!index) icon.backdrop = symbol ? PLMColorPanel::policyColor() : colorOf(0);
  if (symbol) icon.tint = PLMUIColor::whiteColor();
  return icon;
}
