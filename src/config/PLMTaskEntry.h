#pragma once
// [task_local] lines belong to the scripting layer, which sits above the configuration
// library, so the manager sees a task through this narrow view and that layer hands
// its parser to setTaskParser() at start-up. Without a parser every task line is
// refused, in the validator and in the readers alike, so a text can never save what
// the reload then cannot read. (Every other line kind has its class in src/entries,
// below this library, and the manager uses that class directly.)
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PLMTaskEntry {
 public:
  virtual ~PLMTaskEntry() = default;
  virtual int32_t rowInConfiguration() const = 0;
  // Short device identifiers of the require-devices option; empty when absent.
  virtual std::vector<std::string> requireDevices() const = 0;
  // The entry written back as its line, without a line end.
  virtual std::string configurationString() const = 0;
};

// A line and its row (0 when not from the file); nullptr when the line is not a
// valid task line.
using PLMTaskParser = std::function<std::shared_ptr<PLMTaskEntry>(std::string_view line, int32_t row)>;
