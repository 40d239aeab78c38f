#include "ui/screens/resources/PLMResourceStatusText.h"

#include "hub/PLMRelativeDate.h"
#include "ui/kit/PLMText.h"

std::string plm_resourceTimeText(const PLMResourceUpdater::ItemStatus& status) {
  if (status.updating) return "";
  if (status.remote)
    return status.updated ? plm_relativeDateText(status.updated).value_or("") : PLMText("PELLUMO_0208").resolved();
  return status.missing ? PLMText("PELLUMO_0207").resolved() : "";
}
