// Replays the case tables under lines/*.tsv through the entry-lines tool. A table row
// is "kind<TAB>input<TAB>expected output"; rows starting with ";" are comments. A
// comment "; process: application tunnel" replays the table once as each program
// named (the tool's default otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "PLMTestSupport.h"

namespace {

struct Row {
  std::string kind, input, expected;
  int lineNumber;
};

std::vector<Row> readTable(const std::filesystem::path& path, std::vector<std::string>* processes) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  const std::string directive = "; process:";
  while (std::getline(in, line)) {
    number++;
    if (line.rfind(directive, 0) == 0) {
      std::istringstream names(line.substr(directive.size()));
      for (std::string name; names >> name;) processes->push_back(name);
      continue;
    }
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

// Runs the tool over (kind, input) records; one output line per record.
std::vector<std::string> replay(const std::vector<std::pair<std::string, std::string>>& records,
                                const std::string& process) {
  // One file per process: test processes run at once and share the temporary folder.
  std::string inputPath = ::testing::TempDir() + "/entry_lines_input_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(inputPath);
    for (auto& [kind, input] : records) out << kind << "\t" << input << "\n";
  }
  std::string output;
  std::string options = process.empty() ? "" : " --process " + process;
  int status = plm::test::runCommand(
      "'" + plm::test::binaryPath("entry-lines") + "'" + options + " < '" + inputPath + "'", &output);
  EXPECT_EQ(status, 0);
  std::filesystem::remove(inputPath);
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::set<std::string> kFixedPointKinds = {"server", "policy",  "dns",          "filter",
                                                "port",   "rewrite", "http-backend", "remote-resource"};

// Replays one table as one program and checks every output and every fixed point.
void checkTable(const std::filesystem::path& path, const std::vector<Row>& rows, const std::string& process) {
  SCOPED_TRACE("process " + (process.empty() ? std::string("(default)") : process));
  std::vector<std::pair<std::string, std::string>> records;
  for (auto& row : rows) records.emplace_back(row.kind, row.input);
  auto outputs = replay(records, process);
  ASSERT_EQ(outputs.size(), rows.size()) << path;
  // Every written line is a fixed point: read and written again it comes out unchanged.
  std::vector<std::pair<std::string, std::string>> again;
  std::vector<const Row*> againRows;
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& row = rows[i];
    EXPECT_EQ(outputs[i], row.expected) << path.filename() << ":" << row.lineNumber << " " << row.kind << " "
                                        << row.input;
    // A link read in yields a server line.
    std::string kind = row.kind == "ss-link" || row.kind == "ssr-link" ? "server" : row.kind;
    if (outputs[i] != "REFUSED" && kFixedPointKinds.count(kind)) {
      again.emplace_back(kind, outputs[i]);
      againRows.push_back(&row);
    }
  }
  auto rewritten = replay(again, process);
  ASSERT_EQ(rewritten.size(), again.size());
  for (size_t i = 0; i < again.size(); i++)
    EXPECT_EQ(rewritten[i], again[i].second)
        << "not a fixed point: " << path.filename() << ":" << againRows[i]->lineNumber;
}

}  // namespace

TEST(EntryLines, CaseTablesReplay) {
  std::string tool = plm::test::binaryPath("entry-lines");
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  int tables = 0;
  for (auto& entry : std::filesystem::directory_iterator(plm::test::fixturePath("lines"))) {
    if (entry.path().extension() != ".tsv") continue;
    tables++;
    std::vector<std::string> processes;
    auto rows = readTable(entry.path(), &processes);
    ASSERT_FALSE(rows.empty()) << entry.path();
    if (processes.empty()) processes.push_back("");
    for (const std::string& process : processes) checkTable(entry.path(), rows, process);
  }
  EXPECT_GT(tables, 0);
}
