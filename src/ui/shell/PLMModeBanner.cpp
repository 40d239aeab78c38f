#include "ui/shell/PLMModeBanner.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/shell/PLMOutboundModeRows.h"

namespace {
// Above the screens, as the platform's alert windows stand.
constexpr double kBannerWindowLevel = 2000;
// The banner hangs from the top (the kit alert's presentation style 2).
constexpr unsigned kHangsFromTheTop = 2;
}  // namespace

void PLMModeBanner::show(PLMOutboundMode mode) {
  if (alert_.lock()) return;
  const PLMOutboundModeRow& row = PLMOutboundModeRow::of(mode);
  std::weak_ptr<PLMModeBanner> weak = shared_from_this();
  auto alert = PLMAlertViewController::makeBanner(PLMLanguageManager::text(row.nameKey),
                                                  PLMLanguageManager::text(row.messageKey), [weak](bool) {
                                                    if (auto s = weak.lock()) s->gone();
                                                  });
  alert->setAlertPresentationStyle(kHangsFromTheTop);
  alert_ = alert;
  auto window = std::make_shared<PLMUIWindow>();
  window->setBackgroundColor(PLMUIColor::clearColor());
  window->setWindowLevel(kBannerWindowLevel);
  auto root = std::make_shared<PLMUIViewController>();
  window->setRootViewController(root);
  root->view()->setBackgroundColor(PLMUIColor::clearColor());
  window_ = window;
  root->presentViewController(alert, true);
}

void PLMModeBanner::dismiss() {
  auto alert = alert_.lock();
  if (!alert || alert->isBeingDismissed()) return;
  std::weak_ptr<PLMModeBanner> weak = shared_from_this();
  alert->dismissWithCompletion([weak] {
    if (auto s = weak.lock()) s->gone();
  });
}

void PLMModeBanner::gone() {
  alert_.reset();
  // The window goes in a later turn: this runs inside its controller's transition.
  if (auto window = std::move(window_)) PLMDispatchQueue::main()->async([window] {});
}
