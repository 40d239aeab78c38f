#pragma once
// A list sheet's sections, rows and cells found by their ids, as a person finds them by
// what they stand for: a test never counts sections or rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

// The section with the id as the sheet shows it now (an empty one, failing, for none).
inline const PLMListSection& sectionById(const PLMListSheetViewController& sheet, const std::string& id) {
  static const PLMListSection none;
  const auto at = sheet.sectionWithId(id);
  EXPECT_TRUE(at) << "no section " << id;
  return at ? sheet.shownSections()[size_t(*at)] : none;
}

// The row `row` of the section `id`, a long list's too (an empty one, failing, for none).
inline const PLMListRow& rowById(PLMListSheetViewController& sheet, const std::string& id, const std::string& row) {
  static const PLMListRow none;
  const auto at = sheet.rowWithId(id, row);
  EXPECT_TRUE(at) << "no row " << row << " in " << id;
  const PLMListRow* shown = at ? sheet.rowAt(*at) : nullptr;
  return shown ? *shown : none;
}

// The cell of the row `row` in the section `id`, scrolled to where it shows (none,
// failing, for no such row).
template <class Cell = PLMUITableViewCell>
std::shared_ptr<Cell> cellById(PLMUIHeadless& ui, PLMListSheetViewController& sheet, const std::string& id,
                               const std::string& row) {
  const auto at = sheet.rowWithId(id, row);
  EXPECT_TRUE(at) << "no row " << row << " in " << id;
  if (!at) return nullptr;
  if (!sheet.tableView().cellForRowAtIndexPath(*at)) {
    // Rows below the fold are drawn once scrolled to.
    sheet.tableView().scrollToRow(*at, PLMUITableViewScrollPosition::Middle, false);
    ui.settle();
  }
  return std::dynamic_pointer_cast<Cell>(sheet.tableView().cellForRowAtIndexPath(*at));
}

}  // namespace plm::test
