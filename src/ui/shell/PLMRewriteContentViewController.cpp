#include "ui/shell/PLMRewriteContentViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceUpdater.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"

PLMRewriteContentViewController::PLMRewriteContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                                 std::shared_ptr<PLMStatisticsStore> statistics,
                                                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                                                 std::shared_ptr<PLMResourceUpdater> resources)
    : PLMPanelContentViewController(PLMPanelKind::Rewrite, std::move(toolbar), std::move(statistics)),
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

void PLMRewriteContentViewController::refreshUI() {
  if (list_) list_->reloadRewriteDataSource();
}
