#pragma once
// The text the screens show for when something was last updated.
#include <optional>
#include <string>

#include "platform/PLMValue.h"

// A date relative to now in the application's language ("2 minutes ago"); the text of
// PELLUMO_0593 for less than a second ago (or a future date); none without a date.
std::optional<std::string> plm_relativeDateText(const std::optional<PLMDate>& date);
