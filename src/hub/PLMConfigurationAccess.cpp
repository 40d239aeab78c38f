#include "hub/PLMConfigurationAccess.h"

#include "config/PLMConfigurationManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

PLMConfigurationAccess::PLMConfigurationAccess(PLMConfigurationManager& manager, Announce announce)
    : manager_(&manager), announce_(std::move(announce)) {}

void PLMConfigurationAccess::announce(PLMConfigurationEdit edit) const {
  if (!announce_) return;
  // As a notification on the main queue was heard: after the store's own signal, and
  // never inside the edit that a handler of the hub might start again.
  PLMDispatchQueue::main()->async([announce = announce_, edit] { announce(edit); });
}

bool PLMConfigurationAccess::reloadAndAnnounce(PLMConfigurationEdit edit, bool resave, PLMError* error) const {
  PLMError own;
  PLMError* e = error ? error : &own;
  const bool ok = resave ? manager_->resaveThenReloadDefaultConfigurationWithError(e)
                         : manager_->reloadDefaultConfigurationWithError(e);
  announce(edit);
  return ok;
}
