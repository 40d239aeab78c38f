#pragma once
// Where the main screen goes from its panels and its failed-updates button: a panel's
// long press (the remote-resource selection of a list type, the analyzer settings, the
// log selection) and a failed download's list at its row. The screens themselves come
// from the application's table of screens.
#include <optional>

#include "hub/PLMDashboardKinds.h"
#include "hub/PLMFailedUpdates.h"
#include "ui/screens/PLMDestination.h"

namespace PLMMainScreenDestinations {

// The screen of a panel's long press; none for a panel without one.
std::optional<PLMDestination> forPanel(PLMPanelKind kind);
// The list a failed update leads to; none for the alert and for nothing.
std::optional<PLMDestination> forFailure(const PLMFailedUpdate& failure);

}  // namespace PLMMainScreenDestinations
