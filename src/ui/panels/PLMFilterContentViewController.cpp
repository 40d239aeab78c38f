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
#include "ui/panels/PLMTrafficContentViewController.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/filters/PLMFilterListViewController.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"
#include "ui/screens/tasks/PLMTaskListViewController.h"
#include "ui/screens/viewers/PLMEventViewController.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMFilterContentViewController::PLMFilterContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               std::shared_ptr<PLMStatisticsStore> statistics,
                                                               std::shared_ptr<PLMEngineControl> engine,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration)
    : toolbar_(std::move(toolbar)),
      statistics_(std::move(statistics)),
      engine_(std::move(engine)),
      configuration_(std::move(configuration)) {}

void PLMFilterContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  view()->setBackgroundColor(PLMUIColor::clearColor());
  list_ = std::make_shared<PLMFilterListViewController>(configuration_);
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
  if (name == "dns") {
    auto rows = statistics_
                    ? PLMDNSSearchViewController::rowsOfSnapshot(statistics_->DNS4Cache(), statistics_->DNS6Cache())
                    : PLMDNSSearchViewController::Rows{};
    return presentFromParent(std::make_shared<PLMDNSSearchViewController>(
        std::move(rows), statistics_ ? statistics_->DNSCacheName() : std::nullopt));
  }
  if (name == "reject") return presentFromParent(std::make_shared<PLMRejectInfoViewController>());
  if (name == "event") return presentFromParent(std::make_shared<PLMEventViewController>());
  if (name == "task") return presentFromParent(std::make_shared<PLMTaskListViewController>());
  if (name == "traffic" || name == "speed") {
    auto sheet = std::make_shared<PLMTrafficContentViewController>(
        name == "speed" ? PLMTrafficContentViewController::Mode::Speed : PLMTrafficContentViewController::Mode::Traffic,
        statistics_, true, engine_);
    presentFromParent(sheet->forPresentation());
  }
}

void PLMFilterContentViewController::presentFromParent(const PLMUIViewControllerPtr& controller) {
  if (auto* parent = parentViewController())
    parent->presentViewController(controller, true);
  else
    presentViewController(controller, true);
}
