#pragma once
// Rows of a list sheet found by the ids of their section and their own, as a person finds
// them by what they show, never by where they stand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

namespace plm::test {

// The section with the id as the sheet shows it now (an empty one, failing, for none).
inline const PLMListSection& listSection(const PLMListSheetViewController& sheet, const std::string& id) {
  static const PLMListSection none;
  const auto at = sheet.sectionWithId(id);
  EXPECT_TRUE(at) << "no section " << id;
  return at ? sheet.shownSections()[size_t(*at)] : none;
}

// The row `row` of the section `section` (an empty one, failing, for none).
inline const PLMListRow& listRow(const PLMListSheetViewController& sheet, const std::string& section,
                                 const std::string& row) {
  static const PLMListRow none;
  const auto at = sheet.rowWithId(section, row);
  EXPECT_TRUE(at) << "no row " << row << " in " << section;
  return at ? sheet.shownSections()[size_t(at->section)].rows[size_t(at->row)] : none;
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
  for (const auto& row : listSection(sheet, section).rows) ids.push_back(row.id);
  return ids;
}

}  // namespace plm::test
