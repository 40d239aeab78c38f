#include "ui/screens/rewrites/PLMRewriteContentViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"

PLMRewriteContentViewController::PLMRewriteContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                                 std::shared_ptr<PLMStatisticsStore>,
                                                                 PLMRewriteListViewController::Stores list)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .resourceKind = PLMResourceInput::Kind::Rewrite,
                                    .hiddenKey = kPLMPanelRewriteToolbarHidden}),
      stores_(std::move(list)) {}

void PLMRewriteContentViewController::loadView() {
  setView(std::make_shared<PLMUIView>());
  view()->setBackgroundColor(PLMUIColor::clearColor());
}

void PLMRewriteContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  list_ = std::make_shared<PLMRewriteListViewController>(stores_);
  embedFillingChild(list_);
  reportScrolling(*list_);
  updateToolbarItems();
}

void PLMRewriteContentViewController::scrollToTop() {
  if (list_) list_->scrollToTop();
}

void PLMRewriteContentViewController::refreshUI() {
  if (list_) list_->reloadRewriteDataSource();
}
