#pragma once
// The screens the panels' bottom tool bars share: the DNS cache, the rejected requests,
// the events, the tasks, the traffic or speed sheet and, on the rule panels, the
// configuration editor and the list of the panel's resources.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/platform/PLMUIViewController.h"

class PLMEngineControl;
class PLMStatisticsStore;

namespace PLMPanelToolbar {

// The screen the action `name` opens, ready to present; none for an action of the
// panel's own (search, add). `resourceType`: a rule panel's kind of resource (1 filter,
// 2 rewrite), whose list "list" opens, "edit" opening the configuration editor; none:
// neither. `statistics` none: empty caches and figures; `engine` none: the traffic sheet
// without its engine controls.
PLMUIViewControllerPtr sharedScreen(const std::string& name, std::optional<int64_t> resourceType,
                                    const std::shared_ptr<PLMStatisticsStore>& statistics,
                                    const std::shared_ptr<PLMEngineControl>& engine);

}  // namespace PLMPanelToolbar
