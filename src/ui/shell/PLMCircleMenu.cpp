#include "ui/shell/PLMCircleMenu.h"

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMCircleMenuButtons.h"
#include "ui/shell/PLMCircleMenuSheet.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMModeBanner.h"
#include "ui/shell/PLMQuickSwitches.h"

PLMCircleMenu::PLMCircleMenu(Stores stores, std::shared_ptr<PLMMainView> view, Hooks hooks)
    : stores_(std::move(stores)), view_(std::move(view)), hooks_(std::move(hooks)) {}

PLMCircleMenu::~PLMCircleMenu() = default;

void PLMCircleMenu::install() {
  std::weak_ptr<PLMCircleMenu> weak = shared_from_this();
  auto call = [weak](void (PLMCircleMenu::*action)()) {
    return [weak, action] {
      if (auto s = weak.lock()) (s.get()->*action)();
    };
  };
  sheet_ = std::make_shared<PLMCircleMenuSheet>(
      view_, PLMCircleMenuSheet::Hooks{call(&PLMCircleMenu::dismiss), call(&PLMCircleMenu::playRipple)});
  buttons_ =
      std::make_shared<PLMCircleMenuButtons>(view_, PLMCircleMenuButtons::Hooks{[weak](PLMOutboundMode mode) {
                                                                                  if (auto s = weak.lock())
                                                                                    s->chooseMode(mode);
                                                                                },
                                                                                call(&PLMCircleMenu::updateResources)});
  switches_ = std::make_shared<PLMQuickSwitches>(stores_.switches, stores_.rootCertificate, hooks_.present);
  banner_ = std::make_shared<PLMModeBanner>();
  interaction_ =
      std::make_shared<PLMUIContextMenuInteraction>(std::weak_ptr<PLMUIContextMenuInteractionDelegate>(weak.lock()));
  view_->circleButton()->addInteraction(interaction_);
}

bool PLMCircleMenu::isOpen() const {
  return sheet_ && sheet_->isOpen();
}

std::shared_ptr<PLMUIContextMenuConfiguration> PLMCircleMenu::configurationForMenu(
    PLMUIContextMenuInteraction& interaction, PLMPoint) {
  if (!dynamic_cast<PLMVisualEffectButton*>(interaction.view())) return nullptr;
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  std::weak_ptr<PLMCircleMenu> weak = shared_from_this();
  // The system's menu stays empty: the long press opens this menu.
  configuration->actionProvider = [weak](const std::vector<PLMUIMenuElementPtr>&) -> std::shared_ptr<PLMUIMenu> {
    plm_async_main([weak] {
      if (auto s = weak.lock(); s && !s->isOpen()) s->open();
    });
    return nullptr;
  };
  return configuration;
}

void PLMCircleMenu::open() {
  if (isOpen()) return;
  banner_->dismiss();
  const auto mode = stores_.switches->outboundMode();
  std::vector<PLMUILayoutConstraintPtr> k;
  // The description's image turns as the circle button's does while connected.
  sheet_->build(k, mode, stores_.engine->tunnelStatus() == PLMEngineStatus::Connected);
  switches_->build(sheet_->panel(), k);
  buttons_->build(k, mode, stores_.resources->hasResourcesToUpdate());
  PLMUILayoutConstraint::activate(k);
  buttons_->flyOut(stores_.resources->updatingCount() > 0);
  sheet_->dropIn();
  view_->pinToBottom(true);
  sheet_->blurIn();
}

void PLMCircleMenu::close() {
  auto c = view_->circleButton();
  c->setUserInteractionEnabled(false);
  if (isOpen()) {
    sheet_->leave();
    switches_->remove();
    // The round buttons go back into the circle button; then the rest goes, except the
    // sheet's blur, which leaves with its own animation.
    std::weak_ptr<PLMCircleMenu> weak = shared_from_this();
    PLMUIView::animate(
        PLMTimingPanel::animationInterval(), 0, 0,
        [&] {
          sheet_->undim();
          buttons_->tuckIn();
        },
        [weak, c](bool) {
          c->setBackgroundEffectHidden(true);
          c->setUserInteractionEnabled(true);
          if (auto s = weak.lock()) {
            s->buttons_->remove();
            s->sheet_->removeBackdrop();
          }
        });
  }
  view_->pinToBottom(false);
}

void PLMCircleMenu::dismiss() {
  if (!view_->circleButton()->isUserInteractionEnabled()) return;
  if (isOpen()) close();
}

void PLMCircleMenu::setWidth(double width) {
  if (sheet_) sheet_->setWidth(width);
}

void PLMCircleMenu::chooseMode(PLMOutboundMode mode) {
  PLMUIApplication::shared().recordHaptic("selection");
  stores_.switches->setOutboundMode(mode);
  if (hooks_.modeChosen) hooks_.modeChosen(mode);
  banner_->show(mode);
}

// A tap on the mode's description: sparkles over the sheet and the ripple up the
// column; touches wait for the ripple.
void PLMCircleMenu::playRipple() {
  PLMUIApplication::shared().beginIgnoringInteractionEvents();
  if (auto sheet = sheet_->views().settingSwitchPanel; sheet && !PLMSystemInfo::isRunningOnMac()) {
    auto fireworks = std::make_shared<PLMAnimationViewFireworks>(
        PLMPoint{sheet->bounds().width() / 2, sheet->bounds().height()}, *sheet);
    fireworks->animateOnceWithCompletionHandler({});
  }
  buttons_->ripple([] { PLMUIApplication::shared().endIgnoringInteractionEvents(); });
}

void PLMCircleMenu::updateResources() {
  if (stores_.resources->updatingCount() != 0) return;
  PLMUIApplication::shared().recordHaptic("impact.light");
  dismiss();
  stores_.resources->updateAllRemoteResources();
}
