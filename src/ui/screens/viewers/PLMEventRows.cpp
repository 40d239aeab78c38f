#include "ui/screens/viewers/PLMEventRows.h"

#include "foundation/PLMJSEngineInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/screens/viewers/PLMEventRecords.h"
#include "ui/screens/viewers/PLMEventTableViewCell.h"

namespace PLMEventRows {

PLMListSection section(Shown shown, Rows rows) {
  static const PLMListCellKind kEventCell = PLMListCellKind::of<PLMEventTableViewCell>(
      kPLMEventTableViewCellReuseIdentifier,
      [](PLMEventTableViewCell&, const PLMListRow&, const PLMListPlace&) { return PLMListControls{}; });
  PLMListSection section{.id = kEventsId,
                         .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0551", .height = 68},
                         .footer = {.title = "PELLUMO_0559"},
                         .kind = &kEventCell,
                         // A card grows with its detail lines (an open log among them).
                         .rowHeight = PLMUITableView::kCellDimension};
  if (!shown.logName.empty())
    section.header.configure = [name = shown.logName](PLMTableViewHeaderView& header) {
      PLMUIAttributedString title(PLMText("PELLUMO_0551").resolved(), {.font = PLMFontPanel::headlineFont()});
      title.append("  " + name, {.font = PLMFontPanel::markFont(), .foregroundColor = PLMColorPanel::textColor()});
      header.primaryLabel()->setAttributedText(title);
    };
  section.count = int64_t(shown.ids.size());
  section.rowId = [ids = shown.ids](int64_t i) { return std::to_string(ids[size_t(i)]); };
  section.row = [shown = std::move(shown), rows = std::move(rows)](int64_t i) {
    const int64_t id = shown.ids[size_t(i)];
    auto r = rows.record(id);
    PLMListRow row{.id = std::to_string(id),
                   .text = PLMText::verbatim(" "),
                   .onSelect = [select = rows.select, id] { select(id); },
                   .menu = rows.menu(id)};
    row.configure = [r, logVisible = shown.openLogs.count(id) > 0, active = shown.active](PLMEventTableViewCell& cell) {
      if (!r) return cell.showBlank();
      cell.show(*r, PLMEventRecords::detailText(*r, logVisible, active));
    };
    return row;
  };
  return section;
}

}  // namespace PLMEventRows
