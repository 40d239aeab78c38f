#pragma once
// The event viewer's one section as data: a card per engine record, newest first, under
// a header naming the request log shown. The records are read as the table shows them;
// a row is known by its record's id.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"

class PLMJSEngineInfo;

namespace PLMEventRows {

inline constexpr const char* kEventsId = "events";

struct Shown {
  std::string logName;  // the request log's name in the header; empty: none
  std::vector<int64_t> ids;
  std::set<int64_t> openLogs;  // the records whose short log shows in their card
  bool active = false;         // the log the running engine writes
};
struct Rows {
  std::function<std::shared_ptr<PLMJSEngineInfo>(int64_t)> record;  // none: a blank card
  std::function<void(int64_t)> select;
  std::function<std::vector<PLMListMenuItem>(int64_t)> menu;
};
PLMListSection section(Shown shown, Rows rows);

}  // namespace PLMEventRows
