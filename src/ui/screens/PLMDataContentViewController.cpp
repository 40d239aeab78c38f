#include "ui/screens/PLMDataContentViewController.h"

#include <array>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/PLMScreenTable.h"

namespace {
using W = PLMWireframePanel;
const char* const kTitleKeys[] = {"PELLUMO_0025", "PELLUMO_0071", "PELLUMO_0304", "PELLUMO_0101", "PELLUMO_0104"};
// What add and list open on a panel of each resource kind; "add" is the kind's editor on a
// new entry.
const std::array<PLMDestination, 3> kAddByResource{PLMTo::ServerEditor{}, PLMTo::FilterEditor{},
                                                   PLMTo::RewriteEditor{}};

std::shared_ptr<PLMUILabel> label(PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  return l;
}
}  // namespace

// ---- the panels' tool bar

std::optional<PLMDestination> PLMDataContentViewController::toolbarDestination(const std::string& name,
                                                                               PLMResourceInput::Kind kind) {
  if (name == "add") return kAddByResource[size_t(kind)];
  if (name == "list") return PLMTo::RemoteResources{.kind = kind};
  if (name == "edit") return PLMTo::ConfigurationEditor{.quickJump = true};
  if (name == "dns") return PLMTo::DNSCache{};
  if (name == "reject") return PLMTo::RejectedRequests{};
  if (name == "event") return PLMTo::Events{};
  if (name == "task") return PLMTo::TaskList{};
  if (name == "traffic" || name == "speed") return PLMTo::TrafficSheet{.speed = name == "speed"};
  return std::nullopt;
}

void PLMDataContentViewController::updateToolbarItems() {
  if (!bar_.toolbar || !isViewLoaded()) return;
  auto row = PLMPanelToolbar::shownRow(parentViewController(), bar_.first);
  std::weak_ptr<PLMUIViewController> weak = shared_from_this();
  auto items = PLMPanelToolbar::barItems(row, true, [weak](const std::string& action) {
    if (auto s = std::static_pointer_cast<PLMDataContentViewController>(weak.lock())) s->runToolbarAction(action);
  });
  row.push_back("fixed");
  toolbarActions_ = row;
  bar_.toolbar->setItems(items);
  updateToolbarState();
}

void PLMDataContentViewController::updateToolbarState() {
  if (!bar_.hiddenKey) return;
  if (auto d = delegate.lock())
    d->dataContentViewControllerSetHideBottomToolbar(*this, PLMUserDefaults::standard()->boolForKey(bar_.hiddenKey),
                                                     true);
}

void PLMDataContentViewController::runToolbarAction(const std::string& name) {
  lastToolbarAction = name;
  if (name == "search") return toolbarSearchActionHandler();
  if (auto to = toolbarDestination(name, bar_.resourceKind)) openFromParent(std::move(*to));
}

void PLMDataContentViewController::presentFromParent(const PLMUIViewControllerPtr& controller) {
  if (!controller) return;
  if (auto* parent = parentViewController())
    parent->presentViewController(controller, true);
  else
    presentViewController(controller, true);
}

void PLMDataContentViewController::openFromParent(PLMDestination to) {
  presentFromParent(PLMScreenTable::application().make(to));
}

void PLMDataContentViewController::embedFillingChild(const std::shared_ptr<PLMUIViewController>& child) {
  addChildViewController(child);
  auto content = child->view();
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  view()->addSubview(content);
  PLMUILayoutConstraint::activate({
      content->leftAnchor().constraintEqualTo(view()->leftAnchor()),
      content->rightAnchor().constraintEqualTo(view()->rightAnchor()),
      content->topAnchor().constraintEqualTo(view()->topAnchor()),
      content->bottomAnchor().constraintEqualTo(view()->bottomAnchor()),
  });
  child->didMoveToParentViewController(this);
}

void PLMDataContentViewController::reportScrolling(PLMListSheetViewController& list) {
  std::weak_ptr<PLMUIViewController> weak = shared_from_this();
  list.onPull = [weak](double distance) {
    auto panel = std::static_pointer_cast<PLMDataContentViewController>(weak.lock());
    if (auto d = panel ? panel->delegate.lock() : nullptr) d->dataContentViewControllerDidBouncesVertical(distance);
  };
  list.onQuickSwipe = [weak](bool up) {
    if (auto panel = std::static_pointer_cast<PLMDataContentViewController>(weak.lock())) panel->reportQuickSwipe(up);
  };
}

void PLMDataContentViewController::reportPull(const PLMUIScrollView& scrollView) {
  if (auto d = delegate.lock())
    d->dataContentViewControllerDidBouncesVertical(-(scrollView.contentOffset().y + scrollView.contentInset().top));
}

void PLMDataContentViewController::reportDragEnded(PLMPoint velocity) {
  if (velocity.y > 1)
    reportQuickSwipe(true);
  else if (velocity.y < -1)
    reportQuickSwipe(false);
}

void PLMDataContentViewController::reportQuickSwipe(bool up) {
  auto d = delegate.lock();
  if (!d) return;
  if (up)
    d->dataContentViewControllerDidSwipeUpRapidly(*this);
  else
    d->dataContentViewControllerDidSwipeDownRapidly(*this);
}

// ---- a panel without its own screen

PLMPanelContentViewController::PLMPanelContentViewController(PLMPanelKind kind, std::shared_ptr<PLMToolBar> toolbar,
                                                             std::shared_ptr<PLMStatisticsStore> statistics)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .resourceKind = kind == PLMPanelKind::Server    ? PLMResourceInput::Kind::Server
                                                    : kind == PLMPanelKind::Rewrite ? PLMResourceInput::Kind::Rewrite
                                                                                    : PLMResourceInput::Kind::Filter}),
      kind_(kind),
      statistics_(std::move(statistics)) {}

void PLMPanelContentViewController::loadView() {
  auto view = std::make_shared<PLMUIView>();
  view->setBackgroundColor(PLMUIColor::clearColor());
  title_ = label(PLMFontPanel::miniHeadlineFont(), PLMColorPanel::textColor());
  upload_ = label(PLMFontPanel::monoDigitCellTitleTextFont(), PLMColorPanel::uploadTextColor());
  download_ = label(PLMFontPanel::monoDigitCellTitleTextFont(), PLMColorPanel::downloadTextColor());
  speed_ = label(PLMFontPanel::monoDigitDetailTextFont(), PLMColorPanel::detailTextColor());
  sessions_ = label(PLMFontPanel::monoDigitDetailTextFont(), PLMColorPanel::detailTextColor());
  std::shared_ptr<PLMUIView> previous;
  for (auto& l : {title_, upload_, download_, speed_, sessions_}) {
    view->addSubview(l);
    PLMUILayoutConstraint::activate({
        l->leftAnchor().constraintEqualTo(view->readableContentGuide().leftAnchor(), W::marginLeft()),
        l->rightAnchor().constraintLessThanOrEqualTo(view->readableContentGuide().rightAnchor(), -W::marginRight()),
        previous ? l->topAnchor().constraintEqualTo(previous->bottomAnchor(), l == upload_ ? 14 : 6)
                 : l->topAnchor().constraintEqualTo(view->topAnchor(), W::marginTop()),
    });
    previous = l;
  }
  setView(view);
}

void PLMPanelContentViewController::viewDidLoad() {
  title_->setText(PLMLanguageManager::text(kTitleKeys[size_t(kind_)]));
  updateToolbarItems();
  refreshInfo();
}

void PLMPanelContentViewController::refreshInfo() {
  if (!isViewLoaded()) return;
  uint64_t up = 0, down = 0, upSpeed = 0, downSpeed = 0, count = 0;
  if (const auto& rows = statistics_->trafficInfoArray()) {
    for (const auto& info : *rows) {
      up += info->upload;
      down += info->download;
      upSpeed += info->uploadSpeed;
      downSpeed += info->downloadSpeed;
      count++;
    }
  }
  upload_->setText("↑ " + plm_stringFromByteCount(int64_t(up)));
  download_->setText("↓ " + plm_stringFromByteCount(int64_t(down)));
  speed_->setText(plm_stringFromByteCount(int64_t(upSpeed)) + "/s ↑   " + plm_stringFromByteCount(int64_t(downSpeed)) +
                  "/s ↓");
  sessions_->setText(std::to_string(count) + " " + PLMLanguageManager::text("PELLUMO_0296"));
}
