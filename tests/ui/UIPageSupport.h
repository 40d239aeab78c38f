#pragma once
// What the page checks share: the page address pellumo prints once it serves, running a
// check's script, and the application's log of where the page's touches went.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {

// Runs a page check: node <script> <npm peers' node_modules> <page address> <screenshot
// folder>. Answers its exit status, with what it printed (its findings) in `findings`.
inline int runPageCheck(const std::string& script, const std::string& address, const std::string& shots,
                        std::string* findings) {
  return runCommand(
      "node '" + script + "' '" + nodePeersDirectory() + "/node_modules' '" + address + "' '" + shots + "'", findings);
}

// The address after "page:" in pellumo's output file, waited for up to a minute;
// empty when it never came.
inline std::string waitForPageAddress(const std::string& outputFile) {
  for (int i = 0; i < 1200; i++) {
    auto text = PLMFiles::readText(outputFile);
    const size_t at = text ? text->find("page:") : std::string::npos;
    if (at != std::string::npos && text->find('\n', at) != std::string::npos) {
      const std::string line = text->substr(at + 5, text->find('\n', at) - at - 5);
      return line.substr(line.find_first_not_of(' '));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Prefix for pellumo's command line: its debug log goes to stderr (kept apart from the
// banner on stdout), so a failed check can show where the page's touches went.
inline const char* kPageLogEnvironment = "env PELLUMO_LOG_STDERR=1 PELLUMO_LOG_LEVEL=debug ";

// The application's lines about touches from its log file, the last `keep` of them.
inline std::string touchLog(const std::string& logFile, size_t keep = 40) {
  std::istringstream in(PLMFiles::readText(logFile).value_or(""));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find("[PLMUIApplication] Touch") != std::string::npos) lines.push_back(line);
  std::string out = "touches the application saw (last " + std::to_string(keep) + "):\n";
  for (size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); i++) out += lines[i] + "\n";
  return out;
}

}  // namespace plm::test
