#pragma once
// Rules for one line of an entry section that more than one walker applies: the
// section readers, the validator and the parsers of other texts. Keeping them in one
// place is what keeps a saved text readable.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "config/PLMConfigurationEntryKinds.h"
#include "platform/PLMError.h"

class PLMServer;
class PLMPolicy;

namespace plm::config {

// What to do with a line: take the entry, drop it silently, or fail.
template <class T>
struct LineOutcome {
  std::shared_ptr<T> entry;       // set when the line is taken
  std::optional<PLMError> error;  // set when the line fails
  bool dropped() const { return !entry && !error; }
};

struct RemoteResourceRules {
  // Lines limited by require-devices to other devices are dropped (the readers do;
  // the parsers of other texts do not).
  bool dropForOtherDevices = true;
  // [filter_remote] and [rewrite_remote] lines may not declare a policy (the validator).
  bool refuseDeclaredPolicy = false;
};

// A line of [server_remote] (4), [filter_remote] (5) or [rewrite_remote] (6). `urls`
// holds the URLs taken so far in that section.
LineOutcome<PLMRemoteResourceEntry> remoteResourceLine(uint64_t section, int64_t row, std::string_view line,
                                                       const PLMConfigurationEntryParsers& parsers,
                                                       std::unordered_set<std::string>& urls,
                                                       RemoteResourceRules rules);

// A [server_local] line; `tags` holds the tags taken so far.
LineOutcome<PLMServer> localServerLine(int64_t row, std::string_view line, std::unordered_set<std::string>& tags);

// A [policy] line; `names` holds the names taken so far. The row is set on the policy.
LineOutcome<PLMPolicy> policyLine(int64_t row, std::string_view line, std::unordered_set<std::string>& names);

// A [task_local] or [http_backend] line: parsed, and dropped when limited to other devices.
template <class T>
LineOutcome<T> deviceLimitedLine(const PLMConfigurationEntryParsers::Parser<T>& parser, int64_t row,
                                 std::string_view line);

}  // namespace plm::config
