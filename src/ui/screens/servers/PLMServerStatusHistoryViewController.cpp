#include "ui/screens/servers/PLMServerStatusHistoryViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"

PLMServerStatusHistoryViewController::PLMServerStatusHistoryViewController(std::vector<Batch> batches)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      batches_(std::move(batches)) {}

PLMServerStatusHistoryViewController::~PLMServerStatusHistoryViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

void PLMServerStatusHistoryViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0343");
  setBarButton(PLMListBarSlot::kRight, "button-info", [this] { infoButtonClicked(); });
}

void PLMServerStatusHistoryViewController::infoButtonClicked() {
  PLMAlert{.title = "PELLUMO_0343",
           .message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0066") + "\n\n" +
                                        PLMLanguageManager::text("PELLUMO_0884")),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

std::vector<PLMListSection> PLMServerStatusHistoryViewController::sections() {
  std::vector<PLMListSection> out;
  // A batch by its title, a row by its server's tag (one shown twice told apart).
  std::vector<std::string> titles;
  for (const auto& batch : batches_) titles.push_back(PLMServerCheckResults::historyTitleOf(batch));
  const auto sectionIds = PLMListIdsOf(titles);
  for (size_t b = 0; b < batches_.size(); b++) {
    PLMListSection section{
        .id = sectionIds[b], .header = {.title = PLMText::verbatim(titles[b])}, .kind = &PLMListCells::subtitle};
    std::vector<std::string> tags;
    for (const auto& d : batches_[b]) tags.push_back(d.serverTag);
    const auto rowIds = PLMListIdsOf(tags);
    for (size_t i = 0; i < batches_[b].size(); i++) {
      const auto& d = batches_[b][i];
      const std::string shown = d.response.empty() ? d.figures : d.figures + "\n\n" + d.response;
      section.rows.push_back({.id = rowIds[i],
                              .text = PLMText::verbatim(d.serverTag),
                              .detail = PLMText::verbatim(shown),
                              .configure = [answered = d.answered](PLMTableViewSubtitleCell& cell) {
                                cell.primaryLabel()->setTextColor(answered ? PLMColorPanel::onlineColor()
                                                                           : PLMColorPanel::offlineColor());
                                cell.secondaryLabel()->setNumberOfLines(0);
                              }});
    }
    out.push_back(std::move(section));
  }
  return out;
}
