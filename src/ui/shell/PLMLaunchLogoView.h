#pragma once
// The start logo that covers the main screen while it is built: the glow of the
// application's icon (each alternate icon has its own; two of them a second glow behind
// it) and the application's name in its gradient over black, near the bottom. Its exit turns the
// glow; a logo high enough on the screen also lifts and scales it and spreads a second
// glow behind it, a lower one only fades. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/platform/PLMUIView.h"

class PLMUIImageView;
class PLMUILabel;

class PLMLaunchLogoView : public PLMUIView {
 public:
  // The icon the desktop shows: none for the primary one, else its alternate's name.
  explicit PLMLaunchLogoView(const std::optional<std::string>& alternateIconName = std::nullopt);
  std::string className() const override { return "PLMLaunchLogoView"; }

  // Fills `parent` in front of what it holds.
  void cover(PLMUIView& parent);
  // Plays the exit and removes the logo from its parent; `done` runs after.
  void dismiss(std::function<void()> done);

  // The glow of an icon, and the glow behind it (none for most icons).
  static std::string glowImageName(const std::optional<std::string>& alternateIconName);
  static std::optional<std::string> glowBackgroundImageName(const std::optional<std::string>& alternateIconName);

  std::shared_ptr<PLMUIImageView> imageView() const { return image_.lock(); }
  std::shared_ptr<PLMUIImageView> backgroundImageView() const { return background_.lock(); }
  std::shared_ptr<PLMUILabel> label() const { return label_.lock(); }

 private:
  std::weak_ptr<PLMUIImageView> image_, background_;
  std::weak_ptr<PLMUILabel> label_;
};
