#pragma once
// Beside UIListById.h: where a row found by its id stands, the cell shown for it now (not
// scrolled to), and a section's row ids in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIListById.h"
#include "ui/kit/PLMListSheetViewController.h"

namespace plm::test {

// The section, and the row of a section, with their ids (UIListById.h's, by these names).
inline const PLMListSection& listSection(PLMListSheetViewController& sheet, const std::string& id) {
  return sectionById(sheet, id);
}
inline const PLMListRow& listRow(PLMListSheetViewController& sheet, const std::string& section,
                                 const std::string& row) {
  return rowById(sheet, section, row);
}

// Where the row stands now (failing for none), for the table's own calls.
inline PLMIndexPath listPlace(const PLMListSheetViewController& sheet, const std::string& section,
                              const std::string& row) {
  const auto at = sheet.rowWithId(section, row);
  EXPECT_TRUE(at) << "no row " << row << " in " << section;
  return at.value_or(PLMIndexPath{-1, -1});
}

// The cell the table shows for the row; nullptr when it is not drawn.
inline PLMUITableViewCellPtr listCell(const PLMListSheetViewController& sheet, const std::string& section,
                                      const std::string& row) {
  const auto at = sheet.rowWithId(section, row);
  EXPECT_TRUE(at) << "no row " << row << " in " << section;
  return at ? sheet.tableView().cellForRowAtIndexPath(*at) : nullptr;
}

// The ids of the section's rows, in order.
inline std::vector<std::string> listRowIds(const PLMListSheetViewController& sheet, const std::string& section) {
  std::vector<std::string> ids;
  for (const auto& row : sectionById(sheet, section).rows) ids.push_back(row.id);
  return ids;
}

}  // namespace plm::test
