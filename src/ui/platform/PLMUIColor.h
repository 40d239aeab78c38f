#pragma once
// Colours and trait collections of the view layer.
//
// A colour is fixed (RGBA), dynamic (a provider that picks a colour for a trait
// collection, so it follows light and dark appearance) or a pattern (a tiled image,
// such as a painted gradient). Views keep colours as given and resolve them against
// their own trait collection when they are drawn; layer colours (borders, shadows) are
// fixed values, resolved when they are set, as the platform's layers keep them.
// Colours are immutable and shared; any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct PLMRGBA {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const PLMRGBA&) const = default;
  // "rgba(r,g,b,a)" with 0...255 channels, for the page.
  std::string css() const;
};

enum class PLMUIUserInterfaceStyle : int { Unspecified = 0, Light = 1, Dark = 2 };
enum class PLMUIUserInterfaceIdiom : int { Phone = 0, Pad = 1 };
enum class PLMUIUserInterfaceSizeClass : int { Unspecified = 0, Compact = 1, Regular = 2 };

struct PLMUITraitCollection {
  PLMUIUserInterfaceStyle userInterfaceStyle = PLMUIUserInterfaceStyle::Light;
  PLMUIUserInterfaceIdiom userInterfaceIdiom = PLMUIUserInterfaceIdiom::Phone;
  PLMUIUserInterfaceSizeClass horizontalSizeClass = PLMUIUserInterfaceSizeClass::Compact;
  double displayScale = 2;
  bool operator==(const PLMUITraitCollection&) const = default;

  // The collection dynamic colours resolve against when no view gives one: the one
  // set by the innermost PLMUITraitScope on this thread, else the application's.
  static PLMUITraitCollection current();
  static void setFallback(std::function<PLMUITraitCollection()> provider);
};

// Makes a trait collection current on this thread for its lifetime (drawing a view,
// resolving layer colours in a trait-change handler).
class PLMUITraitScope {
 public:
  explicit PLMUITraitScope(const PLMUITraitCollection& traits);
  ~PLMUITraitScope();
  PLMUITraitScope(const PLMUITraitScope&) = delete;
  PLMUITraitScope& operator=(const PLMUITraitScope&) = delete;

 private:
  const PLMUITraitCollection* previous_;
  PLMUITraitCollection traits_;
};

class PLMUIImage;
class PLMUIColor;
using PLMUIColorPtr = std::shared_ptr<const PLMUIColor>;

class PLMUIColor {
 public:
  enum class Kind { Fixed, Dynamic, Pattern };
  using Provider = std::function<PLMUIColorPtr(const PLMUITraitCollection&)>;

  static PLMUIColorPtr fixed(PLMRGBA rgba, std::string name = {});
  // Components out of 255.
  static PLMUIColorPtr rgb(int r, int g, int b, double alpha = 1.0);
  static PLMUIColorPtr white(double level, double alpha = 1.0);
  static PLMUIColorPtr dynamic(Provider provider, std::string name = {});
  // Light and dark variants chosen by the trait collection's style (dark only for Dark).
  static PLMUIColorPtr lightDark(PLMUIColorPtr light, PLMUIColorPtr dark, std::string name = {});
  static PLMUIColorPtr pattern(std::shared_ptr<const PLMUIImage> image);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // A fixed or pattern colour for the traits.
  PLMUIColorPtr resolvedColor(const PLMUITraitCollection& traits) const;
  PLMRGBA resolved(const PLMUITraitCollection& traits) const;
  // Resolved against PLMUITraitCollection::current(), as a layer colour.
  PLMRGBA cgColor() const { return resolved(PLMUITraitCollection::current()); }
  const std::shared_ptr<const PLMUIImage>& patternImage() const { return pattern_; }
  // The same colour with another alpha; a dynamic colour stays dynamic.
  PLMUIColorPtr withAlphaComponent(double alpha) const;
  bool isEqual(const PLMUIColor& other, const PLMUITraitCollection& traits) const;

  // The platform's named colours.
  static PLMUIColorPtr clearColor();
  static PLMUIColorPtr blackColor();
  static PLMUIColorPtr whiteColor();
  static PLMUIColorPtr cyanColor();
  static PLMUIColorPtr systemBlueColor();
  static PLMUIColorPtr systemRedColor();
  static PLMUIColorPtr systemGreenColor();
  static PLMUIColorPtr systemOrangeColor();
  static PLMUIColorPtr systemPurpleColor();
  static PLMUIColorPtr systemTealColor();
  static PLMUIColorPtr systemYellowColor();
  static PLMUIColorPtr systemPinkColor();
  static PLMUIColorPtr systemIndigoColor();
  static PLMUIColorPtr systemGrayColor();
  static PLMUIColorPtr systemGray2Color();
  static PLMUIColorPtr systemGray3Color();
  static PLMUIColorPtr systemGray4Color();
  static PLMUIColorPtr systemGray5Color();
  static PLMUIColorPtr systemGray6Color();
  static PLMUIColorPtr labelColor();
  static PLMUIColorPtr secondaryLabelColor();
  static PLMUIColorPtr tertiaryLabelColor();
  static PLMUIColorPtr placeholderTextColor();
  static PLMUIColorPtr separatorColor();
  static PLMUIColorPtr systemBackgroundColor();
  static PLMUIColorPtr secondarySystemBackgroundColor();
  static PLMUIColorPtr tertiarySystemBackgroundColor();
  static PLMUIColorPtr systemGroupedBackgroundColor();
  static PLMUIColorPtr secondarySystemGroupedBackgroundColor();
  static PLMUIColorPtr tertiarySystemGroupedBackgroundColor();
  static PLMUIColorPtr systemFillColor();

  PLMUIColor(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

 private:
  Kind kind_;
  std::string name_;
  PLMRGBA rgba_;
  Provider provider_;
  std::shared_ptr<const PLMUIImage> pattern_;
};
