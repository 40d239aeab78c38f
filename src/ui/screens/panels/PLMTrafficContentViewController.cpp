#include "ui/screens/panels/PLMTrafficContentViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMByteText.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMSheetContainer.h"
#include "ui/screens/panels/PLMTrafficContentView.h"

namespace {

using W = PLMWireframePanel;
constexpr const char* kInsetGroupHeaderIdentifier = "PLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier";

}  // namespace

PLMTrafficContentViewController::PLMTrafficContentViewController(Mode mode,
                                                                 std::shared_ptr<PLMStatisticsStore> statistics,
                                                                 bool fadeIn, std::shared_ptr<PLMEngineControl> engine)
    : mode_(mode),
      statistics_(std::move(statistics)),
      engine_(std::move(engine)),
      fadeIn_(fadeIn),
      model_(mode == Mode::Traffic ? PLMTrafficSheetModel::Figures::Bytes : PLMTrafficSheetModel::Figures::Rates) {}

PLMTrafficContentViewController::~PLMTrafficContentViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

PLMTrafficContentView& PLMTrafficContentViewController::contentView() {
  return static_cast<PLMTrafficContentView&>(*view());
}

void PLMTrafficContentViewController::loadView() {
  setView(
      std::make_shared<PLMTrafficContentView>(mode_ == Mode::Traffic, PLMSystemInfo::isCustomizedDragDismissEnabled()));
}

void PLMTrafficContentViewController::viewDidLoad() {
  auto& v = contentView();
  auto self = std::static_pointer_cast<PLMTrafficContentViewController>(shared_from_this());
  std::weak_ptr<PLMTrafficContentViewController> weak = self;
  installDismissGestures(v.dismissPans().edge, v.dismissPans().drag, v.listView().get());
  if (engine_)
    connections_.push_back(engine_->statusChanged.connect([weak](PLMEngineStatus status) {
      auto s = weak.lock();
      if (s && (status == PLMEngineStatus::Invalid || status == PLMEngineStatus::Disconnected)) s->clearTrafficInfo();
    }));
  auto list = v.listView();
  list->setAllowsSelection(false);
  list->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  list->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  list->registerHeaderFooterClass<PLMTableViewSimpleHeaderView>(kInsetGroupHeaderIdentifier);
  for (const char* id : {kPLMTrafficListViewCellUDPCellReuseIdentifier, kPLMTrafficListViewCellTCPCellReuseIdentifier})
    list->registerCellClass<PLMTrafficListViewCell>(id);
  v.dismissButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) {
      s->setUsingInteractiveTransitioning(false);
      s->dismissNonInteractively();
    }
  });
  v.titleButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->scrollToTop();
  });
  // The traffic per domain, read from the request logs.
  auto domains = PLMTitleBar::imageButton("domain-traffic");
  const auto symbol = PLMUIImage::systemImage("globe", W::navicationBarButtonImageConfiguration());
  domains->setImage(symbol, PLMUIControlState::Normal);
  domains->setImage(symbol, PLMUIControlState::Highlighted);
  domains->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0826"));
  domains->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) PLMOpen(*s, PLMTo::DomainTraffic{});
  });
  v.titleBar()->setRightButton(domains);
  // The shown sheet's own item stands out; the other switches.
  const bool traffic = mode_ == Mode::Traffic;
  auto item = [&](const char* symbol, bool current) {
    auto i = PLMUIBarButtonItem::make(PLMUIImage::systemImage(symbol, W::toolBarButtonImageConfiguration()),
                                      [weak, current](PLMUIBarButtonItem&) {
                                        auto s = weak.lock();
                                        if (!s) return;
                                        if (current)
                                          s->scrollToTop();
                                        else
                                          s->switchSheet();
                                      });
    i->tintColor = current ? PLMColorPanel::textColor() : PLMColorPanel::lightPrimaryTintColor();
    return i;
  };
  v.toolBar()->setItems({item("chart.bar", traffic), item("speedometer", !traffic)});
  // Opened from a panel, the tool bar's buttons rise into their bar once the sheet shows.
  if (fadeIn_) v.toolBar()->setTransform(PLMAffineTransform::translation(0, W::switchBarHeight()));
  model_.merge(statistics_ ? statistics_->trafficInfoArray() : std::nullopt);
  updateFigures();
  list->reloadData();
}

void PLMTrafficContentViewController::viewDidAppear(bool) {
  if (!firstLoading_) return;
  firstLoading_ = false;
  if (!fadeIn_) return;
  // On the next turn: the presentation's last step moves the sheet into the window, and
  // the page would drop a move that starts in the same step.
  std::weak_ptr<PLMToolBar> weak = contentView().toolBar();
  PLMUIClock::shared().after(0, [weak] {
    if (auto bar = weak.lock())
      PLMUIView::animateSpring(PLMTimingPanel::longAnimationInterval(), 0, 0.68, 1, 0,
                               [bar] { bar->setTransform(PLMAffineTransform::identity()); });
  });
}

PLMUIViewControllerPtr PLMTrafficContentViewController::forPresentation() {
  auto self = shared_from_this();
  if (PLMSystemInfo::isCustomizedDragDismissEnabled()) return self;
  return PLMSheetContainer::holding(self);
}

std::shared_ptr<PLMTrafficContentViewController> PLMTrafficContentViewController::sheetOf(
    const PLMUIViewControllerPtr& presented) {
  if (!presented) return nullptr;
  if (auto sheet = std::dynamic_pointer_cast<PLMTrafficContentViewController>(presented)) return sheet;
  const auto& children = presented->childViewControllers();
  return children.empty() ? nullptr : std::dynamic_pointer_cast<PLMTrafficContentViewController>(children.front());
}

bool PLMTrafficContentViewController::engineConnected() const {
  return engine_ && engine_->tunnelStatus() == PLMEngineStatus::Connected;
}

// Totals and title (traffic) or running time and title (speed); the totals and the
// list always change together, so a cleared sheet never shows old totals.
void PLMTrafficContentViewController::updateFigures() {
  auto& v = contentView();
  auto title = v.titleButton();
  if (mode_ == Mode::Traffic) {
    v.leftFigure()->setText(plm_byteText(model_.totalDownload(), PLMByteTextStyle::Compact));
    v.rightFigure()->setText(plm_byteText(model_.totalUpload(), PLMByteTextStyle::Compact));
    return;
  }
  v.leftFigure()->setText(PLMTrafficSheetModel::runningTime(engine_ ? engine_->startDate() : std::nullopt,
                                                            engineConnected(), PLMDate::now()));
  // The panel's name, and while the engine runs the total rate in small type under it.
  PLMUIAttributedString text(PLMLanguageManager::text("PELLUMO_0779"), {.font = PLMFontPanel::largeTitleBarTitleFont(),
                                                                        .foregroundColor = PLMColorPanel::textColor()});
  if (engineConnected())
    text.append("\n" + plm_byteText(model_.lastRateSum(), PLMByteTextStyle::SpacedRate),
                {.font = PLMUIFont::systemFont(13, PLMUIFontWeight::Medium),
                 .foregroundColor = PLMColorPanel::detailTextColor()});
  title->titleLabel()->setNumberOfLines(2);
  title->titleLabel()->setTextAlignment(PLMUITextAlignment::Center);
  title->setAttributedTitle(text);
}

void PLMTrafficContentViewController::refreshInfo() {
  if (!isViewLoaded()) return;
  auto list = contentView().listView();
  const bool changed = model_.merge(statistics_ ? statistics_->trafficInfoArray() : std::nullopt);
  if (mode_ == Mode::Speed) updateFigures();  // the time runs on
  if (!changed) return;
  updateFigures();
  if (list->numberOfSections() == int64_t(model_.names().size())) {
    for (const auto& ip : list->indexPathsForVisibleRows())
      if (auto cell = list->cellForRowAtIndexPath(ip)) fillCell(*cell, ip);
    return;
  }
  const PLMPoint offset = list->contentOffset();
  list->reloadData();
  list->layoutIfNeeded();
  list->setContentOffset(offset, false);
}

void PLMTrafficContentViewController::clearTrafficInfo() {
  model_.clear();
  if (!isViewLoaded()) return;
  updateFigures();
  contentView().listView()->reloadData();
}

void PLMTrafficContentViewController::scrollToTop() {
  if (!isViewLoaded()) return;
  contentView().listView()->scrollToTopStoppingFlight();
}

void PLMTrafficContentViewController::switchSheet() {
  PLMUIApplication::shared().recordHaptic("impact.light");
  auto other = std::make_shared<PLMTrafficContentViewController>(mode_ == Mode::Traffic ? Mode::Speed : Mode::Traffic,
                                                                 statistics_, false, engine_);
  if (auto* parent = parentViewController()) {
    // Inside a container: the other sheet takes this one's place in it.
    PLMSheetContainer::embedFilling(*parent, other);
    std::weak_ptr<PLMTrafficContentViewController> weak =
        std::static_pointer_cast<PLMTrafficContentViewController>(shared_from_this());
    PLMUIClock::shared().after(0.1, [weak] {
      if (auto s = weak.lock()) {
        s->view()->removeFromSuperview();
        s->removeFromParentViewController();
      }
    });
    return;
  }
  auto* presenting = presentingViewController();
  if (!presenting) return;
  auto keep = presenting->shared_from_this();
  dismissViewControllerAnimated(false, [keep, other] { keep->presentViewController(other, false); });
}

int64_t PLMTrafficContentViewController::numberOfSectionsInTableView(PLMUITableView&) {
  return int64_t(model_.names().size());
}

void PLMTrafficContentViewController::fillCell(PLMUITableViewCell& base, const PLMIndexPath& ip) {
  const auto& names = model_.names();
  if (ip.section < 0 || ip.section >= int64_t(names.size())) return;
  static_cast<PLMTrafficListViewCell&>(base).show(model_.record(names[size_t(ip.section)], ip.row == 0),
                                                  mode_ == Mode::Speed);
}

PLMUITableViewCellPtr PLMTrafficContentViewController::cellForRowAtIndexPath(PLMUITableView& table,
                                                                             const PLMIndexPath& ip) {
  auto cell = table.dequeueReusableCell(
      ip.row == 0 ? kPLMTrafficListViewCellUDPCellReuseIdentifier : kPLMTrafficListViewCellTCPCellReuseIdentifier, ip);
  fillCell(*cell, ip);
  return cell;
}

PLMUIViewPtr PLMTrafficContentViewController::viewForHeaderInSection(PLMUITableView& table, int64_t section) {
  auto header = std::static_pointer_cast<PLMTableViewSimpleHeaderView>(
      table.dequeueReusableHeaderFooterView(kInsetGroupHeaderIdentifier));
  const auto& names = model_.names();
  header->setHeaderTitle(section < int64_t(names.size()) ? names[size_t(section)] : "");
  // The title stands on the list's background, not on a band across the cards' width.
  header->backgroundView()->setBackgroundColor(PLMUIColor::clearColor());
  return header;
}
