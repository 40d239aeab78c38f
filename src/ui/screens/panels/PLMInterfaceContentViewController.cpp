#include "ui/screens/panels/PLMInterfaceContentViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIPasteboard.h"

namespace {

using W = PLMWireframePanel;
constexpr const char* kInterfaceCellIdentifier = "PLMInterfaceTableViewCellReuseIdentifier";
constexpr const char* kInterfaceHeaderIdentifier = "PLMTableViewSimpleHeaderViewReuseIdentifier";

// One address: a label between the margins, an inner hairline under every row but the
// section's last.
class InterfaceCell : public PLMUITableViewCell {
 public:
  InterfaceCell(PLMUITableViewCellStyle style, std::string identifier)
      : PLMUITableViewCell(style, std::move(identifier)) {
    setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
    setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
    lines = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
    for (auto& line : {lines.top, lines.separator, lines.bottom}) line->setHidden(true);
    primaryLabel = std::make_shared<PLMUILabel>();
    primaryLabel->setFont(PLMFontPanel::interfaceCellTextFont());
    primaryLabel->setTextColor(PLMColorPanel::textColor());
    primaryLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto& c = *contentView();
    c.addSubview(primaryLabel);
    PLMUILayoutConstraint::activate({
        primaryLabel->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
        primaryLabel->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
        primaryLabel->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
    });
  }
  std::string className() const override { return "PLMInterfaceTableViewCell"; }
  std::shared_ptr<PLMUILabel> primaryLabel;
  PLMCellHairlines lines;
};

}  // namespace

PLMInterfaceContentViewController::PLMInterfaceContentViewController(
    std::string title, std::function<std::vector<PLMInterface>()> interfaces,
    std::function<void(std::function<void(std::optional<std::string>)>)> networkName)
    : customTitle_(std::move(title)), source_(std::move(interfaces)), networkName_(std::move(networkName)) {}

PLMInterfaceContentViewController::~PLMInterfaceContentViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

void PLMInterfaceContentViewController::loadView() {
  const PLMRect screen{{0, 0}, PLMUIApplication::shared().screenSize()};
  auto view = std::make_shared<PLMUIView>(screen);
  view->setBackgroundColor(PLMColorPanel::groupedBackgroundColor());
  const bool drag = PLMSystemInfo::isCustomizedDragDismissEnabled();
  titleBar_ = std::make_shared<PLMTitleBar>();
  titleBar_->setCustomizedBackgroundColor(PLMColorPanel::groupedBackgroundColor());
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  view->addSubview(titleBar_);
  titleBar_->setLeftButton(PLMTitleBar::imageButton(drag ? "left-arrow" : "down-arrow"));
  auto shadow = plm::sheet::addTopBarShadow(*view, *titleBar_);
  list_ = std::make_shared<PLMDelayScrollTableView>(screen, PLMUITableViewStyle::InsetGrouped);
  list_->setBackgroundColor(PLMColorPanel::groupedBackgroundColor());
  list_->setSeparatorStyle(PLMUITableView::SeparatorStyle::None);
  list_->setRowHeight(W::iOS26CellHeightSettings());
  list_->setSectionHeaderHeight(W::simpleHeaderViewDefaultSectionHeaderHeight());
  list_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  list_->setContentInset({W::titleBarHeight(), 0, 0, 0});
  list_->setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
  list_->setTranslatesAutoresizingMaskIntoConstraints(false);
  view->insertSubviewBelow(list_, shadow.get());
  PLMUILayoutConstraint::activate(plm::sheet::topConstraints(*view, *titleBar_, *shadow, *list_, W::titleBarHeight()));
  if (drag) pans_ = plm::sheet::addDismissPans(*view);
  setView(view);
}

void PLMInterfaceContentViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<PLMInterfaceContentViewController>(shared_from_this());
  std::weak_ptr<PLMInterfaceContentViewController> weak = self;
  auto title = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    title->setTitle(customTitle_, state);
  titleBar_->setTitleButton(title);
  installDismissGestures(pans_.edge, pans_.drag, list_.get());
  titleBar_->leftButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) {
      s->setUsingInteractiveTransitioning(false);
      s->dismissNonInteractively();
    }
  });
  title->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->scrollToTop();
  });
  // The answer may come on another queue; the sheet may be gone by then.
  networkName_([weak](std::optional<std::string> name) {
    PLMDispatchQueue::main()->async([weak, name] {
      auto s = weak.lock();
      if (!s) return;
      const std::string text = name && !name->empty() ? *name : s->customTitle_;
      for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
        s->titleBar_->titleButton()->setTitle(text, state);
    });
  });
  interfaces_ = source_();
  list_->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  list_->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  list_->registerCellClass<InterfaceCell>(kInterfaceCellIdentifier);
  list_->registerHeaderFooterClass<PLMTableViewSimpleHeaderView>(kInterfaceHeaderIdentifier);
}

void PLMInterfaceContentViewController::scrollToTop() {
  list_->panGestureRecognizer()->setEnabled(false);
  list_->panGestureRecognizer()->setEnabled(true);
  list_->setContentOffset({0, 0}, true);
}

int64_t PLMInterfaceContentViewController::numberOfRowsInSection(PLMUITableView&, int64_t section) {
  return section < int64_t(interfaces_.size()) ? int64_t(interfaces_[size_t(section)].IPAddresses.size()) : 0;
}

PLMUITableViewCellPtr PLMInterfaceContentViewController::cellForRowAtIndexPath(PLMUITableView& table,
                                                                               const PLMIndexPath& ip) {
  auto cell = std::static_pointer_cast<InterfaceCell>(table.dequeueReusableCell(kInterfaceCellIdentifier, ip));
  const auto& addresses = interfaces_[size_t(ip.section)].IPAddresses;
  cell->lines.separator->setHidden(ip.row + 1 == int64_t(addresses.size()));
  cell->primaryLabel->setText(addresses[size_t(ip.row)]);
  return cell;
}

double PLMInterfaceContentViewController::heightForHeaderInSection(PLMUITableView&, int64_t section) {
  return section == 0 ? W::simpleHeaderViewTopSectionHeaderHeight() : W::simpleHeaderViewDefaultSectionHeaderHeight();
}

PLMUIViewPtr PLMInterfaceContentViewController::viewForHeaderInSection(PLMUITableView& table, int64_t section) {
  auto header = std::static_pointer_cast<PLMTableViewSimpleHeaderView>(
      table.dequeueReusableHeaderFooterView(kInterfaceHeaderIdentifier));
  header->setHeaderTitle(plm_uppercase(interfaces_[size_t(section)].name));
  // The title stands on the list's background, not on a band across the cards' width.
  header->backgroundView()->setBackgroundColor(PLMUIColor::clearColor());
  return header;
}

std::shared_ptr<PLMUIContextMenuConfiguration>
PLMInterfaceContentViewController::contextMenuConfigurationForRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip,
                                                                             PLMPoint) {
  const std::string address = interfaces_[size_t(ip.section)].IPAddresses[size_t(ip.row)];
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  configuration->actionProvider = [address](const std::vector<PLMUIMenuElementPtr>&) {
    auto copy = PLMUIAction::make(PLMLanguageManager::text("ACTION_COPY"), nullptr,
                                  [address](PLMUIAction&) { PLMUIPasteboard::general().setString(address); });
    return PLMUIMenu::make("", {copy});
  };
  return configuration;
}
