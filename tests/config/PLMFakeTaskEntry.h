#pragma once
// A small stand-in parser for [task_local] lines, whose class belongs to the scripting
// layer above the configuration library, with just enough grammar for the manager's
// tests:
//   TAG[, require-devices=A|B]   ("BAD" anywhere refuses)
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "config/PLMConfigurationManager.h"

namespace plm::test {

class FakeTask : public PLMTaskEntry {
 public:
  std::string line, name;
  std::map<std::string, std::string> options;
  int32_t row = 0;
  int32_t rowInConfiguration() const override { return row; }
  std::vector<std::string> requireDevices() const override {
    std::vector<std::string> devices;
    auto it = options.find("require-devices");
    if (it == options.end()) return devices;
    std::stringstream ss(it->second);
    for (std::string d; std::getline(ss, d, '|');) devices.push_back(d);
    return devices;
  }
  std::string configurationString() const override { return line; }
};

inline std::shared_ptr<PLMTaskEntry> parseFakeTask(std::string_view line, int32_t row) {
  if (line.find("BAD") != std::string_view::npos) return nullptr;
  auto task = std::make_shared<FakeTask>();
  task->line = std::string(line);
  task->row = row;
  std::string text(line);
  size_t comma = text.find(',');
  task->name = PLMConfigurationText::trimmed(text.substr(0, comma));
  while (comma != std::string::npos) {
    size_t next = text.find(',', comma + 1);
    std::string item = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      task->options[PLMConfigurationText::trimmed(item.substr(0, eq))] =
          PLMConfigurationText::trimmed(item.substr(eq + 1));
    }
    comma = next;
  }
  if (task->name.empty()) return nullptr;
  return task;
}

}  // namespace plm::test
