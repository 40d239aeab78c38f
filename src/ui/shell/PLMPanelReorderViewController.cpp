#include "ui/shell/PLMPanelReorderViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"

namespace {
const char* const kPanelNameKeys[] = {"PELLUMO_0025", "PELLUMO_0071", "PELLUMO_0304", "PELLUMO_0101", "PELLUMO_0104"};
const char* const kItem2Keys[] = {"PELLUMO_0813", "PELLUMO_0814", "PELLUMO_0818", "PELLUMO_0819"};
const char* const kItem3Keys[] = {"PELLUMO_0815", "PELLUMO_0816"};
const char* const kItem5Keys[] = {"PELLUMO_0818", "PELLUMO_0819", "PELLUMO_0813", "PELLUMO_0814"};
constexpr const char* kItemDefaults[] = {kPLMPanelToolbarItem2PreferAlternateAction,
                                         kPLMPanelToolbarItem3PreferAlternateAction,
                                         kPLMPanelToolbarItem5PreferAlternateAction};

// The label of a value; a value out of range shows the first.
template <size_t N>
std::string labelOf(const char* const (&keys)[N], int64_t value) {
  return PLMLanguageManager::text(keys[value >= 0 && size_t(value) < N ? value : 0]);
}

std::string sizeLabel(uint64_t size) {
  return PLMLanguageManager::text(size == 1 ? "PELLUMO_0784" : size == 4 ? "PELLUMO_0785" : "PELLUMO_0783");
}
}  // namespace

PLMPanelReorderViewController::PLMPanelReorderViewController(std::shared_ptr<PLMDashboardManager> hub)
    : hub_(hub ? std::move(hub) : PLMDashboardManager::sharedManager()) {
  // The system's swipe-down never closes it: the close button and the edge pan do.
  setModalInPresentation(true);
  allPanels = hub_->panelNames();
  interfaceSizeStyle = hub_->currentInterfaceSize();
  auto defaults = PLMUserDefaults::standard();
  toolbarItem2StateOn = defaults->integerForKey(kPLMPanelToolbarItem2PreferAlternateAction);
  toolbarItem3StateOn = defaults->integerForKey(kPLMPanelToolbarItem3PreferAlternateAction);
  toolbarItem5StateOn = defaults->integerForKey(kPLMPanelToolbarItem5PreferAlternateAction);
}

PLMPanelReorderViewController::~PLMPanelReorderViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

bool PLMPanelReorderViewController::toolbarItemsClash(int64_t item2, int64_t item5) {
  return (item2 == 0 && item5 == 2) || (item2 == 1 && item5 == 3) || (item2 == 2 && item5 == 0) ||
         (item2 == 3 && item5 == 1);
}

void PLMPanelReorderViewController::loadView() {
  container_ = std::make_shared<PLMTableViewContainerView>(false, false, PLMUITableViewStyle::InsetGrouped);
  setView(container_);
}

void PLMPanelReorderViewController::viewDidLoad() {
  auto table = container_->tableView();
  table->setEditing(true, false);
  table->setAllowsSelectionDuringEditing(true);
  table->registerCellClass<PLMRightDetailCell>(kPLMRightDetailCellInfoCellReuseIdentifier);
  auto self = std::static_pointer_cast<PLMPanelReorderViewController>(shared_from_this());
  table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  container_->titleBarButton()->setTitle("");
  auto close = PLMTitleBar::imageButton("close-button");
  auto save = PLMTitleBar::imageButton("save-button");
  container_->titleBar()->setLeftButton(close);
  container_->titleBar()->setRightButton(save);
  std::weak_ptr<PLMPanelReorderViewController> weak = self;
  close->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->cancelButtonClicked();
  });
  save->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->doneButtonClicked();
  });
  // The edge alone: a drag across the rows would fight their reordering.
  installDismissGestures(container_->screenEdgePanGestureRecognizer(), nullptr, table.get());
}

void PLMPanelReorderViewController::interactiveDismissalWillBegin() {
  PLMUIApplication::shared().recordHaptic("impact.soft");
}

int64_t PLMPanelReorderViewController::numberOfRowsInSection(PLMUITableView&, int64_t section) {
  return section == 0 ? int64_t(allPanels.size()) : section == 1 ? 1 : 5;
}

std::optional<std::string> PLMPanelReorderViewController::titleForHeaderInSection(PLMUITableView&, int64_t section) {
  return PLMLanguageManager::text(section == 0 ? "PELLUMO_0633" : section == 1 ? "PELLUMO_0800" : "PELLUMO_0801");
}

PLMUITableViewCellPtr PLMPanelReorderViewController::cellForRowAtIndexPath(PLMUITableView& table,
                                                                           const PLMIndexPath& ip) {
  auto cell = std::static_pointer_cast<PLMRightDetailCell>(
      table.dequeueReusableCell(kPLMRightDetailCellInfoCellReuseIdentifier, ip));
  cell->setSeparatorHidden(ip.row + 1 == numberOfRowsInSection(table, ip.section));
  std::string primary, detail;
  bool enabled = true;
  if (ip.section == 0) {
    const int64_t kind = allPanels[size_t(ip.row)];
    primary = kind >= 0 && kind < 5 ? PLMLanguageManager::text(kPanelNameKeys[kind]) : "";
    cell->disclosureIndicator()->setHidden(true);
  } else if (ip.section == 1) {
    primary = PLMLanguageManager::text("PELLUMO_0782");
    detail = sizeLabel(interfaceSizeStyle);
  } else {
    static const char* const kPrimary[] = {"PELLUMO_0802", "PELLUMO_0803", "PELLUMO_0804", "PELLUMO_0805",
                                           "PELLUMO_0806"};
    primary = PLMLanguageManager::text(kPrimary[ip.row]);
    switch (ip.row) {
      case 0:
        detail = PLMLanguageManager::text("PELLUMO_0812");
        enabled = false;
        break;
      case 1:
        detail = labelOf(kItem2Keys, toolbarItem2StateOn);
        break;
      case 2:
        detail = labelOf(kItem3Keys, toolbarItem3StateOn);
        break;
      case 3:
        detail = PLMLanguageManager::text("PELLUMO_0817");
        enabled = false;
        break;
      default:
        detail = labelOf(kItem5Keys, toolbarItem5StateOn);
    }
  }
  cell->primaryLabel()->setText(primary);
  cell->descriptionLabel()->setText(detail);
  cell->primaryLabel()->setTextColor(enabled ? PLMColorPanel::textColor() : PLMColorPanel::disabledColor());
  cell->descriptionLabel()->setTextColor(enabled ? PLMColorPanel::detailTextColor() : PLMColorPanel::disabledColor());
  cell->setUserInteractionEnabled(enabled);
  return cell;
}

void PLMPanelReorderViewController::moveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& from,
                                                       const PLMIndexPath& to) {
  if (from.section != 0 || to.section != 0 || from.row == to.row) {
    table.reloadData();
    return;
  }
  const int64_t kind = allPanels[size_t(from.row)];
  allPanels.erase(allPanels.begin() + from.row);
  allPanels.insert(allPanels.begin() + std::min<int64_t>(to.row, int64_t(allPanels.size())), kind);
  table.reloadData();
}

void PLMPanelReorderViewController::didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  table.deselectRow(ip, true);
  if (ip.section == 0 || (ip.section == 2 && (ip.row == 0 || ip.row == 3))) return;
  choose(ip);
}

void PLMPanelReorderViewController::choose(const PLMIndexPath& ip) {
  struct Choice {
    const char* key;
    int64_t value;
  };
  std::vector<Choice> choices;
  if (ip.section == 1) {
    choices = {{"PELLUMO_0783", 0}, {"PELLUMO_0784", 1}, {"PELLUMO_0785", 4}};
  } else if (ip.row == 1) {
    for (int64_t i = 0; i < 4; i++) choices.push_back({kItem2Keys[i], i});
  } else if (ip.row == 2) {
    for (int64_t i = 0; i < 2; i++) choices.push_back({kItem3Keys[i], i});
  } else {
    for (int64_t i = 0; i < 4; i++) choices.push_back({kItem5Keys[i], i});
  }
  PLMAlert sheet{.title = ip.section == 1 ? "PELLUMO_0782" : "PELLUMO_0820",
                 .style = PLMUIAlertControllerStyle::ActionSheet};
  for (const auto& c : choices)
    sheet.actions.push_back({c.key, PLMUIAlertActionStyle::Default, false, [this, ip, value = c.value] {
                               if (ip.section == 1) interfaceSizeStyle = uint64_t(value);
                               if (ip.section == 2 && ip.row == 1) toolbarItem2StateOn = value;
                               if (ip.section == 2 && ip.row == 2) toolbarItem3StateOn = value;
                               if (ip.section == 2 && ip.row == 4) toolbarItem5StateOn = value;
                               container_->tableView()->reloadData();
                             }});
  sheet.actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  sheet.present(*this);
}

void PLMPanelReorderViewController::doneButtonClicked() {
  if (toolbarItemsClash(toolbarItem2StateOn, toolbarItem5StateOn)) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "PELLUMO_0821",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  auto hud = PLMLoadingIndicatorView::initWithTop();
  hud->showHud();
  std::weak_ptr<PLMPanelReorderViewController> weak =
      std::static_pointer_cast<PLMPanelReorderViewController>(shared_from_this());
  PLMUIClock::shared().after(PLMTimingPanel::shortestAnimationInterval(), [weak, hud] {
    auto s = weak.lock();
    if (!s) return hud->removeHud();
    if (s->interfaceSizeStyle != s->hub_->currentInterfaceSize()) s->hub_->toggleInterfaceSize(s->interfaceSizeStyle);
    auto defaults = PLMUserDefaults::standard();
    const int64_t values[] = {s->toolbarItem2StateOn, s->toolbarItem3StateOn, s->toolbarItem5StateOn};
    bool wrote = false;
    for (size_t i = 0; i < 3; i++)
      if (defaults->integerForKey(kItemDefaults[i]) != values[i]) {
        defaults->setInteger(kItemDefaults[i], values[i]);
        wrote = true;
      }
    if (wrote) PLMNotificationCenter::defaultCenter().post(PLMDashboardManagerNotificationPanelToolbarItemDidChanged);
    PLMArray order;
    for (int64_t kind : s->allPanels) order.push_back(PLMValue(kind));
    s->hub_->updatePanelOrder(order);
    hud->removeHud();
    s->dismissNonInteractively();
  });
}
