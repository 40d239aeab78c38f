#pragma once
// The three kinds of resource as the kind buttons show them (servers, filters, rewrites,
// by the resource type 0 to 2): each button's image and its name for assistive tools.
namespace PLMResourceKindButtons {

inline constexpr const char* kImages[] = {"toolbar-server", "toolbar-filter", "toolbar-rewrite"};
inline constexpr const char* kNames[] = {"ACCESSIBILITY_RESOURCE_SERVERS", "ACCESSIBILITY_RESOURCE_FILTERS",
                                         "ACCESSIBILITY_RESOURCE_REWRITES"};

}  // namespace PLMResourceKindButtons
