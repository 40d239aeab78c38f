#include "hub/PLMConfiguredResources.h"

#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"

PLMEntryList<PLMRemoteResource> PLMConfiguredResources::listOf(PLMConfigurationManager& configuration, Kind kind) {
  auto& entries = configuration.entries();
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

PLMResourceInput::Resource PLMConfiguredResources::recordOf(const PLMRemoteResource& r, Kind kind) {
  return {.kind = kind,
          .row = r.rowInConfiguration(),
          .URLString = r.URLString().value_or(""),
          .tag = r.tag().value_or(""),
          .policyName = r.policyName().value_or(""),
          .hash = r.resourceHash().value_or(""),
          .enabled = r.enabled(),
          .optionalParser = r.optionalParser(),
          .inserted = r.isInsertedResource(),
          .updateInterval = r.updateInterval(),
          .asPolicy = r.policyType() != 0};
}

std::optional<PLMResourceInput::Resource> PLMConfiguredResources::recordOf(PLMConfigurationManager& configuration,
                                                                           Kind kind, std::string_view key,
                                                                           bool byHash) {
  if (auto list = listOf(configuration, kind))
    for (const auto& resource : *list)
      if ((byHash ? resource->resourceHash() : resource->URLString()).value_or("") == key)
        return recordOf(*resource, kind);
  return std::nullopt;
}

std::shared_ptr<const PLMRemoteResource> PLMConfiguredResources::find(PLMConfigurationManager& configuration, Kind kind,
                                                                      std::string_view URLString,
                                                                      std::optional<int64_t> row) {
  if (auto list = listOf(configuration, kind))
    for (const auto& resource : *list)
      if (resource->URLString().value_or("") == URLString && (!row || resource->rowInConfiguration() == *row))
        return resource;
  return nullptr;
}
