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
  for (const auto& batch : batches_) {
    PLMListSection section{.header = {.title = PLMText::verbatim(PLMServerCheckResults::historyTitleOf(batch))},
                           .kind = &PLMListCells::subtitle};
    for (const auto& d : batch) {
      const std::string shown = d.response.empty() ? d.figures : d.figures + "\n\n" + d.response;
      section.rows.push_back({.text = PLMText::verbatim(d.serverTag),
                              .detail = PLMText::verbatim(shown),
                              .configure = [answered = d.answered](PLMUITableViewCell& cell) {
                                auto* c = dynamic_cast<PLMTableViewSubtitleCell*>(&cell);
                                if (!c) return;
                                c->primaryLabel()->setTextColor(answered ? PLMColorPanel::onlineColor()
                                                                         : PLMColorPanel::offlineColor());
                                c->secondaryLabel()->setNumberOfLines(0);
                              }});
    }
    out.push_back(std::move(section));
  }
  return out;
}
