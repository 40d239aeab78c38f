#pragma once
// The event viewer's menus: the history of request logs (pick one, clear the older), the
// request-information switch (count an engine's requests or list them), and a record's
// long-press menu.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"

class PLMUIMenu;
class PLMJSEngineInfo;

namespace PLMEventMenus {

// One item per log, named after its file, the open one checked; "clear" is destructive,
// and disabled with fewer than two logs.
std::shared_ptr<PLMUIMenu> history(const std::vector<std::string>& urls, const std::optional<std::string>& current,
                                   std::function<void(const std::string&)> pick, std::function<void()> clear);
// Off (the number of requests) and on (the requests listed), the current one checked.
std::shared_ptr<PLMUIMenu> requestInfo(bool on, std::function<void(bool)> choose);

// A record's menu: an open short log copies its messages as written; otherwise share,
// evaluate (a finished task while connected), and stop for a running engine (disabled
// where it cannot be stopped: an older log, or no engine running).
struct RecordState {
  bool expanded = false, evaluates = false, stops = false;
};
struct RecordActions {
  std::function<void()> share, evaluate, stop;
};
std::vector<PLMListMenuItem> ofRecord(const PLMJSEngineInfo& record, RecordState state, RecordActions actions);

}  // namespace PLMEventMenus
