#pragma once
// The event viewer's bar menus: the history of request logs (pick one, clear the older)
// and the request-information switch (count an engine's requests or list them).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMUIMenu;

namespace PLMEventMenus {

// One item per log, named after its file, the open one checked; "clear" is destructive,
// and disabled with fewer than two logs.
std::shared_ptr<PLMUIMenu> history(const std::vector<std::string>& urls, const std::optional<std::string>& current,
                                   std::function<void(const std::string&)> pick, std::function<void()> clear);
// Off (the number of requests) and on (the requests listed), the current one checked.
std::shared_ptr<PLMUIMenu> requestInfo(bool on, std::function<void(bool)> choose);

}  // namespace PLMEventMenus
