#include "hub/PLMConfiguredResources.h"

#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"

std::shared_ptr<const PLMRemoteResource> PLMConfiguredResources::find(Kind kind, std::string_view URLString,
                                                                      std::optional<int64_t> row) {
  auto& entries = PLMConfigurationManager::sharedManager().entries();
  auto list = kind == Kind::Server   ? entries.remoteServers()
              : kind == Kind::Filter ? entries.remoteFilters()
                                     : entries.remoteRewrites();
  if (list)
    for (const auto& resource : *list)
      if (resource->URLString().value_or("") == URLString && (!row || resource->rowInConfiguration() == *row))
        return resource;
  return nullptr;
}
