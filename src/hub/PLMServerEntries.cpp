#include "hub/PLMServerEntries.h"

#include <cctype>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "script/PLMTask.h"

namespace {

constexpr uint64_t kServerResourceType = 0;

bool isBuiltInName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "proxy" || lower == "direct" || lower == "reject";
}

// The integer of the text's leading digits ("80abc" is 80); none without digits or past 65535.
std::optional<uint16_t> leadingPort(const std::string& text) {
  uint32_t value = 0;
  size_t digits = 0;
  for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); digits++) {
    value = value * 10 + uint32_t(text[digits] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (digits == 0 || value == 0) return std::nullopt;
  return uint16_t(value);
}

}  // namespace

PLMServerEntries::PLMServerEntries(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources,
                                   std::shared_ptr<PLMExitLocations> locations)
    : configuration_(std::move(configuration)), resources_(std::move(resources)), locations_(std::move(locations)) {}

std::optional<PLMResourceInput::Resource> PLMServerEntries::resourceRecord(const std::string& hash) const {
  return PLMConfiguredResources::recordOf(configuration_.manager(), PLMResourceInput::Kind::Server, hash, true);
}

PLMServerListing PLMServerEntries::listing(bool showNonInteractivePolicies) const {
  return PLMServerListing::of(configuration_.manager(), showNonInteractivePolicies);
}

std::shared_ptr<const PLMServer> PLMServerEntries::findServer(const std::string& tag) const {
  std::shared_ptr<const PLMServer> found;
  if (auto servers = configuration_.manager().entries().servers())
    for (const auto& server : *servers)
      if (server->tag() == tag) found = server;
  return found;
}

std::shared_ptr<const PLMRemoteResource> PLMServerEntries::findServerResource(const std::string& hash) const {
  if (auto resources = configuration_.manager().entries().remoteServers())
    for (const auto& resource : *resources)
      if (resource->resourceHash() == hash) return resource;
  return nullptr;
}

// The change saved, loaded and announced (to the engine only when it concerns it); a
// failed save after the edit is not shown.
void PLMServerEntries::announce(bool concernsEngine) {
  configuration_.reloadAndAnnounce(concernsEngine ? PLMConfigurationEdit::Saved : PLMConfigurationEdit::BesideEngine,
                                   true);
  changed.emit();
}

const std::vector<std::string>& PLMServerEntries::shadowsocksMethods() {
  return PLMServer::supportedMethodStringArray();
}

PLMServerEntries::Added PLMServerEntries::addShadowsocksServer(NewServer f, std::optional<PLMDate> now) {
  auto refused = [](const char* key) { return Added{.refusal = std::string(key)}; };
  if (!f.tag.empty()) {
    if (isBuiltInName(f.tag) || findServer(f.tag) || f.tag.find_first_of(",#") != std::string::npos)
      return refused("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE");
  } else {
    static const PLMDateFormatter kTagFormat("yyyy-MM-dd HH:mm:ss", "en_GB");
    f.tag = kTagFormat.stringFromDate(now.value_or(PLMDate::now()));
    if (findServer(f.tag)) return refused("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE");
  }
  if (f.address.empty() || f.address.find(',') != std::string::npos) return refused("PELLUMO_0059");
  const auto port = leadingPort(f.port);
  if (!port) return refused("PELLUMO_0058");
  const PLMCipherMethod method = PLMServer::methodFromString(f.method);
  if (f.method.empty() || method == PLMCipherMethod(0)) return refused("PELLUMO_0060");
  if (f.password.empty() || f.password.find(',') != std::string::npos) return refused("PELLUMO_0061");
  if (f.method.starts_with("2022-blake3-") && !PLMServer::checkShadowsocks2022BlakePassowrd(f.password, method))
    return refused("PELLUMO_0061");
  auto server = PLMServer::initWithProtocol(kPLMServerProtocolShadowsocks, method, kPLMServerPluginNone, false, false,
                                            f.address, *port, f.password, f.tag, std::nullopt, std::nullopt,
                                            kPLMSSRProtocolNone, std::nullopt, std::nullopt);
  if (!server) return refused("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE");
  if (!configuration_.manager().editor().updateDefaultConfigurationByPrependingServer(server))
    return refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  const std::string line = server->serverConfigurationString();
  announce();
  return Added{.line = line};
}

std::optional<PLMServerEntries::Server> PLMServerEntries::server(const std::string& tag) const {
  auto found = findServer(tag);
  if (!found) return std::nullopt;
  return Server{.tag = tag,
                .local = found->remoteSourceMD5().value_or("").empty(),
                .hasQRCode = found->protocol() == kPLMServerProtocolShadowsocks && !found->isUDPOverTCPEnabled(),
                .line = found->serverConfigurationString(),
                .link = found->serverURIString()};
}

std::optional<PLMServerEntries::Resource> PLMServerEntries::resource(const std::string& hash) const {
  auto found = findServerResource(hash);
  if (!found) return std::nullopt;
  return Resource{.hash = hash,
                  .tag = found->tag().value_or(""),
                  .URLString = found->URLString().value_or(""),
                  .imagePath = found->policyImagePath().value_or(""),
                  .enabled = found->enabled(),
                  .shareLink = PLMRemoteResource::remoteResourceURIStringFromConfiguration(
                      found->remoteResourceConfigurationString(), kServerResourceType)};
}

bool PLMServerEntries::deleteServer(const std::string& tag) {
  auto found = findServer(tag);
  if (!found || !found->remoteSourceMD5().value_or("").empty()) return false;
  if (!configuration_.manager().editor().updateDefaultConfigurationByDeletingServer(found)) return false;
  announce();
  return true;
}

bool PLMServerEntries::deleteResource(const std::string& hash) {
  auto* updater = resources_.get();
  auto found = findServerResource(hash);
  if (!found) return false;
  if (!configuration_.manager().editor().updateDefaultConfigurationByDeletingRemoteResource(found)) return false;
  if (found->enabled() && updater) {
    updater->serverResourceErrorMutableDictionary().erase(found->URLString().value_or(""));
    // Its observers count again without the resource.
    updater->setUpdatingCount(updater->updatingCount());
  }
  announce(found->enabled());
  return true;
}

bool PLMServerEntries::isUpdating(const std::string& hash) const {
  auto found = findServerResource(hash);
  return found && resources_ &&
         resources_->updatingRemoteResourceURLMutableSet().contains(found->URLString().value_or(""));
}

bool PLMServerEntries::updateResource(const std::string& hash) {
  auto found = findServerResource(hash);
  if (!found || !resources_ || isUpdating(hash)) return false;
  resources_->updateRemoteServerResources({found});
  return true;
}

bool PLMServerEntries::renameResource(const std::string& hash, const std::string& text) {
  auto found = findServerResource(hash);
  const std::string tag(plm_trimSpacesAndTabs(text));
  if (!found || tag.empty() || tag.find(',') != std::string::npos ||
      tag == plm_trimSpacesAndTabs(found->tag().value_or("")))
    return false;
  auto renamed = std::make_shared<PLMRemoteResource>(*found);
  renamed->setTag(tag);
  if (!configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalRemoteResource(found, renamed))
    return false;
  announce(found->policyType() != kPLMPolicyTypeNone);
  return true;
}

bool PLMServerEntries::setResourceImagePath(const std::string& hash, const std::string& path) {
  auto found = findServerResource(hash);
  if (!found || path.empty() || found->policyImagePath().value_or("") == path) return false;
  auto& manager = configuration_.manager();
  if (!manager.editor().updateDefaultConfigurationByUpdatingImagePath(path,
                                                                      std::make_shared<PLMRemoteResource>(*found)))
    return false;
  PLMError error;
  manager.resaveThenReloadDefaultConfigurationWithError(&error);
  changed.emit();
  return true;
}

std::optional<PLMIPLocationScriptChecker> PLMServerEntries::usableLocationChecker() const {
  const auto checkers = configuration_.manager().general().locationScriptCheckers();
  if (checkers.empty() || checkers.front().disabled) return std::nullopt;
  const auto script = PLMTask::javascriptFromScriptLocation(checkers.front().scriptPath);
  if (!script || script->empty()) return std::nullopt;
  return checkers.front();
}

bool PLMServerEntries::canCheckLocation() const {
  return usableLocationChecker().has_value();
}

void PLMServerEntries::checkLocation(const std::string& tag, PLMExitLocations::Completion completion) {
  auto server = findServer(tag);
  auto checker = usableLocationChecker();
  if (!server || !checker || !locations_)
    return plm_async_main([completion = std::move(completion)] { completion(false, std::nullopt, std::nullopt); });
  locations_->checkServerLocation(server, *checker, std::move(completion));
}
