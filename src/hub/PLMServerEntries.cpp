#include "hub/PLMServerEntries.h"

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "hub/PLMConfigurationNotifications.h"
#include "platform/PLMNotificationCenter.h"

namespace {

constexpr uint64_t kServerResourceType = 0;

std::shared_ptr<const PLMServer> findServer(const std::string& tag) {
  std::shared_ptr<const PLMServer> found;
  if (auto servers = PLMConfigurationManager::sharedManager().entries().servers())
    for (const auto& server : *servers)
      if (server->tag() == tag) found = server;
  return found;
}

std::shared_ptr<const PLMRemoteResource> findResource(const std::string& hash) {
  if (auto resources = PLMConfigurationManager::sharedManager().entries().remoteServers())
    for (const auto& resource : *resources)
      if (resource->resourceHash() == hash) return resource;
  return nullptr;
}

// The change saved, loaded and announced (to the engine only when it concerns it); a
// failed save after the edit is not shown.
void savedAndAnnounced(bool concernsEngine = true) {
  PLMError error;
  PLMConfigurationManager::sharedManager().resaveThenReloadDefaultConfigurationWithError(&error);
  PLMNotificationCenter::defaultCenter().post(
      concernsEngine ? PLMConfigurationManagerNotificationConfigurationDidChanged
                     : PLMConfigurationManagerNotificationTunnelIrrelevantConfigurationDidChanged);
}

}  // namespace

std::optional<PLMServerEntries::Server> PLMServerEntries::server(const std::string& tag) {
  auto found = findServer(tag);
  if (!found) return std::nullopt;
  return Server{.tag = tag,
                .local = found->remoteSourceMD5().value_or("").empty(),
                .hasQRCode = found->protocol() == kPLMServerProtocolShadowsocks && !found->isUDPOverTCPEnabled(),
                .line = found->serverConfigurationString(),
                .link = found->serverURIString()};
}

std::optional<PLMServerEntries::Resource> PLMServerEntries::resource(const std::string& hash) {
  auto found = findResource(hash);
  if (!found) return std::nullopt;
  return Resource{.hash = hash,
                  .tag = found->tag().value_or(""),
                  .URLString = found->URLString().value_or(""),
                  .enabled = found->enabled(),
                  .shareLink = PLMRemoteResource::remoteResourceURIStringFromConfiguration(
                      found->remoteResourceConfigurationString(), kServerResourceType)};
}

bool PLMServerEntries::deleteServer(const std::string& tag) {
  auto found = findServer(tag);
  if (!found || !found->remoteSourceMD5().value_or("").empty()) return false;
  if (!PLMConfigurationManager::sharedManager().editor().updateDefaultConfigurationByDeletingServer(found))
    return false;
  savedAndAnnounced();
  return true;
}

bool PLMServerEntries::deleteResource(const std::string& hash) {
  auto found = findResource(hash);
  if (!found) return false;
  if (!PLMConfigurationManager::sharedManager().editor().updateDefaultConfigurationByDeletingRemoteResource(found))
    return false;
  savedAndAnnounced(found->enabled());
  return true;
}
