#include "ui/screens/panels/PLMRequestListViewController.h"

#include "foundation/PLMRequestInfo.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestListViewCell.h"

namespace {

using W = PLMWireframePanel;

const PLMListCellKind& requestKind() {
  static const PLMListCellKind kind = PLMListCellKind::of<PLMRequestListViewCell>(
      kPLMRequestListViewCellReuseIdentifier,
      [](PLMRequestListViewCell& cell, const PLMListRow&, const PLMListPlace& at) {
        cell.setBottomSeparatorHidden(!at.last());
        cell.setSeparatorHidden(at.last());
        return PLMListControls{};
      });
  return kind;
}

}  // namespace

PLMRequestListViewController::PLMRequestListViewController(std::shared_ptr<PLMRequestRecords> records,
                                                           std::function<void(std::shared_ptr<PLMRequestInfo>)> open)
    : PLMListSheetViewController(
          {.style = PLMUITableViewStyle::Grouped, .dismissal = PLMListDismissal::kNone, .titleScrollsToTop = false}),
      records_(std::move(records)),
      open_(std::move(open)) {}

PLMRequestContentView& PLMRequestListViewController::contentView() const {
  return static_cast<PLMRequestContentView&>(container());
}

std::shared_ptr<PLMTableViewContainerView> PLMRequestListViewController::makeContainerView() {
  return std::make_shared<PLMRequestContentView>();
}

void PLMRequestListViewController::show(const Shown& shown, bool afresh) {
  const Shown was = std::exchange(shown_, shown);
  if (!afresh && was.database == shown.database && was.tcp == shown.tcp && shown.rows > was.rows)
    update();
  else
    reload();
}

std::shared_ptr<PLMRequestInfo> PLMRequestListViewController::recordOfId(int64_t id) {
  return shown_.database ? records_->record(*shown_.database, shown_.tcp ? PLMRecordKind::TCP : PLMRecordKind::UDP, id)
                         : nullptr;
}

std::shared_ptr<PLMRequestInfo> PLMRequestListViewController::recordWithId(int64_t id) {
  auto record = recordOfId(id);
  // An id the log has no row for opens nothing: an empty record would claim a live
  // connection that never was.
  if (!record || !record->targetAddress) return nullptr;
  return record;
}

PLMListRow PLMRequestListViewController::rowOf(int64_t id) {
  return {.id = std::to_string(id),
          .onSelect =
              [this, id] {
                if (auto record = recordWithId(id)) open_(record);
              },
          .configure =
              [this, id](PLMRequestListViewCell& cell) {
                const bool hadURL = !cell.requestURLLabel()->text().empty();
                const auto content = PLMRequestRowContent::make(recordOfId(id).get(), shown_.tcp);
                cell.apply(content);
                if (refilling_ && shown_.tcp && content.url.empty() == hadURL) heightChanged_ = true;
              }};
}

std::vector<PLMListSection> PLMRequestListViewController::sections() {
  const int64_t n = shown_.rows;
  return {{.id = shown_.tcp ? "tcp" : "udp",
           .header = {.kind = &PLMListHeaders::simpleHeader,
                      .title = PLMText::verbatim(" "),
                      .height = W::requestContentSectionHeaderHeightAdjustment()},
           .kind = &requestKind(),
           .count = n,
           .row = [this, n](int64_t r) { return rowOf(n - r); },
           .rowId = [n](int64_t r) { return std::to_string(n - r); },
           .rowAnimation = PLMUITableViewRowAnimation::None}};
}

void PLMRequestListViewController::refillRows(std::optional<std::pair<int64_t, int64_t>> ids) {
  if (!isViewLoaded()) return;
  bool stopped = false;
  refilling_ = true;
  heightChanged_ = false;
  refillRowsWhere([&](const std::string& text) {
    const int64_t id = std::stoll(text);
    if (stopped || (ids && (id < ids->first || id > ids->second))) return false;
    // A row whose page is being read is filled in when it comes.
    auto record = recordOfId(id);
    if (!record) return false;
    // In place, a missing record blanks its row and ends the pass: the rows below wait.
    if (!ids && PLMRequestRowContent::make(record.get(), shown_.tcp).missing) stopped = true;
    return true;
  });
  refilling_ = false;
  if (heightChanged_) reload();
}
