#include "ui/screens/servers/PLMServerContentViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/servers/PLMServerListViewController.h"

PLMServerContentViewController::PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               PLMServerListViewController::Stores list,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .first = "edit",
                                    .resourceKind = PLMResourceInput::Kind::Server,
                                    .hiddenKey = kPLMPanelServerToolbarHidden}),
      stores_(std::move(list)),
      configuration_(std::move(configuration)),
      look_(stores_.look) {}

void PLMServerContentViewController::loadView() {
  setView(std::make_shared<PLMUIView>());
  view()->setBackgroundColor(PLMUIColor::clearColor());
}

void PLMServerContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  list_ = std::make_shared<PLMServerListViewController>(stores_);
  embedFillingChild(list_);
  reportScrolling(*list_);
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
  updateToolbarItems();
}

void PLMServerContentViewController::refreshUI() {
  if (list_) list_->reloadServerDataSource();
}

void PLMServerContentViewController::currentMenuClicked() {
  currentMenuClicks++;
  if (list_ && list_->listing().servers > 0) list_->scrollToTop();
}

void PLMServerContentViewController::scrollToSelectedContent() {
  if (list_) list_->scrollToChosenServer();
}

void PLMServerContentViewController::scrollToTop() {
  if (list_) list_->scrollToTop();
}

void PLMServerContentViewController::viewWillAppear(bool animated) {
  PLMDataContentViewController::viewWillAppear(animated);
  if (!list_ || !look_) return;
  const auto [x, y] = look_->serverContentViewContentOffset();
  if (x != 0 || y != 0) {
    list_->tableView().setContentOffset({x, y}, false);
    return;
  }
  list_->showPoliciesFirst();
}

void PLMServerContentViewController::viewWillDisappear(bool animated) {
  PLMDataContentViewController::viewWillDisappear(animated);
  storeOffset();
}

void PLMServerContentViewController::willMoveToParentViewController(PLMUIViewController* parent) {
  PLMDataContentViewController::willMoveToParentViewController(parent);
  if (parent || !list_) return;
  // The main screen takes the panel away: its place is kept for the next one.
  storeOffset();
  list_->tableView().setShowsVerticalScrollIndicator(false);
}

void PLMServerContentViewController::storeOffset() {
  if (!list_ || !look_ || !list_->isViewLoaded()) return;
  const PLMPoint offset = list_->tableView().contentOffset();
  look_->setServerContentViewContentOffset({offset.x, offset.y});
}
