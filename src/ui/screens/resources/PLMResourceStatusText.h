#pragma once
// The time a list row shows beside an entry whose script or data file the application
// keeps: nothing while the file is on its way; for a downloaded file its last download,
// or that it was never downloaded; for a local file nothing, or that it is missing. The
// rewrite, HTTP backend and task rows share it.
#include <string>

#include "hub/PLMResourceUpdater.h"

std::string plm_resourceTimeText(const PLMResourceUpdater::ItemStatus& status);
