#include "ui/screens/filters/PLMFilterContentViewController.h"

#include <array>
#include <string_view>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/filters/PLMFilterListViewController.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMFilterContentViewController::PLMFilterContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                               std::shared_ptr<PLMStatisticsStore>,
                                                               std::shared_ptr<PLMEngineControl>,
                                                               std::shared_ptr<PLMConfigurationEvents> configuration,
                                                               std::shared_ptr<PLMFilterEntries> filters,
                                                               std::shared_ptr<PLMImageCache> images)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .resourceKind = PLMResourceInput::Kind::Filter,
                                    .hiddenKey = kPLMPanelFilterToolbarHidden}),
      configuration_(std::move(configuration)),
      filters_(std::move(filters)),
      images_(std::move(images)) {}

void PLMFilterContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  view()->setBackgroundColor(PLMUIColor::clearColor());
  list_ = std::make_shared<PLMFilterListViewController>(filters_, configuration_, images_);
  embedFillingChild(list_);
  reportScrolling(*list_);
  updateToolbarItems();
}

void PLMFilterContentViewController::refreshUI() {
  if (list_) list_->reloadFilterDataSource();
}

void PLMFilterContentViewController::scrollToTop() {
  if (list_) list_->scrollToTop();
}
