#pragma once
// Rows of the settings that are data only: the update interval choices with their texts,
// the outbound section (the three modes, the current one checked, and the bound
// interface) and the GeoIP section.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/kit/PLMListRow.h"

namespace PLMSettingsRows {

// "n <unit>" of an update interval: never at or below 0, then seconds, minutes, hours
// and days, each with the remainder dropped.
std::string intervalText(int64_t seconds);

// An interval choice: `choices` (never for -1), and `value` as well when it is none of
// them.
PLMListRow interval(const char* sheetTitle, int64_t value, const std::vector<int64_t>& choices,
                    std::function<void(int64_t)> chosen);

// `interface` as stored; a value that names no interface shows as automatic.
PLMListSection outbound(std::optional<PLMOutboundMode> mode, int64_t interface,
                        std::function<void(PLMOutboundMode)> chooseMode, std::function<void(int64_t)> chooseInterface);

// The GeoIP section: the update interval, the update row, the source button in the
// header and the open database in the footer.
PLMListSection geoIP(int64_t seconds, std::function<void(int64_t)> chooseInterval, std::function<void()> editSource,
                     std::function<void()> update);

}  // namespace PLMSettingsRows
