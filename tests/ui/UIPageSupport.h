#pragma once
// What the page checks share: the page address pellumo prints once it serves, running a
// check's script, whether screenshots are kept, and the application's log of where the
// page's touches went.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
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

// Whether the page checks keep their screenshots: a person looking at the screens sets
// PELLUMO_SCREENSHOTS; CI leaves them out (each costs chromium a raster of the page).
inline bool screenshotsWanted() {
  const char* wanted = std::getenv("PELLUMO_SCREENSHOTS");
  return wanted && *wanted;
}

// Each of `names` was kept in `folder`, when screenshots are wanted.
inline void expectScreenshots(const std::string& folder, std::initializer_list<const char*> names) {
  if (!screenshotsWanted()) return;
  for (const char* name : names) EXPECT_TRUE(PLMFiles::exists(folder + "/" + name)) << name;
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

// The end of the application's log under `home`, for a failure message: a page check
// fails at its last steps, so the head of the log would not show why.
inline std::string applicationLogTail(const std::string& home, size_t chars = 20000) {
  const std::string text = PLMFiles::readText(home + "/pellumo.log").value_or("");
  return text.size() > chars ? "[...]" + text.substr(text.size() - chars) : text;
}

// The last `lines` lines of the newest engine log under `home`, for a failure message: a
// check that fails on a curl through the engine needs the engine's side of it.
inline std::string engineLogTail(const std::string& home, int lines = 120) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path newest;
  fs::file_time_type newestTime{};
  for (const auto& entry : fs::directory_iterator(home + "/group/Documents/logs", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find("pellumo-tunnel") == std::string::npos || entry.path().extension() != ".log") continue;
    const auto time = entry.last_write_time(error);
    if (newest.empty() || time > newestTime) newest = entry.path(), newestTime = time;
  }
  if (newest.empty()) return "(no engine log under " + home + ")\n";
  std::string text;
  runCommand("tail -n " + std::to_string(lines) + " '" + newest.string() + "'", &text);
  return "engine log " + newest.filename().string() + " (last " + std::to_string(lines) + " lines):\n" + text;
}

}  // namespace plm::test
