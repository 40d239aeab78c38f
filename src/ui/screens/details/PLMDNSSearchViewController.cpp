#include "ui/screens/details/PLMDNSSearchViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMDNSCacheFile.h"
#include "platform/PLMValue.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMDNSRowContent.h"
#include "ui/screens/panels/PLMDNSTableViewCell.h"

namespace {
const PLMListCellKind kDNSCell = PLMListCellKind::of<PLMDNSTableViewCell>(
    kPLMDNSTableViewCellReuseIdentifier, [](PLMDNSTableViewCell& cell, const PLMListRow&, const PLMListPlace& at) {
      cell.setTopSeparatorHidden(true);
      cell.setBottomSeparatorHidden(!at.last());
      cell.setSeparatorHidden(at.last());
      return PLMListControls{};
    });
}  // namespace

PLMDNSSearchViewController::PLMDNSSearchViewController(Rows cache, std::shared_ptr<PLMDNSCacheFile> file,
                                                       std::optional<std::string> cacheName)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .titleScrollsToTop = false,
                                  .endEditingOnScroll = true}),
      cache_(std::move(cache)),
      file_(std::move(file)),
      cacheName_(std::move(cacheName)) {}

PLMDNSSearchViewController::Rows PLMDNSSearchViewController::rowsOfSnapshot(const std::optional<Rows>& IPv4,
                                                                            const std::optional<Rows>& IPv6) {
  Rows rows;
  for (const auto* family : {&IPv4, &IPv6})
    if (*family)
      for (const auto& row : **family)
        if (!row.answer.empty()) rows.push_back(row);
  sortNewestFirst(rows);
  return rows;
}

void PLMDNSSearchViewController::sortNewestFirst(Rows& rows) {
  // A time that is no number (a missing or broken one) counts as the oldest: NaN compares
  // false both ways, which is no ordering a sort may be handed.
  const auto time = [](const PLMDNSCacheRow& row) {
    return std::isnan(row.stored) ? -std::numeric_limits<double>::infinity() : row.stored;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return time(a) > time(b); });
}

void PLMDNSSearchViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0017");
  setBarButton(PLMListBarSlot::kRight, "rejected-dns-button", [this] { rejectInfoButtonClicked(); });
  results_ = cache_;
  if (!cacheName_ || cacheName_->empty()) return;
  file_->read(*cacheName_, guarded([this](Rows v4, Rows v6) {
    Rows rows = std::move(v4);
    rows.insert(rows.end(), v6.begin(), v6.end());
    sortNewestFirst(rows);
    cache_ = std::move(rows);
    filter();
  }));
}

void PLMDNSSearchViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  filter();
}

void PLMDNSSearchViewController::filter() {
  results_.clear();
  for (const auto& row : cache_)
    if (searchText_.empty() || row.domain.find(searchText_) != std::string::npos) results_.push_back(row);
  reload();
}

void PLMDNSSearchViewController::rejectInfoButtonClicked() {
  if (auto bar = container().searchBar()) bar->searchTextField()->resignFirstResponder();
  PLMOpen(*this, PLMTo::RejectedRequests{});
}

std::vector<PLMListSection> PLMDNSSearchViewController::sections() {
  // Every line of a row is one line high, so all rows are as high as the cell's chain.
  PLMListSection section{.id = "cache",
                         .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0017"},
                         .kind = &kDNSCell,
                         .rowHeight = PLMDNSTableViewCell::kHeight};
  section.count = int64_t(results_.size());
  const bool narrow = PLMSystemInfo::isSmallDevice();
  // A row goes by its domain (a domain cached twice told apart).
  std::vector<std::string> domains;
  for (const auto& r : results_) domains.push_back(r.domain);
  auto ids = std::make_shared<const std::vector<std::string>>(PLMListIdsOf(domains));
  section.rowId = [ids](int64_t i) { return (*ids)[size_t(i)]; };
  section.row = [this, narrow, now = PLMDate::now(), ids](int64_t i) {
    const PLMDNSRowContent content = PLMDNSRowContent::make(results_[size_t(i)], now, narrow);
    return PLMListRow{.id = (*ids)[size_t(i)],
                      .text = PLMText::verbatim(content.domain),
                      .onSelect =
                          [this, content] {
                            PLMAlert{.title = PLMText::verbatim(content.domain),
                                     .message = PLMText::verbatim(content.answer),
                                     .style = PLMUIAlertControllerStyle::ActionSheet,
                                     .actions = {{"PELLUMO_0749", PLMUIAlertActionStyle::Default, false,
                                                  [d = content.domain] { PLMUIPasteboard::general().setString(d); }},
                                                 {"PELLUMO_0750", PLMUIAlertActionStyle::Default, false,
                                                  [a = content.answer] { PLMUIPasteboard::general().setString(a); }},
                                                 {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
                                .present(*this);
                          },
                      .configure = [content](PLMDNSTableViewCell& cell) { cell.show(content); }};
  };
  return {std::move(section)};
}
