#include "ui/screens/details/PLMRejectInfoViewController.h"

#include <cstdlib>
#include <string>

#include "foundation/PLMRequestInfo.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/details/PLMRejectInfoTableViewCell.h"

namespace {

const PLMListCellKind kRejectCell = PLMListCellKind::of<PLMRejectInfoTableViewCell>(
    kPLMRejectInfoTableViewCellReuseIdentifier,
    [](PLMRejectInfoTableViewCell& cell, const PLMListRow& row, const PLMListPlace&) {
      // The attributed texts come from the row's configure; a row without a record shows blanks.
      cell.textLabel()->setText(row.text.resolved());
      cell.detailTextLabel()->setText(row.detail.resolved());
      return PLMListControls{};
    });

// The time in the mark font, then the domain in the refusal colour.
PLMUIAttributedString titleOf(const PLMRequestInfo& r) {
  PLMUIAttributedString title(r.birthDate().value_or(""),
                              {.font = PLMFontPanel::markFont(), .foregroundColor = PLMColorPanel::textColor()});
  title.append("  " + r.domain.value_or(""), {.font = PLMUIFont::systemFont(15, PLMUIFontWeight::Regular),
                                              .foregroundColor = PLMColorPanel::rejectColor()});
  return title;
}

// The filter upper-cased, a blank line, then "➤ NAME " for each policy of the route.
PLMUIAttributedString detailOf(const PLMRequestInfo& r) {
  PLMUIAttributedString detail(plm_uppercase(r.filter.value_or("")) + "\n\n",
                               {.font = PLMFontPanel::smallMarkFont(), .foregroundColor = PLMColorPanel::textColor()});
  std::string route;
  if (r.policyRoute)
    for (const auto& name : *r.policyRoute) route += "\u27A4 " + plm_uppercase(name) + " ";
  detail.append(route, {.font = PLMFontPanel::smallMarkFont(), .foregroundColor = PLMColorPanel::detailTextColor()});
  return detail;
}

}  // namespace

PLMRejectInfoViewController::PLMRejectInfoViewController(std::shared_ptr<PLMRequestRecords> records)
    : PLMListSheetViewController(
          {.style = PLMUITableViewStyle::Grouped, .searchBar = true, .endEditingOnScroll = true}),
      store_(std::move(records)) {}

void PLMRejectInfoViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0053");
  connections_.push_back(
      store_->rowsRead.connect([this](const std::string& database, PLMRecordKind kind, int64_t first, int64_t last) {
        if (database == database_ && kind == PLMRecordKind::Stack) rowsRead(first, last);
      }));
  listing_ = store_->listNewest(PLMRecordKind::Stack, kSearchLimit,
                                guarded([this](const PLMRequestRecords::Page& page) { append(page); }));
}

// The first page brings the count: the rows by id from then on. A search in force takes
// in each page's matches.
void PLMRejectInfoViewController::append(const PLMRequestRecords::Page& page) {
  const bool first = database_.empty() && stackRows_ == 0;
  database_ = page.database;
  stackRows_ = page.count;
  for (const auto& r : page.records) {
    list_.push_back(r);
    if (!searchString_.empty() && matches(*r)) results_.push_back(r);
  }
  loaded_ = page.last;
  if (first || !searchString_.empty()) reload();
}

void PLMRejectInfoViewController::rowsRead(int64_t first, int64_t last) {
  if (!searchString_.empty()) return;
  reloadRowsWhere([first, last](const std::string& row) {
    const int64_t id = std::strtoll(row.c_str(), nullptr, 10);
    return id >= first && id <= last;
  });
}

std::shared_ptr<PLMRequestInfo> PLMRejectInfoViewController::requestInfoForRow(int64_t row) {
  if (!searchString_.empty()) return row >= 0 && row < int64_t(results_.size()) ? results_[size_t(row)] : nullptr;
  if (row < 0 || row >= stackRows_) return nullptr;
  return store_->record(database_, PLMRecordKind::Stack, stackRows_ - row);
}

bool PLMRejectInfoViewController::matches(const PLMRequestInfo& r) const {
  return r.domain && plm_lowercase(*r.domain).find(plm_lowercase(searchString_)) != std::string::npos;
}

void PLMRejectInfoViewController::reloadWithSearchText(const std::string& text) {
  searchString_ = std::string(plm_trimSpacesAndTabs(text));
  results_.clear();
  if (!searchString_.empty())
    for (const auto& r : list_)
      if (matches(*r)) results_.push_back(r);
  reload();
}

void PLMRejectInfoViewController::searchTextDidChange(const std::string& text) {
  // Typing does not search; a cleared field shows every row again.
  if (text.empty()) reloadWithSearchText(text);
}

void PLMRejectInfoViewController::searchButtonClicked(const std::string& text) {
  reloadWithSearchText(text);
}

PLMListRow PLMRejectInfoViewController::rowOf(const std::shared_ptr<PLMRequestInfo>& record) {
  PLMListRow row{.text = PLMText::verbatim(" "), .detail = PLMText::verbatim(" ")};
  if (record && record->birthDate() && record->filter) {
    row.configure = [title = titleOf(*record), detail = detailOf(*record)](PLMUITableViewCell& cell) {
      cell.textLabel()->setAttributedText(title);
      cell.detailTextLabel()->setAttributedText(detail);
    };
  }
  if (record && record->domain && !record->domain->empty())
    row.menu = {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [domain = *record->domain] {
                   PLMUIPasteboard::general().setString(domain);
                 }}};
  return row;
}

std::vector<PLMListSection> PLMRejectInfoViewController::sections() {
  PLMListSection section{.id = "rejections",
                         .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0053"},
                         .footer = {.title = "PELLUMO_0054"},
                         .kind = &kRejectCell};
  section.count = searchString_.empty() ? stackRows_ : int64_t(results_.size());
  section.row = [this](int64_t i) { return rowOf(requestInfoForRow(i)); };
  // The newest record is the first row; a search's rows are its matches in order.
  section.rowId = [this](int64_t i) {
    return std::to_string(searchString_.empty() ? stackRows_ - i : results_[size_t(i)]->index);
  };
  return {std::move(section)};
}
