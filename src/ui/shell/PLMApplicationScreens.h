#pragma once
// The application's screens at every destination: the one filling of the table of
// screens (ui/screens/PLMScreenTable.h), with the hub's stores each screen works on.
// The application fills its table with it at launch; the tests fill theirs with it too.
#include <memory>

#include "ui/screens/servers/PLMServerListViewController.h"

class PLMDashboardManager;
class PLMScreenTable;

namespace PLMApplicationScreens {

// Fills `table` with a maker for every destination, on `hub`'s stores.
void fill(PLMScreenTable& table, const std::shared_ptr<PLMDashboardManager>& hub);

// The stores of `hub` a server list works on (the policies' live routes and a policy's
// own screen hand them on).
PLMServerListViewController::Stores serverListStores(const PLMDashboardManager& hub);

}  // namespace PLMApplicationScreens
