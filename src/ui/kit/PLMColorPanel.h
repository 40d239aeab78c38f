#pragma once
// The theme palette: every screen's colours, blur styles and opacities, the palettes
// of tasks, profiles and policies, and a few painted gradient patterns. Dynamic
// colours resolve per trait collection; "setting-first" ones read the appearance
// setting (kPLMAppInterfaceStyle: 1 light, 2 dark) before the traits. Main queue only
// (the two caches have no lock).
#include <cstdint>
#include <vector>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIGeometry.h"

class PLMColorPanel {
 public:
  static bool isDarkMode();
  // The appearance setting: 1 light, 2 dark, anything else the system's.
  static int64_t interfaceStyleSetting();

#define PLM_COLOR(name) static PLMUIColorPtr name();
  PLM_COLOR(debugColor)
  PLM_COLOR(commentColor)
  PLM_COLOR(descriptionColor)
  PLM_COLOR(keywordColor)
  PLM_COLOR(subKeywordColor)
  PLM_COLOR(borderColor)
  PLM_COLOR(groupedBackgroundColor)
  PLM_COLOR(secondaryGroupedBackgroundColor)
  PLM_COLOR(bottomBarBorderColor)
  PLM_COLOR(toolBarBorderColor)
  PLM_COLOR(dimBackgroundColor)
  PLM_COLOR(secondDimBackgroundColor)
  PLM_COLOR(controllerTransitioningDimBackgroundColor)
  PLM_COLOR(controllerTransitioningMaskColor)
  PLM_COLOR(blurButtonBackgroundColor)
  PLM_COLOR(primaryBackgroundColor)
  PLM_COLOR(disabledMaskColor)
  PLM_COLOR(disabledMaskColor2)
  PLM_COLOR(rawBackgroundColor)
  PLM_COLOR(contextTransientBackgroundColor)
  PLM_COLOR(pureBackgroundColor)
  PLM_COLOR(pickerViewCellBorderColor)
  PLM_COLOR(pickerViewCellSelectedBorderColor)
  PLM_COLOR(resourceImageContainerViewBorderColor)
  PLM_COLOR(secondaryBackgroundColor)
  PLM_COLOR(galleryBackgroundColor)
  // A gallery tile's card and its picture's frame: lifted off the gallery by a shadow
  // in light appearance, by a lighter grey in dark (a shadow does not show on black).
  PLM_COLOR(galleryCardColor)
  PLM_COLOR(galleryImageBackgroundColor)
  PLM_COLOR(cellHighlightedColor)
  PLM_COLOR(policyTypeBackgroundColor)
  PLM_COLOR(primaryTintColor)
  PLM_COLOR(lightPrimaryTintColor)
  PLM_COLOR(textButtonColor)
  PLM_COLOR(textButton2Color)
  PLM_COLOR(typeTextColor)
  PLM_COLOR(typeTextBackgroundColor)
  PLM_COLOR(blurAdjustmentColor)
  PLM_COLOR(secondaryTintColor)
  PLM_COLOR(thirdTintColor)
  PLM_COLOR(fourthTintColor)
  PLM_COLOR(deleteColor)
  PLM_COLOR(shareActionColor)
  PLM_COLOR(policyRouteColor)
  PLM_COLOR(resourceImageColor)
  PLM_COLOR(serverSecondColor)
  PLM_COLOR(policySecondColor)
  PLM_COLOR(generalSectionColor)
  PLM_COLOR(textColor)
  PLM_COLOR(barItemTextColor)
  PLM_COLOR(disabledTextColor)
  PLM_COLOR(lightTextColor)
  // The main screen's notice band, under light text in either appearance.
  PLM_COLOR(notifyBackgroundColor)
  PLM_COLOR(detailTextColor)
  PLM_COLOR(timeTextColor)
  PLM_COLOR(sliderIndicatorColor)
  PLM_COLOR(disabledColor)
  PLM_COLOR(textButtonBackgroundColor)
  PLM_COLOR(roundedCornerBackgroundColor)
  PLM_COLOR(decorationColor)
  PLM_COLOR(separatorColor)
  PLM_COLOR(verticalSeparatorColor)
  PLM_COLOR(verticalProcessSeparatorColor)
  PLM_COLOR(uploadImageColor)
  PLM_COLOR(downloadImageColor)
  PLM_COLOR(uploadTextColor)
  PLM_COLOR(downloadTextColor)
  PLM_COLOR(policyColor)
  PLM_COLOR(serverColor)
  PLM_COLOR(directColor)
  PLM_COLOR(rejectColor)
  PLM_COLOR(activityColor)
  PLM_COLOR(filterColor)
  PLM_COLOR(rewriteColor)
  PLM_COLOR(DNSColor)
  PLM_COLOR(mitmColor)
  PLM_COLOR(evaluateLogColor)
  PLM_COLOR(evaluateColor)
  PLM_COLOR(tunnelEvaluateColor)
  PLM_COLOR(onlineColor)
  PLM_COLOR(offlineColor)
  PLM_COLOR(lightGrayColor)
  PLM_COLOR(placeholderColor)
  PLM_COLOR(parsedContentColor)
  PLM_COLOR(scanViewDimBackgroundColor)
  PLM_COLOR(httpRecordPrimaryColor)
  PLM_COLOR(httpRecordSecondaryColor)
  PLM_COLOR(transitionBackgroundColor)
#undef PLM_COLOR

  // Blur styles (the platform's material numbers).
  static int dimBackgroundBlurEffectStyle() {
    return 6;
  }
  static int panelBlurEffectStyle() {
    return 8;
  }
  static int toolBarBlurEffectStyle() {
    return 10;
  }
  static int navigationBarBlurEffectStyle() {
    return 10;
  }

  static double additionalShadowImageOpacity() {
    return 0.4;
  }
  static double dropShadowOpacity() {
    return 0.36;
  }
  // Fractions kept as the platform's single-precision values.
  static double topEdgeVisualEffectBlurFraction() {
    return static_cast<double>(0.12f);
  }
  static double bottomEdgeVisualEffectBlurFraction() {
    return static_cast<double>(0.12f);
  }
  static double topEdgeGradientEffectAlpha() {
    return static_cast<double>(0.99f);
  }
  static double bottomEdgeGradientEffectAlpha() {
    return static_cast<double>(0.99f);
  }
  static double controllerAnimationTransitionShadowOpacity() {
    return 0.16;
  }
  static double cellShadowOpacity() {
    return 0.2;
  }

  static PLMUIColorPtr colorWithHash(uint64_t hash);
  static PLMUIColorPtr taskColorWithHash(uint64_t hash);
  static PLMUIColorPtr profileColorWithHash(uint64_t hash);
  // Index 0: clear (not cached); 1...49: a solid or gradient colour, made once and
  // kept; 50 and above: none.
  static PLMUIColorPtr policyBackgroundColorWithIndex(uint64_t index);
  static size_t policyBackgroundCacheSize();

  static PLMUIColorPtr gradientFromColor(const PLMUIColorPtr& from, const PLMUIColorPtr& to, double width);
  static PLMUIColorPtr gradientColors(const std::vector<PLMUIColorPtr>& colors, PLMRect frame);
  static PLMUIColorPtr splashGradientFontColor();
  // Made by the first call; every later call answers that colour whatever its size.
  static PLMUIColorPtr gradientTitleColorWithWidth(double width, double height);
};
