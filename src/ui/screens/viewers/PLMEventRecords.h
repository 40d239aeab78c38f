#pragma once
// The script-engine records of a request log as the event viewer reads and shows them:
// the kinds (tasks, rewrites, HTTP backends), the messages of a stored log, the detail
// text of a record and whether a record matches a search.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIAttributedString.h"

class PLMJSEngineInfo;
class PLMRequestInfo;

namespace PLMEventRecords {

// The kinds, as flags (stored) and as the engine types of the records.
enum Kind : uint64_t { kRewrite = 1, kTask = 2, kBackend = 4 };

// One row per kind: its flag, the engine type of its records, the row icon and the
// tool bar's images.
struct KindRow {
  uint64_t flag;
  int32_t engineType;
  const char* icon;
  const char* unselected;
  const char* selected;
};
inline constexpr KindRow kKinds[] = {
    {kTask, 0, "engine-task", "toolbar-engine-task-circle", "toolbar-engine-task"},
    {kRewrite, 1, "engine-rewrite", "toolbar-engine-rewrite-circle", "toolbar-engine-rewrite"},
    {kBackend, 2, "engine-backend", "toolbar-engine-backend-circle", "toolbar-engine-backend"},
};

int32_t engineTypeOfKind(uint64_t kind);
// The kind shown first from the stored value: 1 rewrites, 4 backends, else tasks.
uint64_t kindOfStoredValue(int64_t value);
const char* iconOfEngineType(int32_t type);

// A record the viewer can show: it has an identifier and a start.
bool usable(const std::shared_ptr<PLMJSEngineInfo>& record);

// The messages of a stored log: each non-empty line is Base64 of one message; lines that
// do not decode to UTF-8 are skipped, and so are blank messages when `trimmed`.
std::vector<std::string> logMessages(const std::string& logs, bool trimmed);

// The detail text of a record: state, requests (those given, else their number),
// description and log (the messages when `logVisible`, else their number).
PLMUIAttributedString detailText(const PLMJSEngineInfo& info, bool logVisible, bool active,
                                 const std::vector<std::shared_ptr<PLMRequestInfo>>& requests = {});

// Whether a record of one engine type matches a query (none: every record): a running
// engine for the running word, else a case-sensitive part of the tag or description.
bool matches(const PLMJSEngineInfo& record, int32_t engineType, const std::optional<std::string>& query,
             const std::string& runningWord);

}  // namespace PLMEventRecords
