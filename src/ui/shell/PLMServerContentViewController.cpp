#include "ui/shell/PLMServerContentViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/panels/PLMPanelToolbarItems.h"
#include "ui/panels/PLMTrafficContentViewController.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"
#include "ui/screens/tasks/PLMTaskListViewController.h"
#include "ui/screens/viewers/PLMEventViewController.h"

PLMServerContentViewController::PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               std::shared_ptr<PLMStatisticsStore> statistics,
                                                               std::shared_ptr<PLMPolicySelections> selections,
                                                               std::shared_ptr<PLMLatencyTests> latency,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration,
                                                               std::shared_ptr<PLMDashboardLook> look)
    : PLMPanelContentViewController(PLMPanelKind::Server, toolbar, statistics),
      toolbar_(std::move(toolbar)),
      statistics_(std::move(statistics)),
      selections_(std::move(selections)),
      latency_(std::move(latency)),
      configuration_(std::move(configuration)),
      look_(std::move(look)) {}

void PLMServerContentViewController::viewDidLoad() {
  PLMPanelContentViewController::viewDidLoad();
  for (const auto& placeholder : view()->subviews()) placeholder->setHidden(true);
  list_ = std::make_shared<PLMServerListViewController>(selections_, nullptr, latency_, look_, statistics_);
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

void PLMServerContentViewController::updateToolbarItems() {
  if (!toolbar_ || !isViewLoaded()) return;
  auto row = PLMPanelToolbar::shownRow(parentViewController(), "edit");
  std::weak_ptr<PLMServerContentViewController> weak =
      std::static_pointer_cast<PLMServerContentViewController>(shared_from_this());
  auto items = PLMPanelToolbar::barItems(row, true, [weak](const std::string& action) {
    if (auto s = weak.lock()) s->runToolbarAction(action);
  });
  row.push_back("fixed");
  serverToolbarActions_ = row;
  toolbar_->setItems(items);
  updateToolbarState();
}

void PLMServerContentViewController::updateToolbarState() {
  if (auto d = delegate.lock())
    d->dataContentViewControllerSetHideBottomToolbar(
        *this, PLMUserDefaults::standard()->boolForKey(kPLMPanelServerToolbarHidden), true);
}

void PLMServerContentViewController::runToolbarAction(const std::string& name) {
  if (name == "edit") {
    auto editor = std::make_shared<PLMConfigurationEditViewController>();
    editor->setQuickJumpEnabled(true);
    return presentFromParent(editor);
  }
  if (name == "add") return presentFromParent(std::make_shared<PLMServerDetailViewController>());
  if (name == "list") return presentFromParent(std::make_shared<PLMRemoteResourceSelectionViewController>(0));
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
        statistics_, true, nullptr);
    presentFromParent(sheet->forPresentation());
  }
}

void PLMServerContentViewController::presentFromParent(const PLMUIViewControllerPtr& controller) {
  if (auto* parent = parentViewController())
    parent->presentViewController(controller, true);
  else
    presentViewController(controller, true);
}
