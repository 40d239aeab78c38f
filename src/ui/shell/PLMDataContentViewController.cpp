#include "ui/shell/PLMDataContentViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;
const char* const kTitleKeys[] = {"PELLUMO_0025", "PELLUMO_0071", "PELLUMO_0304", "PELLUMO_0101", "PELLUMO_0104"};

// The tool bar's actions: label key and symbol. Items 2 and 5 choose among the same
// four, item 3 among two; a stored value out of range shows the first.
struct ToolbarAction {
  const char* key;
  const char* symbol;
};
constexpr ToolbarAction kSearchAction{"PELLUMO_0812", "magnifyingglass"};
constexpr ToolbarAction kMenuAction{"PELLUMO_0817", "ellipsis.circle"};
constexpr ToolbarAction kScrollToTop{"PELLUMO_0813", "arrow.up"};
constexpr ToolbarAction kScrollToBottom{"PELLUMO_0814", "arrow.down"};
constexpr ToolbarAction kCollapseAll{"PELLUMO_0818", "rectangle.compress.vertical"};
constexpr ToolbarAction kExpandAll{"PELLUMO_0819", "chevron.up.chevron.down"};
constexpr ToolbarAction kItem2Choices[] = {kScrollToTop, kScrollToBottom, kCollapseAll, kExpandAll};
constexpr ToolbarAction kItem3Choices[] = {{"PELLUMO_0815", "line.3.horizontal.decrease"},
                                           {"PELLUMO_0816", "chart.bar"}};
constexpr ToolbarAction kItem5Choices[] = {kCollapseAll, kExpandAll, kScrollToTop, kScrollToBottom};

template <size_t N>
const ToolbarAction& chosen(const ToolbarAction (&choices)[N], const char* key) {
  const int64_t value = PLMUserDefaults::standard()->integerForKey(key);
  return value >= 0 && value < int64_t(N) ? choices[value] : choices[0];
}

std::shared_ptr<PLMUILabel> label(PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  return l;
}
}  // namespace

PLMPanelContentViewController::PLMPanelContentViewController(PLMPanelKind kind, std::shared_ptr<PLMToolBar> toolbar,
                                                             std::shared_ptr<PLMStatisticsStore> statistics)
    : kind_(kind), toolbar_(std::move(toolbar)), statistics_(std::move(statistics)) {}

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

void PLMPanelContentViewController::updateToolbarItems() {
  if (!toolbar_) return;
  const ToolbarAction* actions[] = {
      &kSearchAction,
      &chosen(kItem2Choices, kPLMPanelToolbarItem2PreferAlternateAction),
      &chosen(kItem3Choices, kPLMPanelToolbarItem3PreferAlternateAction),
      &kMenuAction,
      &chosen(kItem5Choices, kPLMPanelToolbarItem5PreferAlternateAction),
  };
  std::vector<PLMUIBarButtonItemPtr> items;
  toolbarActions_.clear();
  std::weak_ptr<PLMPanelContentViewController> weak =
      std::static_pointer_cast<PLMPanelContentViewController>(shared_from_this());
  for (const ToolbarAction* a : actions) {
    const std::string key = a->key;
    auto item = PLMUIBarButtonItem::make(PLMUIImage::systemImage(a->symbol, W::toolBarButtonImageConfiguration()),
                                         [weak, key](PLMUIBarButtonItem&) {
                                           auto s = weak.lock();
                                           if (!s) return;
                                           s->lastToolbarAction = key;
                                           if (key == kScrollToTop.key) s->scrollToTop();
                                         });
    item->tintColor = PLMColorPanel::textColor();
    items.push_back(item);
    toolbarActions_.push_back(key);
  }
  // The circle button stands over the bar's right end: a blank item keeps that place.
  auto blank = std::make_shared<PLMUIBarButtonItem>();
  blank->enabled = false;
  items.push_back(blank);
  toolbar_->setItems(items);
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
