#pragma once
// The circle button's long-press menu on the main screen: the sheet that drops from the
// top with the current outbound mode and the quick switches, the round buttons that
// fly out of the circle button (the two other modes and, with something to download,
// the resource update), and the banner a mode change shows. The long press arrives as
// the circle button's context menu, whose own menu stays empty.
//
// A mode button stores its mode and tells the owner (`modeChosen`), which shows it on
// the strip and the circle button; the owner closes the menu when the mode changes,
// from here or elsewhere, as the open menu offers the old modes. While the menu closes
// the circle button takes no touches. Owned by the main screen, which calls `install`
// once its view has loaded. Main thread only.
#include <functional>
#include <memory>

#include "hub/PLMDashboardKinds.h"
#include "ui/platform/PLMUIMenu.h"

class PLMCircleMenuButtons;
class PLMCircleMenuSheet;
class PLMEngineControl;
class PLMMainView;
class PLMModeBanner;
class PLMQuickSwitches;
class PLMResourceUpdater;
class PLMRootCertificate;
class PLMSwitches;
struct PLMAlert;

class PLMCircleMenu : public PLMUIContextMenuInteractionDelegate, public std::enable_shared_from_this<PLMCircleMenu> {
 public:
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMResourceUpdater> resources;
    // The inspection root, checked before inspection turns on.
    std::shared_ptr<PLMRootCertificate> rootCertificate;
  };
  struct Hooks {
    std::function<void(PLMOutboundMode)> modeChosen;
    // Shows an alert over whatever shows.
    std::function<void(const PLMAlert&)> present;
  };
  PLMCircleMenu(Stores stores, std::shared_ptr<PLMMainView> view, Hooks hooks);
  ~PLMCircleMenu() override;

  // Makes the circle button's long press open the menu.
  void install();
  // From the opening until the closing's animation has ended.
  bool isOpen() const;
  // Nothing while open. A banner still showing goes first.
  void open();
  // Closes at once, even while closing.
  void close();
  // A tap that closes the open menu; none while the circle button takes no touches.
  void dismiss();
  // The screen's new width.
  void setWidth(double width);

  const PLMCircleMenuSheet& sheet() const { return *sheet_; }
  const PLMCircleMenuButtons& buttons() const { return *buttons_; }
  const PLMQuickSwitches& quickSwitches() const { return *switches_; }
  const PLMModeBanner& banner() const { return *banner_; }

  std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction& interaction,
                                                                      PLMPoint location) override;

 private:
  void chooseMode(PLMOutboundMode mode);
  void playRipple();
  void updateResources();

  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  Hooks hooks_;
  std::shared_ptr<PLMCircleMenuSheet> sheet_;
  std::shared_ptr<PLMCircleMenuButtons> buttons_;
  std::shared_ptr<PLMQuickSwitches> switches_;
  std::shared_ptr<PLMModeBanner> banner_;
  std::shared_ptr<PLMUIContextMenuInteraction> interaction_;
};
