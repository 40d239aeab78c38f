#include "ui/screens/servers/PLMServerStatusHistoryViewController.h"

#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMServerCheckResults.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"

namespace {

// Whole milliseconds of a positive span, else none.
std::optional<int64_t> milliseconds(double seconds) {
  if (seconds <= 0) return std::nullopt;
  return int64_t(seconds * 1000);
}

}  // namespace

PLMServerStatusHistoryViewController::PLMServerStatusHistoryViewController(
    std::shared_ptr<PLMServerCheckResults> results)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}) {
  const PLMServerCheckResults& source = results ? *results : PLMDashboardManager::sharedManager()->checkResults();
  for (const auto& batch : source.cachedServerStatusResults()) batches_.emplace_back(batch.begin(), batch.end());
}

PLMServerStatusHistoryViewController::~PLMServerStatusHistoryViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

PLMServerStatusHistoryViewController::Detail PLMServerStatusHistoryViewController::detailOf(
    const PLMURLCheckerResult& r) {
  Detail d;
  std::string& t = d.figures;
  const std::string relay = r.relayAddress().value_or("");
  if (relay.empty())
    t = "n/a, ";
  else if (PLMIPHelper::isIPv6Address(relay))
    t = "[" + relay + "]:" + std::to_string(r.relayPort()) + ", ";
  else
    t = relay + ":" + std::to_string(r.relayPort()) + ", ";
  const auto connect = milliseconds(r.connectedTime() - r.connectingTime());
  t += connect ? std::to_string(*connect) + " ms" : "- ms";
  if (r.isFastOpenSucceed()) t += ", fast-open";
  // Two crosses when not even the connection was made.
  const std::string failed = connect ? "\u2715" : "\u2715  \u2715";
  const std::string url = r.targetURLString().value_or("");
  if (!url.empty()) {
    if (r.TLSVersion()) t += "\n" + *r.TLSVersion() + " " + r.TLSCipher().value_or("");
    t += "\n" + url + ", ";
    if (auto response = milliseconds(r.readTime() - r.writeTime())) {
      t += std::to_string(*response) + " ms\n--- " +
           std::to_string(int64_t((r.readTime() - r.connectingTime()) * 1000)) + " ms ---";
      d.answered = true;
    } else {
      t += "- ms\n--- " + failed + " ---";
    }
  } else {
    t += "\n--- " + failed + " ---";
  }
  std::string head = r.HTTPResponse().value_or("");
  while (head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0) head.resize(head.size() - 2);
  d.response = head;
  return d;
}

std::string PLMServerStatusHistoryViewController::titleOf(const Batch& batch) {
  if (batch.empty() || !batch.front()) return "";
  static const PLMDateFormatter formatter("MM/dd HH:mm:ss", "en_GB");
  return plm_uppercase(formatter.stringFromDate(PLMDate{batch.front()->birthTime()}));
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
    PLMListSection section{.header = {.title = PLMText::verbatim(titleOf(batch))}, .kind = &PLMListCells::subtitle};
    for (const auto& result : batch) {
      if (!result) continue;
      const Detail d = detailOf(*result);
      const std::string shown = d.response.empty() ? d.figures : d.figures + "\n\n" + d.response;
      section.rows.push_back({.text = PLMText::verbatim(result->serverTag().value_or("")),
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
