#include "ui/screens/details/PLMRejectInfoViewController.h"

#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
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

PLMRejectInfoViewController::PLMRejectInfoViewController(PLMRequestLogManager* manager)
    : PLMListSheetViewController(
          {.style = PLMUITableViewStyle::Grouped, .searchBar = true, .endEditingOnScroll = true}),
      manager_(manager ? *manager : PLMRequestLogManager::sharedManager()) {}

PLMRejectInfoViewController::~PLMRejectInfoViewController() {
  if (database_) PLMRequestLogManager::closeDatabase(database_);
}

void PLMRejectInfoViewController::sheetDidLoad() {
  const auto databases = manager_.URLsOfAllDatabases();
  if (!databases.empty()) database_ = manager_.openDatabaseOfFileURL(databases.front());
  stackRows_ = manager_.numberOfRowsInStackRecordsFromDatabase(database_);
  for (int64_t k = 0; k < stackRows_ && k < kSearchLimit; k++) {
    auto record = manager_.getStackRecordOfIndex(stackRows_ - k, database_);
    if (!record) break;
    loaded_.push_back(std::move(record));
  }
  results_ = loaded_;
  setSheetTitle("PELLUMO_0053");
}

std::shared_ptr<PLMRequestInfo> PLMRejectInfoViewController::requestInfoForRow(int64_t row) {
  if (!searchString_.empty()) return row >= 0 && row < int64_t(results_.size()) ? results_[size_t(row)] : nullptr;
  if (row < 0 || row >= stackRows_) return nullptr;
  return manager_.getStackRecordOfIndex(stackRows_ - row, database_);
}

void PLMRejectInfoViewController::reloadWithSearchText(const std::string& text) {
  searchString_ = std::string(plm_trimSpacesAndTabs(text));
  results_.clear();
  if (searchString_.empty()) {
    results_ = loaded_;
  } else {
    const std::string needle = plm_lowercase(searchString_);
    for (const auto& r : loaded_)
      if (r->domain && plm_lowercase(*r->domain).find(needle) != std::string::npos) results_.push_back(r);
  }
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
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0053"},
                         .footer = {.title = "PELLUMO_0054"},
                         .kind = &kRejectCell};
  section.count = searchString_.empty() ? stackRows_ : int64_t(results_.size());
  section.row = [this](int64_t i) { return rowOf(requestInfoForRow(i)); };
  return {std::move(section)};
}
