// Replays the case tables under lines/*.tsv through the entry-lines tool. A table row
// is "kind<TAB>input<TAB>expected output"; rows starting with ";" are comments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PLMTestSupport.h"

namespace {

struct Row {
  std::string kind, input, expected;
  int lineNumber;
};

std::vector<Row> readTable(const std::filesystem::path& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (line.empty() || line[0] == ';') continue;
    size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) {
      ADD_FAILURE() << path.filename() << ":" << number << ": a row needs three columns";
      continue;
    }
    rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1), number});
  }
  return rows;
}

}  // namespace

TEST(EntryLines, CaseTablesReplay) {
  std::string tool = plm::test::binaryPath("entry-lines");
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  int tables = 0;
  for (auto& entry : std::filesystem::directory_iterator(plm::test::fixturePath("lines"))) {
    if (entry.path().extension() != ".tsv") continue;
    tables++;
    auto rows = readTable(entry.path());
    ASSERT_FALSE(rows.empty()) << entry.path();
    std::string inputPath = ::testing::TempDir() + "/entry_lines_input.txt";
    {
      std::ofstream out(inputPath);
      for (auto& row : rows) out << row.kind << "\t" << row.input << "\n";
    }
    std::string output;
    int status = plm::test::runCommand("'" + tool + "' < '" + inputPath + "'", &output);
    EXPECT_EQ(status, 0) << entry.path();
    std::istringstream lines(output);
    for (auto& row : rows) {
      std::string got;
      ASSERT_TRUE(std::getline(lines, got)) << "no output for " << entry.path().filename() << ":" << row.lineNumber;
      EXPECT_EQ(got, row.expected) << entry.path().filename() << ":" << row.lineNumber << " " << row.kind << " "
                                   << row.input;
    }
  }
  EXPECT_GT(tables, 0);
}
