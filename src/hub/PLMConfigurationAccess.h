#pragma once
// What a store of the hub is given of the configuration: the manager it reads and
// edits, and the hub's ear for the edits it saved. Only the hub's wiring
// (PLMDashboardManager) names the manager's singleton; every store takes one of these by
// constructor, so a store never reaches for a manager it was not given.
//
// Contract: a saved edit is loaded again by the store (or here, by reloadAndAnnounce)
// and then told to the hub with `announce`, from any queue. The hub hears it on the
// main queue's next turn (the store's own signal, emitted after the announcement, comes
// first): it refreshes the services that follow the configuration, asks the engine for
// the reload round the edit calls for and emits PLMConfigurationEvents::configurationChanged.
#include <functional>

#include "hub/PLMConfigurationEvents.h"

class PLMConfigurationManager;
struct PLMError;

class PLMConfigurationAccess {
 public:
  using Announce = std::function<void(PLMConfigurationEdit)>;
  // `announce`: where the edits go (none: nowhere, a store on its own in a test).
  PLMConfigurationAccess(PLMConfigurationManager& manager, Announce announce);

  PLMConfigurationManager& manager() const { return *manager_; }
  // Tells the hub what a saved edit changed, on the main queue's next turn.
  void announce(PLMConfigurationEdit edit) const;
  // Loads the saved configuration again (`resave`: written again first, as the manager
  // prints it), then announces the edit. The reload's error is the configuration's,
  // which the hub reports on its own; false when it failed.
  bool reloadAndAnnounce(PLMConfigurationEdit edit, bool resave = false, PLMError* error = nullptr) const;

 private:
  PLMConfigurationManager* manager_;
  Announce announce_;
};
