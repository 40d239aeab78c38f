#include "ui/shell/PLMPanelStrip.h"

#include <algorithm>
#include <array>

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMMainScreenDestinations.h"
#include "ui/shell/PLMMainView.h"

namespace {
// The strip holds one panel of each kind.
constexpr int64_t kStripPanels = 5;
// A selected panel is scrolled to the strip's centre once its indicator has moved.
constexpr double kScrollToSelectedPanelAfter = 0.23;
// On a big screen a width up to this shows the tiny strip.
constexpr double kTinyStripMaxWidth = 468;

// The panels of the strip, one row per kind in the kinds' order: the title, the cell's
// background, the content's background, and the image by whether what it shows is on.
struct PanelRow {
  PLMPanelKind kind;
  const char* titleKey;
  int64_t backgroundType;
  bool primaryBackground;  // else the raw background
  const char* imageOn;
  const char* imageOff;
  bool (*isOn)(const PLMSwitches& switches);
};
constexpr std::array kPanels{
    PanelRow{PLMPanelKind::Server, "PELLUMO_0025", 0, false, "proxy-default", "proxy-disable",
             [](const PLMSwitches& s) { return s.outboundMode() != PLMOutboundMode::Direct; }},
    PanelRow{PLMPanelKind::Filter, "PELLUMO_0071", 3, false, "filter", "filter-disable",
             [](const PLMSwitches& s) { return s.outboundMode() == PLMOutboundMode::Filter; }},
    PanelRow{PLMPanelKind::Rewrite, "PELLUMO_0304", 4, false, "rewrite", "rewrite-disable",
             [](const PLMSwitches& s) { return s.rewriteEnabled(); }},
    PanelRow{PLMPanelKind::Activity, "PELLUMO_0101", 5, true, "request", "request-disable",
             [](const PLMSwitches& s) { return s.networkActivityIsOn(); }},
    PanelRow{PLMPanelKind::Log, "PELLUMO_0104", 9, true, "log", "log", [](const PLMSwitches&) { return true; }},
};
static_assert([] {
  for (size_t i = 0; i < kPanels.size(); i++)
    if (kPanels[i].kind != kPLMPanelKinds[i]) return false;
  return true;
}());
static_assert(kPanels.size() == kStripPanels);

const PanelRow& panelRow(PLMPanelKind kind) {
  return kPanels[size_t(kind)];
}
}  // namespace

PLMPanelStrip::PLMPanelStrip(Stores stores, std::shared_ptr<PLMMainView> view,
                             std::weak_ptr<PLMUIViewController> screen, Hooks hooks)
    : stores_(std::move(stores)), view_(std::move(view)), screen_(std::move(screen)), hooks_(std::move(hooks)) {
  updatePanelOrder();
}

PLMUIColorPtr PLMPanelStrip::contentBackground(PLMPanelKind kind) {
  return panelRow(kind).primaryBackground ? PLMColorPanel::primaryBackgroundColor()
                                          : PLMColorPanel::rawBackgroundColor();
}

void PLMPanelStrip::install() {
  auto strip = view_->dataPanelCollectionView();
  strip->setDataSource(std::weak_ptr<PLMUICollectionViewDataSource>(shared_from_this()));
  strip->setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate>(shared_from_this()));
  strip->registerCellClass<PLMDataPanelCollectionViewCell>(kPLMDataPanelCollectionViewCellReuseIdentifier);
  std::weak_ptr<PLMPanelStrip> weak = shared_from_this();
  for (auto direction : {PLMUISwipeGestureRecognizerDirection::Left, PLMUISwipeGestureRecognizerDirection::Right}) {
    auto swipe = std::make_shared<PLMUISwipeGestureRecognizer>();
    swipe->setDirection(direction);
    swipe->addTarget([weak, direction](PLMUIGestureRecognizer&) {
      auto s = weak.lock();
      if (!s) return;
      if (direction == PLMUISwipeGestureRecognizerDirection::Left)
        s->selectNext();
      else
        s->selectPrevious();
    });
    view_->dataContentContainerView()->addGestureRecognizer(swipe);
  }
  // The stores' slots run on the main queue, as this does.
  connections_.push_back(stores_.switches->rewriteChanged.connect([this](bool) { reload(); }));
  connections_.push_back(stores_.look->networkActivityChanged.connect([this] { reload(); }));
  connections_.push_back(stores_.look->panelOrderChanged.connect([this](auto&) {
    updatePanelOrder();
    reload();
    select(selected_, false, true);
  }));
  // Another size of the strip takes the stored order of that size once the top bar has
  // its new height.
  connections_.push_back(stores_.look->interfaceSizeChanged.connect([this](PLMInterfaceSize size) {
    std::weak_ptr<PLMPanelStrip> weak = shared_from_this();
    view_->updateTitleBarHeightConstraintLevel(uint64_t(size), true, [weak](bool) {
      auto again = weak.lock();
      if (!again) return;
      again->updatePanelOrder();
      again->reload();
    });
  }));
}

void PLMPanelStrip::updatePanelOrder() {
  order_ = stores_.look->panelNames();
}

std::optional<PLMPanelKind> PLMPanelStrip::kindAtPosition(int64_t item) const {
  if (item < 0 || uint64_t(item) >= order_.size()) return std::nullopt;
  return order_[size_t(item)];
}

int64_t PLMPanelStrip::positionOfKind(PLMPanelKind kind) const {
  auto it = std::find(order_.begin(), order_.end(), kind);
  return it == order_.end() ? -1 : int64_t(it - order_.begin());
}

PLMPanelKind PLMPanelStrip::firstKind() const {
  return order_.empty() ? PLMPanelKind::Server : order_.front();
}

bool PLMPanelStrip::topBarAtRest() const {
  return view_->topBarContainerView()->transform().isIdentity();
}

void PLMPanelStrip::reload() {
  view_->dataPanelCollectionView()->reloadData();
}

void PLMPanelStrip::reloadKind(PLMPanelKind kind) {
  view_->dataPanelCollectionView()->reloadItems({{0, positionOfKind(kind)}});
}

void PLMPanelStrip::drawSelection() {
  view_->dataPanelCollectionView()->selectItem(selected_, false);
}

int64_t PLMPanelStrip::numberOfItemsInSection(PLMUICollectionView&, int64_t) {
  return kStripPanels;
}

PLMUICollectionViewCellPtr PLMPanelStrip::cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) {
  auto cell = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(
      view.dequeueReusableCell(kPLMDataPanelCollectionViewCellReuseIdentifier, ip));
  cell->setLockMarkHidden(true);
  if (const auto kind = kindAtPosition(ip.row)) {
    const PanelRow& row = panelRow(*kind);
    cell->setBackgroundType(row.backgroundType);
    cell->panelCellImageView()->setImage(PLMUIImage::named(row.isOn(*stores_.switches) ? row.imageOn : row.imageOff));
    cell->panelCellTitleLabel()->setText(PLMLanguageManager::text(row.titleKey));
    cell->setLongPressMarkHidden(false);
    cell->clearLongPressTargets();
    auto press = cell->longPressGestureRecognizer();
    std::weak_ptr<PLMPanelStrip> weak = shared_from_this();
    const int64_t item = ip.row;
    press->addTarget([weak, item](PLMUIGestureRecognizer& r) {
      auto s = weak.lock();
      if (!s || r.state() != PLMUIGestureRecognizerState::Began) return;
      if (auto cell = std::dynamic_pointer_cast<PLMDataPanelCollectionViewCell>(r.view()->shared_from_this()))
        s->panelLongPressed(*cell, item);
    });
  }
  cell->setBottomIndicatoreHidden(ip != selected_);
  return cell;
}

bool PLMPanelStrip::shouldHighlightItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath&) {
  return topBarAtRest();
}

void PLMPanelStrip::didSelectItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath& ip) {
  select(ip, false, false);
}

void PLMPanelStrip::willDisplayCell(PLMUICollectionView&, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) {
  static_cast<PLMDataPanelCollectionViewCell&>(cell).setBottomIndicatoreHidden(ip != selected_);
}

void PLMPanelStrip::select(const PLMIndexPath& ip, bool slide, bool forced) {
  auto strip = view_->dataPanelCollectionView();
  if (!forced && ip == selected_) {
    strip->scrollToItem(ip, true);
    if (hooks_.reselected) hooks_.reselected();
    return;
  }
  const bool forward = selected_.row < ip.row;
  if (auto old = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(strip->cellForItemAtIndexPath(selected_)))
    old->setBottomIndicatoreHidden(true);
  selected_ = ip;
  if (auto cell = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(strip->cellForItemAtIndexPath(ip)))
    cell->setBottomIndicatoreHidden(false, true);
  PLMUIClock::shared().after(kScrollToSelectedPanelAfter, [strip, ip] { strip->scrollToItem(ip, true); });
  if (const auto kind = kindAtPosition(ip.row)) hooks_.show(*kind, slide, forward);
}

void PLMPanelStrip::selectKind(PLMPanelKind kind) {
  const int64_t item = positionOfKind(kind);
  if (item < 0) return;
  view_->dataPanelCollectionView()->selectItem(PLMIndexPath{0, item}, false);
  select({0, item}, false, false);
}

void PLMPanelStrip::selectNext() {
  selectBeside(1);
}

void PLMPanelStrip::selectPrevious() {
  selectBeside(-1);
}

// A stroke slides the neighbour in; none past the strip's ends or while the top bar moves.
void PLMPanelStrip::selectBeside(int64_t step) {
  const PLMIndexPath next{0, selected_.row + step};
  if (!topBarAtRest() || next.row < 0 || next.row >= kStripPanels) return;
  view_->dataPanelCollectionView()->selectItem(next, false);
  select(next, true, false);
}

void PLMPanelStrip::panelLongPressed(PLMDataPanelCollectionViewCell& cell, int64_t item) {
  const auto kind = kindAtPosition(item);
  if (auto screen = screen_.lock())
    if (auto to = kind ? PLMMainScreenDestinations::forPanel(*kind) : std::nullopt)
      if (PLMOpen(*screen, std::move(*to))) return;
  // No screen behind the panel: the press still shows that it was taken.
  const PLMRect b = cell.bounds();
  auto firework = std::make_shared<PLMAnimationViewFireworks>(PLMPoint{b.width() / 2, b.height() / 2}, cell);
  firework->animateOnceWithCompletionHandler({});
}

void PLMPanelStrip::fitWidth(double width) {
  const bool narrow = width <= kTinyStripMaxWidth;
  const double previous = PLMWireframePanel::compactPanelWidth();
  if (narrow) PLMWireframePanel::setCompactPanelWidth(width);
  const PLMInterfaceSize wanted = narrow ? PLMInterfaceSize::Tiny : PLMInterfaceSize::Full;
  if (stores_.look->currentInterfaceSize() != wanted) {
    stores_.look->updateInterfaceSize(wanted);
    std::weak_ptr<PLMPanelStrip> weak = shared_from_this();
    view_->updateTitleBarHeightConstraintLevel(uint64_t(wanted), false, [weak](bool) {
      auto s = weak.lock();
      if (!s) return;
      s->updatePanelOrder();
      s->reload();
      s->selectKind(PLMPanelKind::Server);
    });
  } else if (narrow && width != previous) {
    view_->updatePanelCollectionViewTinyFlowLayout();
  }
}
