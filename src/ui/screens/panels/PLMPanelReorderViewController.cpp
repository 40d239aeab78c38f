#include "ui/screens/panels/PLMPanelReorderViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMPanelReorderViewCell.h"

namespace {
using W = PLMWireframePanel;
// The panel kinds' rows, in the kinds' order: the name, the image and its circle's colour.
struct PanelRow {
  const char* name;
  const char* image;
  PLMUIColorPtr (*color)();
};
const std::array<PanelRow, kPLMPanelKindCount> kPanelRows = {{
    {"PELLUMO_0025", "proxy-default", &PLMColorPanel::serverColor},
    {"PELLUMO_0071", "filter", &PLMColorPanel::filterColor},
    {"PELLUMO_0304", "rewrite", &PLMColorPanel::rewriteColor},
    {"PELLUMO_0101", "request", &PLMColorPanel::activityColor},
    {"PELLUMO_0104", "log", &PLMColorPanel::evaluateLogColor},
}};
// Items 2, 3 and 5: where each is stored, and the actions it chooses among.
const std::pair<const char*, std::vector<PLMListOption>> kItems[] = {
    {kPLMPanelToolbarItem2PreferAlternateAction,
     {{"PELLUMO_0813", 0}, {"PELLUMO_0814", 1}, {"PELLUMO_0818", 2}, {"PELLUMO_0819", 3}}},
    {kPLMPanelToolbarItem3PreferAlternateAction, {{"PELLUMO_0815", 0}, {"PELLUMO_0816", 1}}},
    {kPLMPanelToolbarItem5PreferAlternateAction,
     {{"PELLUMO_0818", 0}, {"PELLUMO_0819", 1}, {"PELLUMO_0813", 2}, {"PELLUMO_0814", 3}}},
};

// A tool-bar item whose action is fixed.
PLMListRow fixedItem(const char* title, const char* action) {
  return {.text = title, .detail = action, .accessory = PLMListAccessory::kDisclosure, .enabled = false};
}
}  // namespace

PLMPanelReorderViewController::PLMPanelReorderViewController(std::shared_ptr<PLMDashboardLook> look)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .titleScrollsToTop = false,
                                  .editing = true}),
      look_(std::move(look)) {
  allPanels = look_->panelNames();
  interfaceSizeStyle = look_->currentInterfaceSize();
  for (size_t i = 0; i < 3; i++) *items()[i] = look_->toolbarItem(kItems[i].first);
}

bool PLMPanelReorderViewController::toolbarItemsClash(int64_t item2, int64_t item5) {
  return item2 >= 0 && item2 < 4 && item5 == (item2 + 2) % 4;
}

void PLMPanelReorderViewController::sheetDidLoad() {
  PLMSetCloseAndSave(
      *this, [this] { doneButtonClicked(); }, [this] { cancelButtonClicked(); });
}

std::vector<PLMListSection> PLMPanelReorderViewController::sections() {
  PLMListSection order{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0633", .clear = true},
                       .kind = &PLMPanelReorderViewCell::kind(),
                       .rowHeight = 64,
                       .onMove = [this](int64_t from, int64_t to) { PLMListMove(allPanels, from, to); }};
  for (PLMPanelKind kind : allPanels) {
    const PanelRow& panel = kPanelRows[size_t(kind)];
    order.rows.push_back({.text = panel.name,
                          .image = PLMUIImage::named(panel.image),
                          .configure = [color = panel.color](PLMUITableViewCell& cell) {
                            static_cast<PLMPanelReorderViewCell&>(cell).panelImageContainerView()->setBackgroundColor(
                                color());
                          }});
  }
  auto size = PLMListRow::choosing("PELLUMO_0782", "PELLUMO_0782",
                                   {{"PELLUMO_0783", int64_t(PLMInterfaceSize::Full)},
                                    {"PELLUMO_0784", int64_t(PLMInterfaceSize::Tiny)},
                                    {"PELLUMO_0785", int64_t(PLMInterfaceSize::SingleLine)}},
                                   interfaceSizeStyle);
  size.enabled = !PLMSystemInfo::hasBigScreen();
  auto item = [this](const char* title, size_t i) {
    return PLMListRow::choosing(title, "PELLUMO_0820", kItems[i].second, *items()[i]);
  };
  return {std::move(order),
          {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0800", .clear = true},
           .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup},
           .rowHeight = W::iOS26CellHeightSettings(),
           .rows = {size}},
          {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0801", .clear = true},
           .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0807"},
           .rowHeight = W::iOS26CellHeightSettings(),
           .rows = {fixedItem("PELLUMO_0802", "PELLUMO_0812"), item("PELLUMO_0803", 0), item("PELLUMO_0804", 1),
                    fixedItem("PELLUMO_0805", "PELLUMO_0817"), item("PELLUMO_0806", 2)}}};
}

void PLMPanelReorderViewController::doneButtonClicked() {
  if (toolbarItemsClash(toolbarItem2StateOn, toolbarItem5StateOn)) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "PELLUMO_0821",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  withLoadingOverlay(PLMTimingPanel::shortestAnimationInterval(), [this] {
    if (interfaceSizeStyle != look_->currentInterfaceSize()) look_->toggleInterfaceSize(interfaceSizeStyle);
    std::vector<std::pair<const char*, int64_t>> chosen;
    for (size_t i = 0; i < 3; i++) chosen.emplace_back(kItems[i].first, *items()[i]);
    look_->storeToolbarItems(chosen);
    look_->updatePanelOrder(allPanels);
    dismissNonInteractively();
  });
}
