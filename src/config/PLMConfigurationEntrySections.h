#pragma once
// The entry sections: remote resources, servers (the local ones and those of the
// server resources' caches), policies (with the members remote resources give them),
// tasks and HTTP backends. Each reader stores its whole list in the manager's
// snapshot, or an empty list after an error; a getter of a list not read yet runs its
// reader.
#include "config/PLMEntryList.h"
#include "config/PLMTaskEntry.h"
#include "platform/PLMError.h"

class PLMConfigurationManager;
class PLMRemoteResource;
class PLMServer;
class PLMPolicy;
class PLMHTTPBackend;

class PLMConfigurationEntrySections {
 public:
  explicit PLMConfigurationEntrySections(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationEntrySections(const PLMConfigurationEntrySections&) = delete;
  PLMConfigurationEntrySections& operator=(const PLMConfigurationEntrySections&) = delete;

  // ---- readers ----
  bool reloadRemoteServersWithError(PLMError* error);
  bool reloadRemoteFiltersWithError(PLMError* error);
  bool reloadRemoteRewritesWithError(PLMError* error);
  bool reloadServersWithError(PLMError* error);
  bool reloadPoliciesWithError(PLMError* error);
  bool reloadTasksWithError(PLMError* error);
  bool reloadHTTPBackendsWithError(PLMError* error);

  // ---- getters ----
  PLMEntryList<PLMRemoteResource> remoteServers();
  PLMEntryList<PLMRemoteResource> remoteFilters();
  PLMEntryList<PLMRemoteResource> remoteRewrites();
  PLMEntryList<PLMServer> servers();
  PLMEntryList<PLMPolicy> policies();
  PLMEntryList<PLMTaskEntry> tasks();
  PLMEntryList<PLMHTTPBackend> backends();

  // Forgets every server until the configuration is read again: servers() is empty
  // meanwhile, and serversPurged() tells that from a configuration without servers.
  bool purgeAllServers();
  bool serversPurged();

 private:
  PLMConfigurationManager& manager_;
};
