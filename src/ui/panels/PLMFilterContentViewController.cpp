#include "ui/panels/PLMFilterContentViewController.h"

#include <array>
#include <string_view>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/panels/PLMPanelToolbarItems.h"
#include "ui/panels/PLMPanelToolbarScreens.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/filters/PLMFilterListViewController.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMFilterContentViewController::PLMFilterContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               std::shared_ptr<PLMStatisticsStore> statistics,
                                                               std::shared_ptr<PLMEngineControl> engine,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration,
                                                               std::shared_ptr<PLMResourceUpdater> resources)
    : toolbar_(std::move(toolbar)),
      statistics_(std::move(statistics)),
      engine_(std::move(engine)),
      configuration_(std::move(configuration)),
      resources_(std::move(resources)) {}

void PLMFilterContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  view()->setBackgroundColor(PLMUIColor::clearColor());
  list_ = std::make_shared<PLMFilterListViewController>(configuration_, resources_);
  addChildViewController(list_);
  auto content = list_->view();
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  view()->addSubview(content);
  PLMUILayoutConstraint::activate({
      content->leftAnchor().constraintEqualTo(view()->leftAnchor()),
      content->rightAnchor().constraintEqualTo(view()->rightAnchor()),
      content->topAnchor().constraintEqualTo(view()->topAnchor()),
      content->bottomAnchor().constraintEqualTo(view()->bottomAnchor()),
  });
  list_->didMoveToParentViewController(this);
  setupToolbarItems();
}

void PLMFilterContentViewController::refreshUI() {
  if (list_) list_->reloadFilterDataSource();
}

void PLMFilterContentViewController::scrollToTop() {
  if (list_) list_->scrollToTop();
}

void PLMFilterContentViewController::setupToolbarItems() {
  if (!toolbar_) return;
  auto row = PLMPanelToolbar::shownRow(parentViewController());
  std::weak_ptr<PLMFilterContentViewController> weak =
      std::static_pointer_cast<PLMFilterContentViewController>(shared_from_this());
  auto items = PLMPanelToolbar::barItems(row, true, [weak](const std::string& action) {
    if (auto s = weak.lock()) s->runToolbarAction(action);
  });
  row.push_back("fixed");
  toolbarActions_ = row;
  toolbar_->setItems(items);
  updateToolbarState();
}

void PLMFilterContentViewController::updateToolbarState() {
  if (auto d = delegate.lock())
    d->dataContentViewControllerSetHideBottomToolbar(
        *this, PLMUserDefaults::standard()->boolForKey(kPLMPanelFilterToolbarHidden), true);
}

void PLMFilterContentViewController::runToolbarAction(const std::string& name) {
  if (name == "search") return presentFromParent(std::make_shared<PLMFilterSearchViewController>(configuration_));
  if (name == "add") return presentFromParent(std::make_shared<PLMFilterDetailViewController>());
  if (auto screen = PLMPanelToolbar::sharedScreen(name, 1, statistics_, engine_)) presentFromParent(screen);
}

void PLMFilterContentViewController::presentFromParent(const PLMUIViewControllerPtr& controller) {
  if (auto* parent = parentViewController())
    parent->presentViewController(controller, true);
  else
    presentViewController(controller, true);
}
