#include "ui/screens/panels/PLMTrafficContentViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMByteText.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMSheetContainer.h"
#include "ui/screens/panels/PLMTrafficContentView.h"

namespace {

using W = PLMWireframePanel;

const PLMListCellKind& protocolKind(bool udp) {
  const auto fill = [](PLMTrafficListViewCell&, const PLMListRow&, const PLMListPlace&) { return PLMListControls{}; };
  static const PLMListCellKind kinds[] = {
      PLMListCellKind::of<PLMTrafficListViewCell>(kPLMTrafficListViewCellUDPCellReuseIdentifier, fill),
      PLMListCellKind::of<PLMTrafficListViewCell>(kPLMTrafficListViewCellTCPCellReuseIdentifier, fill)};
  return kinds[udp ? 0 : 1];
}

}  // namespace

PLMTrafficContentViewController::PLMTrafficContentViewController(Mode mode,
                                                                 std::shared_ptr<PLMStatisticsStore> statistics,
                                                                 bool fadeIn, std::shared_ptr<PLMEngineControl> engine)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped}),
      mode_(mode),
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

std::shared_ptr<PLMTableViewContainerView> PLMTrafficContentViewController::makeContainerView() {
  return std::make_shared<PLMTrafficContentView>(mode_ == Mode::Traffic);
}

void PLMTrafficContentViewController::sheetDidLoad() {
  if (engine_)
    connections_.push_back(engine_->statusChanged.connect([this](PLMEngineStatus status) {
      if (status == PLMEngineStatus::Invalid || status == PLMEngineStatus::Disconnected) clearTrafficInfo();
    }));
  // The traffic per domain, read from the request logs.
  auto domains =
      setBarButton(PLMListBarSlot::kRight, "domain-traffic", [this] { PLMOpen(*this, PLMTo::DomainTraffic{}); });
  const auto symbol = PLMUIImage::systemImage("globe", W::navicationBarButtonImageConfiguration());
  domains->setImage(symbol, PLMUIControlState::Normal);
  domains->setImage(symbol, PLMUIControlState::Highlighted);
  domains->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0826"));
  setUpToolBar();
  model_.merge(statistics_ ? statistics_->trafficInfoArray() : std::nullopt);
  updateFigures();
}

// The shown sheet's own item stands out; the other switches.
void PLMTrafficContentViewController::setUpToolBar() {
  auto& v = contentView();
  const bool traffic = mode_ == Mode::Traffic;
  auto item = [&](const char* symbol, bool current) {
    auto i = PLMUIBarButtonItem::make(PLMUIImage::systemImage(symbol, W::toolBarButtonImageConfiguration()),
                                      guarded([this, current](PLMUIBarButtonItem&) {
                                        if (current)
                                          scrollToTop();
                                        else
                                          switchSheet();
                                      }));
    i->tintColor = current ? PLMColorPanel::textColor() : PLMColorPanel::lightPrimaryTintColor();
    return i;
  };
  v.toolBar()->setItems({item("chart.bar", traffic), item("speedometer", !traffic)});
  // Opened from a panel, the tool bar's buttons rise into their bar once the sheet shows.
  if (fadeIn_) v.toolBar()->setTransform(PLMAffineTransform::translation(0, W::switchBarHeight()));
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
  const auto names = model_.names();
  const bool changed = model_.merge(statistics_ ? statistics_->trafficInfoArray() : std::nullopt);
  if (mode_ == Mode::Speed) updateFigures();  // the time runs on
  if (!changed) return;
  updateFigures();
  if (model_.names() == names)
    refillRowsWhere([](const std::string&) { return true; });
  else
    update();
}

void PLMTrafficContentViewController::clearTrafficInfo() {
  model_.clear();
  if (!isViewLoaded()) return;
  updateFigures();
  update();
}

void PLMTrafficContentViewController::switchSheet() {
  PLMUIApplication::shared().recordHaptic("impact.light");
  auto other = std::make_shared<PLMTrafficContentViewController>(mode_ == Mode::Traffic ? Mode::Speed : Mode::Traffic,
                                                                 statistics_, false, engine_);
  if (auto* parent = parentViewController()) {
    // Inside a container: the other sheet takes this one's place in it.
    PLMSheetContainer::embedFilling(*parent, other);
    PLMUIClock::shared().after(0.1, guarded([this] {
                                 view()->removeFromSuperview();
                                 removeFromParentViewController();
                               }));
    return;
  }
  auto* presenting = presentingViewController();
  if (!presenting) return;
  auto keep = presenting->shared_from_this();
  dismissViewControllerAnimated(false, [keep, other] { keep->presentViewController(other, false); });
}

std::vector<PLMListSection> PLMTrafficContentViewController::sections() {
  std::vector<PLMListSection> out;
  const bool rates = mode_ == Mode::Speed;
  for (const std::string& name : model_.names()) {
    // The title stands on the list's background, not on a band across the cards' width.
    PLMListSection section{
        .id = name,
        .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = PLMText::verbatim(name), .clear = true}};
    for (const bool udp : {true, false})
      section.rows.push_back({.id = udp ? "udp" : "tcp",
                              .kind = &protocolKind(udp),
                              .configure = [this, name, udp, rates](PLMTrafficListViewCell& cell) {
                                cell.show(model_.record(name, udp), rates);
                              }});
    out.push_back(std::move(section));
  }
  return out;
}
