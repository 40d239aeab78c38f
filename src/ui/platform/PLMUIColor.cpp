#include "ui/platform/PLMUIColor.h"

#include <cmath>
#include <mutex>

#include "fmt/format.h"
#include "ui/platform/PLMUIImage.h"

std::string PLMRGBA::css() const {
  auto c = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  return fmt::format("rgba({},{},{},{})", c(r), c(g), c(b), std::round(std::clamp(a, 0.0, 1.0) * 1000.0) / 1000.0);
}

namespace {
thread_local const PLMUITraitCollection* tCurrentTraits = nullptr;
std::mutex gFallbackMutex;
std::function<PLMUITraitCollection()> gFallback;
}  // namespace

PLMUITraitCollection PLMUITraitCollection::current() {
  if (tCurrentTraits) return *tCurrentTraits;
  std::function<PLMUITraitCollection()> fallback;
  {
    std::lock_guard lock(gFallbackMutex);
    fallback = gFallback;
  }
  return fallback ? fallback() : PLMUITraitCollection{};
}

void PLMUITraitCollection::setFallback(std::function<PLMUITraitCollection()> provider) {
  std::lock_guard lock(gFallbackMutex);
  gFallback = std::move(provider);
}

PLMUITraitScope::PLMUITraitScope(const PLMUITraitCollection& traits) : previous_(tCurrentTraits), traits_(traits) {
  tCurrentTraits = &traits_;
}

PLMUITraitScope::~PLMUITraitScope() {
  tCurrentTraits = previous_;
}

PLMUIColorPtr PLMUIColor::fixed(PLMRGBA rgba, std::string name) {
  auto c = std::make_shared<PLMUIColor>(Kind::Fixed, std::move(name));
  c->rgba_ = rgba;
  return c;
}

PLMUIColorPtr PLMUIColor::rgb(int r, int g, int b, double alpha) {
  return fixed({r / 255.0, g / 255.0, b / 255.0, alpha});
}

PLMUIColorPtr PLMUIColor::white(double level, double alpha) {
  return fixed({level, level, level, alpha});
}

PLMUIColorPtr PLMUIColor::dynamic(Provider provider, std::string name) {
  auto c = std::make_shared<PLMUIColor>(Kind::Dynamic, std::move(name));
  c->provider_ = std::move(provider);
  return c;
}

PLMUIColorPtr PLMUIColor::lightDark(PLMUIColorPtr light, PLMUIColorPtr dark, std::string name) {
  return dynamic(
      [light, dark](const PLMUITraitCollection& t) {
        return t.userInterfaceStyle == PLMUIUserInterfaceStyle::Dark ? dark : light;
      },
      std::move(name));
}

PLMUIColorPtr PLMUIColor::pattern(std::shared_ptr<const PLMUIImage> image) {
  auto c = std::make_shared<PLMUIColor>(Kind::Pattern, "pattern");
  c->pattern_ = std::move(image);
  return c;
}

PLMUIColorPtr PLMUIColor::resolvedColor(const PLMUITraitCollection& traits) const {
  if (kind_ != Kind::Dynamic) return nullptr;
  PLMUIColorPtr c = provider_ ? provider_(traits) : nullptr;
  // Providers may answer other dynamic colours (a system colour); resolve those too.
  for (int depth = 0; c && c->kind_ == Kind::Dynamic && depth < 8; depth++)
    c = c->provider_ ? c->provider_(traits) : nullptr;
  return c;
}

PLMRGBA PLMUIColor::resolved(const PLMUITraitCollection& traits) const {
  switch (kind_) {
    case Kind::Fixed:
      return rgba_;
    case Kind::Pattern:
      return {0, 0, 0, 0};
    case Kind::Dynamic: {
      PLMUIColorPtr c = resolvedColor(traits);
      return c ? c->resolved(traits) : PLMRGBA{};
    }
  }
  return {};
}

PLMUIColorPtr PLMUIColor::withAlphaComponent(double alpha) const {
  switch (kind_) {
    case Kind::Fixed:
      return fixed({rgba_.r, rgba_.g, rgba_.b, alpha}, name_);
    case Kind::Pattern:
      return pattern(pattern_);
    case Kind::Dynamic: {
      Provider p = provider_;
      return dynamic(
          [p, alpha](const PLMUITraitCollection& t) -> PLMUIColorPtr {
            PLMUIColorPtr c = p ? p(t) : nullptr;
            return c ? c->withAlphaComponent(alpha) : nullptr;
          },
          name_);
    }
  }
  return nullptr;
}

bool PLMUIColor::isEqual(const PLMUIColor& other, const PLMUITraitCollection& traits) const {
  if (kind_ == Kind::Pattern || other.kind_ == Kind::Pattern) return pattern_ == other.pattern_;
  PLMRGBA a = resolved(traits), b = other.resolved(traits);
  auto same = [](double x, double y) { return std::fabs(x - y) < 1e-6; };
  return same(a.r, b.r) && same(a.g, b.g) && same(a.b, b.b) && same(a.a, b.a);
}

namespace {
// Named colours are made once; light and dark values as the platform publishes them.
PLMUIColorPtr named(const char* name, PLMRGBA light, PLMRGBA dark) {
  return PLMUIColor::lightDark(PLMUIColor::fixed(light, name), PLMUIColor::fixed(dark, name), name);
}
PLMRGBA c255(int r, int g, int b, double a = 1) {
  return {r / 255.0, g / 255.0, b / 255.0, a};
}
}  // namespace

#define PLM_NAMED_COLOR(method, expr)        \
  PLMUIColorPtr PLMUIColor::method() {       \
    static const PLMUIColorPtr color = expr; \
    return color;                            \
  }

PLM_NAMED_COLOR(clearColor, fixed({0, 0, 0, 0}, "clear"))
PLM_NAMED_COLOR(blackColor, fixed({0, 0, 0, 1}, "black"))
PLM_NAMED_COLOR(whiteColor, fixed({1, 1, 1, 1}, "white"))
PLM_NAMED_COLOR(cyanColor, fixed({0, 1, 1, 1}, "cyan"))
PLM_NAMED_COLOR(systemBlueColor, named("systemBlue", c255(0, 122, 255), c255(10, 132, 255)))
PLM_NAMED_COLOR(systemRedColor, named("systemRed", c255(255, 59, 48), c255(255, 69, 58)))
PLM_NAMED_COLOR(systemGreenColor, named("systemGreen", c255(52, 199, 89), c255(48, 209, 88)))
PLM_NAMED_COLOR(systemOrangeColor, named("systemOrange", c255(255, 149, 0), c255(255, 159, 10)))
PLM_NAMED_COLOR(systemPurpleColor, named("systemPurple", c255(175, 82, 222), c255(191, 90, 242)))
PLM_NAMED_COLOR(systemTealColor, named("systemTeal", c255(48, 176, 199), c255(64, 200, 224)))
PLM_NAMED_COLOR(systemYellowColor, named("systemYellow", c255(255, 204, 0), c255(255, 214, 10)))
PLM_NAMED_COLOR(systemPinkColor, named("systemPink", c255(255, 45, 85), c255(255, 55, 95)))
PLM_NAMED_COLOR(systemIndigoColor, named("systemIndigo", c255(88, 86, 214), c255(94, 92, 230)))
PLM_NAMED_COLOR(systemGrayColor, named("systemGray", c255(142, 142, 147), c255(142, 142, 147)))
PLM_NAMED_COLOR(systemGray2Color, named("systemGray2", c255(174, 174, 178), c255(99, 99, 102)))
PLM_NAMED_COLOR(systemGray3Color, named("systemGray3", c255(199, 199, 204), c255(72, 72, 74)))
PLM_NAMED_COLOR(systemGray4Color, named("systemGray4", c255(209, 209, 214), c255(58, 58, 60)))
PLM_NAMED_COLOR(systemGray5Color, named("systemGray5", c255(229, 229, 234), c255(44, 44, 46)))
PLM_NAMED_COLOR(systemGray6Color, named("systemGray6", c255(242, 242, 247), c255(28, 28, 30)))
PLM_NAMED_COLOR(labelColor, named("label", c255(0, 0, 0), c255(255, 255, 255)))
PLM_NAMED_COLOR(secondaryLabelColor, named("secondaryLabel", c255(60, 60, 67, 0.6), c255(235, 235, 245, 0.6)))
PLM_NAMED_COLOR(tertiaryLabelColor, named("tertiaryLabel", c255(60, 60, 67, 0.3), c255(235, 235, 245, 0.3)))
PLM_NAMED_COLOR(placeholderTextColor, named("placeholderText", c255(60, 60, 67, 0.3), c255(235, 235, 245, 0.3)))
PLM_NAMED_COLOR(separatorColor, named("separator", c255(60, 60, 67, 0.29), c255(84, 84, 88, 0.6)))
PLM_NAMED_COLOR(systemBackgroundColor, named("systemBackground", c255(255, 255, 255), c255(0, 0, 0)))
PLM_NAMED_COLOR(secondarySystemBackgroundColor,
                named("secondarySystemBackground", c255(242, 242, 247), c255(28, 28, 30)))
PLM_NAMED_COLOR(tertiarySystemBackgroundColor, named("tertiarySystemBackground", c255(255, 255, 255), c255(44, 44, 46)))
PLM_NAMED_COLOR(systemGroupedBackgroundColor, named("systemGroupedBackground", c255(242, 242, 247), c255(0, 0, 0)))
PLM_NAMED_COLOR(secondarySystemGroupedBackgroundColor,
                named("secondarySystemGroupedBackground", c255(255, 255, 255), c255(28, 28, 30)))
PLM_NAMED_COLOR(tertiarySystemGroupedBackgroundColor,
                named("tertiarySystemGroupedBackground", c255(242, 242, 247), c255(44, 44, 46)))
PLM_NAMED_COLOR(systemFillColor, named("systemFill", c255(120, 120, 128, 0.2), c255(120, 120, 128, 0.36)))
