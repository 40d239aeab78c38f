#include "ui/shell/PLMServerContentViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/servers/PLMServerListViewController.h"

PLMServerContentViewController::PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               std::shared_ptr<PLMStatisticsStore> statistics,
                                                               std::shared_ptr<PLMPolicySelections> selections,
                                                               std::shared_ptr<PLMLatencyTests> latency,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration,
                                                               std::shared_ptr<PLMDashboardLook> look)
    : PLMPanelContentViewController(PLMPanelKind::Server, std::move(toolbar), std::move(statistics)),
      selections_(std::move(selections)),
      latency_(std::move(latency)),
      configuration_(std::move(configuration)),
      look_(std::move(look)) {}

void PLMServerContentViewController::viewDidLoad() {
  PLMPanelContentViewController::viewDidLoad();
  for (const auto& placeholder : view()->subviews()) placeholder->setHidden(true);
  list_ = std::make_shared<PLMServerListViewController>(selections_, nullptr, latency_, look_);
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
  // The main screen's tool bar and circle button float over the list's end: the last
  // rows scroll clear of them, as the log panel's lines do.
  using W = PLMWireframePanel;
  PLMUITableView& table = list_->tableView();
  PLMEdgeInsets inset = table.contentInset();
  inset.bottom = W::contentInsetBottom() + W::originalBarHeight() + W::circleButtonWidth();
  table.setContentInset(inset);
  if (configuration_) {
    configurationChanged_ = configuration_->configurationChanged.connect([this](PLMConfigurationChange change) {
      if (change == PLMConfigurationChange::DidChange) refreshUI();
    });
  }
}

void PLMServerContentViewController::refreshUI() {
  if (list_) list_->reloadServerDataSource();
}
