#include "hub/PLMServerListing.h"

#include <map>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"

PLMServerListing PLMServerListing::ofConfiguration(bool showNonInteractivePolicies) {
  auto& entries = PLMConfigurationManager::sharedManager().entries();
  PLMServerListing listing;
  listing.groups.push_back({.key = kLocalKey});
  std::map<std::string, size_t> groupOfHash;
  if (auto resources = entries.remoteServers()) {
    for (const auto& resource : *resources) {
      const auto hash = resource->resourceHash();
      if (!resource->enabled() || !hash || groupOfHash.contains(*hash)) continue;
      const std::string tag = resource->tag().value_or("");
      groupOfHash[*hash] = listing.groups.size();
      listing.groups.push_back({.key = *hash, .title = tag.empty() ? hash->substr(0, 16) : tag});
    }
  }
  if (auto servers = entries.servers()) {
    for (const auto& server : *servers) {
      const std::string md5 = server->remoteSourceMD5().value_or("");
      const std::string tag = server->tag().value_or("");
      if (md5.empty()) {
        listing.groups.front().tags.push_back(tag);
      } else if (auto found = groupOfHash.find(md5); found != groupOfHash.end()) {
        listing.groups[found->second].tags.push_back(tag);
      }
    }
  }
  if (auto policies = entries.policies()) {
    for (const auto& policy : *policies) {
      if (!showNonInteractivePolicies && policy->type() != kStaticType) continue;
      listing.policies.push_back(
          {.name = policy->policyName().value_or(""), .type = policy->type(), .candidates = policy->candidates()});
    }
  }
  return listing;
}
