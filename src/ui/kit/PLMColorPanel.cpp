#include "ui/kit/PLMColorPanel.h"

#include <map>

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIImage.h"

namespace {

using C = PLMUIColor;

PLMUIColorPtr rgb(int r, int g, int b, double a = 1) {
  return C::rgb(r, g, b, a);
}
PLMUIColorPtr grey(double level, double a = 1) {
  return C::white(level, a);
}
// Trait-driven: the dark variant for a dark trait collection.
PLMUIColorPtr dyn(PLMUIColorPtr light, PLMUIColorPtr dark) {
  return C::lightDark(std::move(light), std::move(dark));
}
// Setting-first: the appearance setting, then the traits.
PLMUIColorPtr settingFirst(PLMUIColorPtr light, PLMUIColorPtr dark) {
  return C::dynamic([light, dark](const PLMUITraitCollection& t) {
    int64_t setting = PLMColorPanel::interfaceStyleSetting();
    if (setting == 2) return dark;
    if (setting == 1) return light;
    return t.userInterfaceStyle == PLMUIUserInterfaceStyle::Dark ? dark : light;
  });
}

PLMRGBA rgba(const PLMUIColorPtr& c) {
  return c ? c->cgColor() : PLMRGBA{};
}

PLMRGBA rgba255(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1};
}

}  // namespace

int64_t PLMColorPanel::interfaceStyleSetting() {
  return PLMUserDefaults::standard()->integerForKey(kPLMAppInterfaceStyle);
}

bool PLMColorPanel::isDarkMode() {
  int64_t setting = interfaceStyleSetting();
  if (setting == 2) return true;
  if (setting == 1) return false;
  return PLMUIApplication::shared().systemUserInterfaceStyle() == PLMUIUserInterfaceStyle::Dark;
}

#define PLM_COLOR(name, expr)           \
  PLMUIColorPtr PLMColorPanel::name() { \
    return expr;                        \
  }

PLM_COLOR(debugColor, C::cyanColor())
PLM_COLOR(commentColor, dyn(rgb(152, 152, 160), rgb(112, 120, 128)))
PLM_COLOR(descriptionColor, dyn(rgb(72, 131, 37), rgb(102, 110, 118)))
PLM_COLOR(keywordColor, dyn(rgb(160, 69, 160), rgb(195, 70, 50)))
PLM_COLOR(subKeywordColor, dyn(rgb(195, 70, 50), rgb(175, 137, 98)))
PLM_COLOR(borderColor, dyn(rgb(94, 95, 115, 0.2), rgb(94, 95, 115, 0.2)))
PLM_COLOR(groupedBackgroundColor, C::systemGroupedBackgroundColor())
PLM_COLOR(secondaryGroupedBackgroundColor, C::secondarySystemGroupedBackgroundColor())
PLM_COLOR(bottomBarBorderColor, settingFirst(grey(0.5, 0.18), grey(0.3, 0.18)))
PLM_COLOR(toolBarBorderColor, settingFirst(grey(0.5, 0.18), grey(0.3, 0.18)))
PLM_COLOR(dimBackgroundColor, dyn(grey(0, 0.28), grey(0, 0.28)))
PLM_COLOR(secondDimBackgroundColor, dyn(grey(0.1, 0.5), grey(0, 0.5)))
PLM_COLOR(controllerTransitioningDimBackgroundColor, dyn(grey(0.5, 0.18), grey(0.5, 0.18)))
PLM_COLOR(controllerTransitioningMaskColor, dyn(C::whiteColor(), C::secondarySystemBackgroundColor()))
PLM_COLOR(blurButtonBackgroundColor, dyn(grey(0, 0.23), grey(0, 0.23)))
PLM_COLOR(primaryBackgroundColor, dyn(C::whiteColor(), C::systemBackgroundColor()))
PLM_COLOR(disabledMaskColor, dyn(grey(1, 0.8), C::systemBackgroundColor()->withAlphaComponent(0.6)))
PLM_COLOR(disabledMaskColor2, dyn(grey(1, 0.8), rgb(22, 21, 26, 0.8)))
PLM_COLOR(rawBackgroundColor, dyn(rgb(242, 242, 247), C::systemBackgroundColor()))
PLM_COLOR(contextTransientBackgroundColor, settingFirst(C::whiteColor(), rgb(44, 44, 46)))
PLM_COLOR(pureBackgroundColor, settingFirst(C::whiteColor(), C::blackColor()))
PLM_COLOR(pickerViewCellBorderColor, dyn(grey(0.92), C::tertiarySystemBackgroundColor()))
PLM_COLOR(pickerViewCellSelectedBorderColor, dyn(grey(0), grey(1)))
PLM_COLOR(resourceImageContainerViewBorderColor, C::dynamic([](const PLMUITraitCollection& t) {
            switch (t.userInterfaceStyle) {
              case PLMUIUserInterfaceStyle::Light:
                return grey(1, 0.8);
              case PLMUIUserInterfaceStyle::Dark:
                return rgb(22, 21, 26, 0.8);
              default:
                return C::clearColor();
            }
          }))
PLM_COLOR(secondaryBackgroundColor, dyn(rgb(241, 241, 241), rgb(22, 26, 38)))
PLM_COLOR(galleryBackgroundColor, dyn(primaryBackgroundColor(), C::systemBackgroundColor()))
PLM_COLOR(galleryCardColor, dyn(C::whiteColor(), C::secondarySystemBackgroundColor()))
PLM_COLOR(galleryImageBackgroundColor, dyn(C::whiteColor(), C::tertiarySystemBackgroundColor()))
PLM_COLOR(cellHighlightedColor, dyn(rgb(209, 209, 214), rgb(58, 58, 60)))
PLM_COLOR(policyTypeBackgroundColor, dyn(rgb(94, 95, 115, 0.42), rgb(174, 175, 195, 0.42)))
PLM_COLOR(primaryTintColor, C::systemBlueColor())
PLM_COLOR(lightPrimaryTintColor, C::systemGray3Color())
PLM_COLOR(textButtonColor, C::systemBlueColor())
PLM_COLOR(textButton2Color, dyn(C::systemBlueColor(), C::whiteColor()))
PLM_COLOR(typeTextColor, dyn(grey(1), grey(1)))
PLM_COLOR(typeTextBackgroundColor, dyn(rgb(94, 95, 115), rgb(66, 67, 81)))
PLM_COLOR(blurAdjustmentColor, dyn(rgb(94, 95, 115, 0.38), rgb(94, 95, 115, 0.38)))
PLM_COLOR(secondaryTintColor, C::systemBlueColor())
PLM_COLOR(thirdTintColor, C::systemPurpleColor())
PLM_COLOR(fourthTintColor, C::systemTealColor())
PLM_COLOR(deleteColor, C::systemRedColor())
PLM_COLOR(shareActionColor, C::systemOrangeColor())
PLM_COLOR(policyRouteColor, dyn(rgb(94, 95, 115, 0.3), grey(1, 0.28)))
PLM_COLOR(resourceImageColor, primaryTintColor())
PLM_COLOR(serverSecondColor, rgb(0, 122, 255, 0.18))
PLM_COLOR(policySecondColor, rgb(28, 179, 155, 0.18))
PLM_COLOR(generalSectionColor, rgb(92, 128, 230))
PLM_COLOR(textColor, dyn(grey(0.07), C::labelColor()))
PLM_COLOR(barItemTextColor, textColor())
PLM_COLOR(disabledTextColor, dyn(rgb(208, 208, 210), rgb(52, 52, 52)))
PLM_COLOR(lightTextColor, C::whiteColor())
PLM_COLOR(notifyBackgroundColor, dyn(rgb(44, 44, 46), rgb(58, 58, 60)))
PLM_COLOR(detailTextColor, C::systemGrayColor())
PLM_COLOR(timeTextColor, dyn(rgb(138, 137, 142, 0.6), rgb(152, 152, 158, 0.6)))
PLM_COLOR(sliderIndicatorColor, C::systemGrayColor())
PLM_COLOR(disabledColor, dyn(rgb(120, 120, 120, 0.3), rgb(80, 80, 80, 0.4)))
PLM_COLOR(textButtonBackgroundColor, dyn(rgb(238, 238, 239), C::secondarySystemBackgroundColor()))
PLM_COLOR(roundedCornerBackgroundColor, settingFirst(C::whiteColor(), rgb(22, 21, 26)))
PLM_COLOR(decorationColor, rgb(94, 95, 115))
PLM_COLOR(separatorColor, dyn(rgb(242, 243, 243), rgb(56, 56, 56, 0.26)))
PLM_COLOR(verticalSeparatorColor, dyn(rgb(223, 225, 225, 0.68), rgb(66, 66, 66, 0.3)))
PLM_COLOR(verticalProcessSeparatorColor, dyn(rgb(128, 130, 134), rgb(158, 158, 165)))
PLM_COLOR(uploadImageColor, C::systemGrayColor())
PLM_COLOR(downloadImageColor, C::systemGrayColor())
PLM_COLOR(uploadTextColor, textColor())
PLM_COLOR(downloadTextColor, textColor())
PLM_COLOR(policyColor, rgb(28, 179, 155))
PLM_COLOR(serverColor, rgb(50, 173, 230))
PLM_COLOR(directColor, C::systemOrangeColor())
PLM_COLOR(rejectColor, rgb(208, 2, 27))
PLM_COLOR(activityColor, rgb(227, 74, 35))
PLM_COLOR(filterColor, rgb(97, 58, 205))
PLM_COLOR(rewriteColor, rgb(255, 58, 130))
PLM_COLOR(DNSColor, rgb(177, 71, 215))
PLM_COLOR(mitmColor, C::systemGreenColor())
PLM_COLOR(evaluateLogColor, rgb(97, 100, 104))
PLM_COLOR(evaluateColor, rgb(32, 41, 92))
PLM_COLOR(tunnelEvaluateColor, rgb(227, 74, 35))
PLM_COLOR(onlineColor, serverColor())
PLM_COLOR(offlineColor, rgb(166, 166, 166))
PLM_COLOR(lightGrayColor, rgb(155, 155, 155))
PLM_COLOR(placeholderColor, rgb(155, 155, 155))
PLM_COLOR(parsedContentColor, rgb(31, 178, 75))
PLM_COLOR(scanViewDimBackgroundColor, grey(0, 0.38))
PLM_COLOR(httpRecordPrimaryColor, rgb(0, 122, 255))
PLM_COLOR(httpRecordSecondaryColor, rgb(227, 74, 35))
PLM_COLOR(transitionBackgroundColor, grey(0, 0.1))
#undef PLM_COLOR

namespace {
const int kPalette9[9][3] = {{126, 211, 33}, {175, 76, 255}, {227, 74, 35},  {208, 2, 27}, {90, 200, 250},
                             {97, 58, 205},  {28, 179, 155}, {245, 176, 45}, {31, 178, 75}};
const int kPalette11[11][3] = {{23, 94, 202},  {153, 38, 193}, {227, 78, 152}, {80, 180, 44},
                               {219, 30, 58},  {229, 79, 38},  {249, 163, 63}, {37, 142, 231},
                               {48, 189, 206}, {47, 193, 165}, {103, 64, 211}};
}  // namespace

PLMUIColorPtr PLMColorPanel::colorWithHash(uint64_t hash) {
  const int* c = kPalette9[hash % 9];
  return rgb(c[0], c[1], c[2]);
}

PLMUIColorPtr PLMColorPanel::taskColorWithHash(uint64_t hash) {
  const int* c = kPalette11[hash % 11];
  return rgb(c[0], c[1], c[2]);
}

PLMUIColorPtr PLMColorPanel::profileColorWithHash(uint64_t hash) {
  const int* c = kPalette11[hash % 11];
  return rgb(c[0], c[1], c[2], 0.8);
}

namespace {
std::map<uint64_t, PLMUIColorPtr>& policyCache() {
  static std::map<uint64_t, PLMUIColorPtr> cache;
  return cache;
}

// Index 1...19 solid, 20...49 gradients of two or three stops.
const std::vector<std::vector<int>>& policyTable() {
  static const std::vector<std::vector<int>> table = {
      {},
      {166, 165, 165},
      {94, 95, 115},
      {90, 200, 250},
      {187, 103, 255},
      {0, 122, 255},
      {245, 166, 35},
      {31, 178, 75},
      {208, 2, 27},
      {30, 215, 96},
      {223, 70, 146},
      {28, 179, 155},
      {227, 74, 35},
      {97, 58, 205},
      {126, 211, 33},
      {166, 254, 0},
      {175, 76, 255},
      {248, 231, 28},
      {139, 87, 42},
      {189, 16, 224},
      {177, 71, 215, 129, 6, 171},
      {77, 169, 240, 0, 119, 223},
      {45, 117, 221, 0, 70, 184},
      {241, 122, 80, 216, 37, 0},
      {124, 127, 132, 79, 81, 84},
      {80, 214, 182, 0, 160, 141},
      {94, 219, 218, 0, 156, 195},
      {130, 94, 238, 76, 34, 184},
      {247, 58, 85, 192, 0, 31},
      {246, 111, 176, 207, 40, 125},
      {240, 183, 0, 229, 137, 18},
      {255, 0, 0, 199, 2, 2},
      {249, 60, 62, 92, 17, 15},
      {55, 174, 226, 25, 147, 197},
      {30, 215, 96, 23, 196, 85},
      {72, 233, 101, 2, 183, 158},
      {18, 194, 233, 196, 113, 237, 246, 79, 89},
      {143, 148, 251, 78, 84, 200},
      {248, 80, 50, 231, 56, 39},
      {131, 58, 180, 253, 29, 29, 252, 176, 69},
      {248, 87, 166, 255, 88, 88},
      {220, 227, 91, 69, 182, 73},
      {0, 242, 96, 5, 117, 230},
      {109, 213, 237, 33, 147, 176},
      {44, 83, 100, 15, 32, 39},
      {66, 134, 244, 55, 59, 68},
      {252, 70, 107, 63, 94, 251},
      {157, 80, 187, 110, 72, 170},
      {97, 202, 64, 63, 158, 25},
      {15, 12, 41, 48, 43, 99, 36, 36, 62},
  };
  return table;
}
}  // namespace

PLMUIColorPtr PLMColorPanel::policyBackgroundColorWithIndex(uint64_t index) {
  if (index == 0) return C::clearColor();
  if (index >= 50) return nullptr;
  auto& cache = policyCache();
  auto it = cache.find(index);
  if (it != cache.end()) return it->second;
  const std::vector<int>& stops = policyTable()[index];
  PLMUIColorPtr color;
  if (index < 20) {
    color = rgb(stops[0], stops[1], stops[2]);
  } else {
    std::vector<PLMUIColorPtr> colors;
    for (size_t i = 0; i + 2 < stops.size(); i += 3) colors.push_back(rgb(stops[i], stops[i + 1], stops[i + 2]));
    color = gradientColors(colors, {0, 0, 38, 38});
  }
  cache[index] = color;
  return color;
}

size_t PLMColorPanel::policyBackgroundCacheSize() {
  return policyCache().size();
}

PLMUIColorPtr PLMColorPanel::gradientFromColor(const PLMUIColorPtr& from, const PLMUIColorPtr& to, double width) {
  PLMUIGradientPaint p;
  p.start = {0, 0};
  p.end = {width, 0};
  p.colors = {rgba(from), rgba(to)};
  return C::pattern(PLMUIImage::gradient({width, 1}, 2, {p}));
}

PLMUIColorPtr PLMColorPanel::gradientColors(const std::vector<PLMUIColorPtr>& colors, PLMRect frame) {
  // A gradient layer from the top-left to the bottom-right corner of the frame; a
  // layer's gradient runs on beyond its end points.
  PLMUIGradientPaint p;
  p.start = {0, 0};
  p.end = {frame.width(), frame.height()};
  for (const auto& c : colors) p.colors.push_back(rgba(c));
  p.extendBefore = p.extendAfter = true;
  return C::pattern(PLMUIImage::gradient(frame.size, 2, {p}));
}

namespace {
PLMUIColorPtr splashPattern(double width, double height, double bandEnd, PLMPoint gradientEnd) {
  PLMUIGradientPaint band;
  band.start = {0, 0};
  band.end = {bandEnd, 0};
  band.colors = {rgba255(0, 122, 255), rgba255(0, 122, 255)};
  PLMUIGradientPaint sweep;
  sweep.start = {bandEnd, 0};
  sweep.end = gradientEnd;
  sweep.colors = {rgba255(0, 122, 255), rgba255(255, 30, 100)};
  return C::pattern(PLMUIImage::gradient({width, height}, 2, {band, sweep}));
}
}  // namespace

PLMUIColorPtr PLMColorPanel::splashGradientFontColor() {
  return splashPattern(230, 150, 100, {230, 150});
}

PLMUIColorPtr PLMColorPanel::gradientTitleColorWithWidth(double width, double height) {
  static PLMUIColorPtr cached;
  if (!cached) cached = splashPattern(width, height, 0.4 * width, {width, height});
  return cached;
}
