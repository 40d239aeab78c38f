#pragma once
// The configuration changes the state hub has dealt with (refreshed its services, asked
// for a reload round where the change concerns the engine), announced to the screens.
// An edit made outside the application that was refused is announced too.
#include "platform/PLMError.h"
#include "platform/PLMSignal.h"

enum class PLMConfigurationChange {
  DidChange,  // anything else, also changes the engine does not care about
  PolicyOrder,
  PolicyImagePath,
  Policy,
  RewriteAdded,
  RewriteDeleted,
  TaskAdded,
  BackendAdded,
  FilterAdded,
  FilterDeleted,
  HostnameDeleted,
  SameResourceContent,
  RuleResourceUpdated,
  TaskOrder,
  BackendOrder,
};

// What a store (or the watch of the file) saved, as it tells the hub
// (PLMConfigurationAccess::announce). The hub's table in PLMDashboardManager.cpp says
// which change each is announced as and whether the engine gets a reload round.
enum class PLMConfigurationEdit {
  Saved,            // the configuration as a whole: the services follow it, the engine reloads
  BesideEngine,     // a change the engine does not care about (a tag, an image)
  PolicyReordered,  // the policy lines in a new order (the screens' order only)
  PolicyOrder,      // the order the engine walks the policies in
  PolicyImagePath,
  Policy,
  RewriteAdded,
  RewriteDeleted,
  TaskAdded,
  BackendAdded,
  FilterAdded,
  FilterDeleted,
  HostnameDeleted,
  SameResourceContent,  // a resource fetched again with the content it had
  RuleResourceUpdated,
  TaskOrder,
  BackendOrder,
};

class PLMConfigurationEvents {
 public:
  // Each edit a store saved, as the store told the hub (before the hub's round and
  // configurationChanged).
  PLMSignal<PLMConfigurationEdit> edited;
  PLMSignal<PLMConfigurationChange> configurationChanged;
  // An edit of the configuration file (or the linked profile's) made outside the
  // application did not validate and was not taken; the configuration in use stays.
  PLMSignal<PLMError> editRefused;
  // The configuration just read holds a setting the engine should not run with (the
  // configuration manager warned the user of it), or the scripts' stored data moved to
  // a new store under the running engine: a running engine is to be stopped.
  PLMSignal<> runningEngineOutdated;
};
