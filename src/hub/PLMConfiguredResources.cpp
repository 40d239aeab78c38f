#include "hub/PLMConfiguredResources.h"

#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"

PLMEntryList<PLMRemoteResource> PLMConfiguredResources::listOf(Kind kind) {
  auto& entries = PLMConfigurationManager::sharedManager().entries();
  switch (kind) {
    case Kind::Server:
      return entries.remoteServers();
    case Kind::Filter:
      return entries.remoteFilters();
    case Kind::Rewrite:
      break;
  }
  return entries.remoteRewrites();
}

std::shared_ptr<const PLMRemoteResource> PLMConfiguredResources::find(Kind kind, std::string_view URLString,
                                                                      std::optional<int64_t> row) {
  if (auto list = listOf(kind))
    for (const auto& resource : *list)
      if (resource->URLString().value_or("") == URLString && (!row || resource->rowInConfiguration() == *row))
        return resource;
  return nullptr;
}
