#include "ui/screens/capture/PLMHTTPRecordViewController.h"

#include <algorithm>

#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMRewriteStore.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMHTTPSessionDetailRows.h"
#include "ui/screens/viewers/PLMEventRecords.h"

namespace {

using W = PLMWireframePanel;
const PLMListCellKind kEngineCell = PLMListCellKind::plain("PLMHTTPRecordTableViewCellReuseIdentifier");

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) text.reset();
  return text;
}

}  // namespace

PLMHTTPRecordViewController::PLMHTTPRecordViewController(Request request, Stores stores)
    : PLMHTTPSessionDetailViewController(stores.favorites, request.record.value_or(PLMHTTPRecord{}),
                                         request.absoluteURL, request.modifiedURL),
      stores_(std::move(stores)),
      hasExchange_(request.record.has_value()),
      fetchEngine_(nonEmpty(request.fetchEngine)) {
  for (const auto& line : plm_split(request.rewrite.value_or(""), "\n"))
    if (!plm_trimBlanks(line).empty()) rewriteLines_.push_back(line);
  // The engines of the rewrites are known only with the rewrites.
  if (!rewriteLines_.empty()) {
    forwardEngine_ = nonEmpty(request.forwardEngine);
    backwardEngine_ = nonEmpty(request.backwardEngine);
  }
}

std::optional<std::string> PLMHTTPRecordViewController::engineOfRewrite(const std::string& line) const {
  auto rule = PLMRewriteStore::parse(line);
  // A line written with a word before the rule (its kind) reads from its first blank on.
  if (const size_t blank = line.find(' '); !rule && blank != std::string::npos)
    rule = PLMRewriteStore::parse(line.substr(blank + 1));
  if (!rule) return std::nullopt;
  return rule->forward ? forwardEngine_ : backwardEngine_;
}

void PLMHTTPRecordViewController::sheetDidLoad() {
  PLMHTTPSessionDetailViewController::sheetDidLoad();
  auto share = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { requestShareButtonClicked(); });
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_EXPORT").resolved());
  if (hasExchange_) return;
  // Nothing captured: nothing to save, replay or convert; the button opens the URL.
  auto& bar = *container().titleBar();
  for (const auto& button : {bar.extraButton(), bar.alternateButton(), bar.optionalButton()})
    if (button) button->setHidden(true);
  auto safari = PLMUIImage::systemImage("safari.fill");
  share->setImage(safari, PLMUIControlState::Normal);
  share->setImage(safari, PLMUIControlState::Highlighted);
  share->setAccessibilityLabel(PLMText("PELLUMO_0448").resolved());
}

void PLMHTTPRecordViewController::requestShareButtonClicked() {
  auto open = [url = absoluteURL()] {
    auto& app = PLMUIApplication::shared();
    if (app.canOpenURL(url)) app.openURL(url);
  };
  if (!hasExchange_) return open();
  PLMAlert{.style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                       {"PELLUMO_0448", PLMUIAlertActionStyle::Default, false, open},
                       {"PELLUMO_0887", PLMUIAlertActionStyle::Default, false, [this] { shareHarButtonClicked(); }},
                       {"PELLUMO_0159", PLMUIAlertActionStyle::Default, false, [this] { shareButtonClicked(); }}}}
      .present(*this);
}

void PLMHTTPRecordViewController::openEngineLog(const std::string& identifier) {
  if (!stores_.records) return;
  using Requests = std::vector<std::shared_ptr<PLMRequestInfo>>;
  std::function<void(const std::shared_ptr<PLMJSEngineInfo>&, const Requests&)> show =
      guarded([this](const std::shared_ptr<PLMJSEngineInfo>& engine, const Requests& requests) {
        PLMOpen(*this, PLMTo::TaskLog{.title = engine->engineTag.value_or(""),
                                      .styledLog = PLMEventRecords::detailText(*engine, true, false, requests)});
      });
  stores_.records->readEngine(
      identifier, [records = stores_.records, look = stores_.look, show](const std::shared_ptr<PLMJSEngineInfo>& engine,
                                                                         const std::string& database) {
        if (!PLMEventRecords::usable(engine)) return;
        if (!look || !look->eventViewerListsRequests()) return show(engine, {});
        records->engineRequests(
            database, *engine->engineIdentifier,
            [show, engine](const std::optional<Requests>& requests) { show(engine, requests.value_or(Requests{})); });
      });
}

PLMListSection PLMHTTPRecordViewController::workedOnSection() {
  using PLMHTTPSessionDetailRows::lineRow;
  PLMListSection section{.id = kWorkedOnId,
                         .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup,
                                    .title = fetchEngine_ ? "PELLUMO_0842" : "PELLUMO_0160"},
                         .kind = &kEngineCell,
                         .rowHeight = W::iOS26CellHeightSettings()};
  if (fetchEngine_) {
    auto row = lineRow(*fetchEngine_, PLMText::verbatim(*fetchEngine_));
    row.accessory = PLMListAccessory::kDisclosure;
    row.onSelect = [this, id = *fetchEngine_] { openEngineLog(id); };
    section.rows.push_back(std::move(row));
    return section;
  }
  const auto ids = PLMListIdsOf(rewriteLines_);
  for (size_t i = 0; i < rewriteLines_.size(); i++) {
    const std::string& line = rewriteLines_[i];
    auto row = lineRow(ids[i], PLMText::verbatim(line));
    if (auto engine = engineOfRewrite(line)) {
      row.accessory = PLMListAccessory::kDisclosure;
      row.onSelect = [this, id = *engine] { openEngineLog(id); };
    } else {
      row.menu = {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [line] {
                     PLMUIPasteboard::general().setString(line);
                   }}};
    }
    section.rows.push_back(std::move(row));
  }
  if (section.rows.empty())
    section.rows.push_back({.id = PLMHTTPSessionDetailRows::kNoBodyRowId, .text = "PELLUMO_0162", .enabled = false});
  return section;
}

std::vector<PLMListSection> PLMHTTPRecordViewController::sections() {
  auto out = PLMHTTPSessionDetailViewController::sections();
  const auto url = std::find_if(out.begin(), out.end(),
                                [](const PLMListSection& s) { return s.id == PLMHTTPSessionDetailRows::kURLId; });
  // Heads and bodies of a request that was not captured say so.
  if (!hasExchange_)
    for (auto& section : out)
      if (section.id != PLMHTTPSessionDetailRows::kURLId)
        section.rows = {PLMListRow{.id = kNotCapturedRowId, .text = "PELLUMO_0161", .enabled = false}};
  out.insert(url == out.end() ? out.begin() : url + 1, workedOnSection());
  return out;
}
