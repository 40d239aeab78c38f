#include "ui/shell/PLMRewriteContentViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/panels/PLMPanelToolbarItems.h"
#include "ui/panels/PLMPanelToolbarScreens.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"

PLMRewriteContentViewController::PLMRewriteContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                                 std::shared_ptr<PLMStatisticsStore> statistics,
                                                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                                                 std::shared_ptr<PLMResourceUpdater> resources)
    : PLMPanelContentViewController(PLMPanelKind::Rewrite, toolbar, statistics),
      toolbar_(std::move(toolbar)),
      statistics_(std::move(statistics)),
      configuration_(std::move(configuration)),
      resources_(std::move(resources)) {}

void PLMRewriteContentViewController::viewDidLoad() {
  PLMPanelContentViewController::viewDidLoad();
  for (const auto& placeholder : view()->subviews()) placeholder->setHidden(true);
  list_ = std::make_shared<PLMRewriteListViewController>(configuration_, resources_);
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
}

void PLMRewriteContentViewController::updateToolbarItems() {
  if (!toolbar_ || !isViewLoaded()) return;
  auto row = PLMPanelToolbar::shownRow(parentViewController());
  std::weak_ptr<PLMRewriteContentViewController> weak =
      std::static_pointer_cast<PLMRewriteContentViewController>(shared_from_this());
  auto items = PLMPanelToolbar::barItems(row, true, [weak](const std::string& action) {
    if (auto s = weak.lock()) s->runToolbarAction(action);
  });
  row.push_back("fixed");
  rewriteToolbarActions_ = row;
  toolbar_->setItems(items);
  updateToolbarState();
}

void PLMRewriteContentViewController::updateToolbarState() {
  if (auto d = delegate.lock())
    d->dataContentViewControllerSetHideBottomToolbar(
        *this, PLMUserDefaults::standard()->boolForKey(kPLMPanelRewriteToolbarHidden), true);
}

void PLMRewriteContentViewController::runToolbarAction(const std::string& name) {
  if (name == "search")
    return presentFromParent(std::make_shared<PLMRewriteSearchViewController>(configuration_, resources_));
  if (name == "add")
    return presentFromParent(std::make_shared<PLMRewriteDetailViewController>(std::nullopt, resources_));
  if (auto screen = PLMPanelToolbar::sharedScreen(name, 2, statistics_, nullptr)) presentFromParent(screen);
}

void PLMRewriteContentViewController::presentFromParent(const PLMUIViewControllerPtr& controller) {
  if (auto* parent = parentViewController())
    parent->presentViewController(controller, true);
  else
    presentViewController(controller, true);
}

void PLMRewriteContentViewController::refreshUI() {
  if (list_) list_->reloadRewriteDataSource();
}
