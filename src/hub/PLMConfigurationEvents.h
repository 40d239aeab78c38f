#pragma once
// The configuration changes the state hub has dealt with (refreshed its services, asked
// for a reload round where the change concerns the engine), announced to the screens.
// Each kind is also posted under its PLMDashboardManagerNotification... name. An edit
// made outside the application that was refused is announced too.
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

class PLMConfigurationEvents {
 public:
  PLMSignal<PLMConfigurationChange> configurationChanged;
  // An edit of the configuration file (or the linked profile's) made outside the
  // application did not validate and was not taken; the configuration in use stays.
  PLMSignal<PLMError> editRefused;
  // The configuration just read holds a setting the engine should not run with (the
  // configuration manager warned the user of it), or the scripts' stored data moved to
  // a new store under the running engine: a running engine is to be stopped.
  PLMSignal<> runningEngineOutdated;
};
