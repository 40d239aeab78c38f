#pragma once
// A fold of a list sheet's section seen as a reader sees it: what the sheet worked out
// from the rows' ids, and whether the rest of the list stayed (the same cells and
// headers, standing for the same rows and sections; those above the folded section
// where they stood). The panels' fold tests share it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIHeadless.h"

// Found by gtest beside the type: a change reads as its ids.
inline void PrintTo(const PLMListRowsChange& change, std::ostream* out) {
  *out << change.section << ": +[";
  for (const auto& id : change.inserted) *out << "\"" << id << "\" ";
  *out << "] -[";
  for (const auto& id : change.deleted) *out << "\"" << id << "\" ";
  *out << "]";
}

namespace plm::test {

// Runs `fold` (a tap, a menu item) on the shown sheet and lets its fades end; then
// expects the sheet to have changed only the rows of the section `sectionId` in place,
// inserting `inserted` or deleting `deleted` (the rows' ids), and every other cell and
// header in view before to be kept.
inline void expectFoldInPlace(PLMUIHeadless& ui, PLMListSheetViewController& sheet, const std::string& sectionId,
                              const std::function<void()>& fold, const std::vector<std::string>& inserted,
                              const std::vector<std::string>& deleted) {
  PLMUITableView& table = sheet.tableView();
  const auto folded = sheet.sectionWithId(sectionId);
  ASSERT_TRUE(folded) << sectionId;
  struct Seen {
    std::string section, row;
    PLMRect frame;
    bool above;
  };
  std::map<PLMUIView*, Seen> cells, headers;
  for (const auto& ip : table.indexPathsForVisibleRows()) {
    if (ip.section == *folded) continue;
    auto cell = table.cellForRowAtIndexPath(ip);
    const auto& section = sheet.shownSections().at(size_t(ip.section));
    cells[cell.get()] = {section.id, sheet.rowAt(ip)->id, ui.frameInWindow(cell.get()), ip.section < *folded};
  }
  for (int64_t s = 0; s < table.numberOfSections(); s++)
    if (auto view = table.headerViewForSection(s))
      headers[view.get()] = {sheet.shownSections().at(size_t(s)).id, "", ui.frameInWindow(view.get()), s <= *folded};
  const auto header = table.headerViewForSection(*folded);

  fold();
  ui.advance(1);

  const PLMListChange& change = sheet.lastChange();
  EXPECT_FALSE(change.reloaded) << "the list was reloaded";
  EXPECT_TRUE(change.inserted.empty() && change.deleted.empty()) << "sections came or went";
  EXPECT_EQ(change.rows,
            (std::vector<PLMListRowsChange>{{.section = sectionId, .inserted = inserted, .deleted = deleted}}));
  ASSERT_EQ(sheet.sectionWithId(sectionId), folded);
  EXPECT_EQ(sheet.shownSections().at(size_t(*folded)).size(), table.numberOfRowsInSection(*folded));
  if (header) EXPECT_EQ(table.headerViewForSection(*folded), header) << "the folded section keeps its header";
  for (const auto& [view, seen] : cells) {
    const auto ip = table.indexPathForCell(static_cast<PLMUITableViewCell*>(view));
    if (!ip) {
      // Pushed out of view by rows that came in above it.
      EXPECT_FALSE(seen.above) << seen.section << " " << seen.row << " was let go";
      continue;
    }
    EXPECT_EQ(sheet.shownSections().at(size_t(ip->section)).id, seen.section);
    EXPECT_EQ(sheet.rowAt(*ip)->id, seen.row) << seen.section;
    if (seen.above) EXPECT_EQ(ui.frameInWindow(view), seen.frame) << seen.section << " " << seen.row;
  }
  for (const auto& [view, seen] : headers) {
    const auto s = sheet.sectionWithId(seen.section);
    ASSERT_TRUE(s) << seen.section;
    const auto now = table.headerViewForSection(*s);
    if (!now) {
      EXPECT_FALSE(seen.above) << seen.section << "'s header was let go";
      continue;
    }
    EXPECT_EQ(now.get(), view) << seen.section << "'s header was made again";
    if (seen.above) EXPECT_EQ(ui.frameInWindow(view), seen.frame) << seen.section;
  }
}

// A tap on the header of the section `sectionId`, `x` points from its left edge.
inline bool tapHeaderOf(PLMUIHeadless& ui, PLMListSheetViewController& sheet, const std::string& sectionId,
                        double x = 200) {
  const auto s = sheet.sectionWithId(sectionId);
  if (!s) return false;
  auto header = sheet.tableView().headerViewForSection(*s);
  if (!header) return false;
  const PLMRect frame = ui.frameInWindow(header.get());
  return ui.tapAt({frame.origin.x + x, frame.origin.y + frame.size.height / 2});
}

}  // namespace plm::test
