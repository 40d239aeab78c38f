#include "hub/PLMResourceLinkImport.h"

#include <nlohmann/json.hpp>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMURL.h"

namespace {
constexpr const char* kResourcePrefix = "remote-resource=";
// The link's members, in the order of the kinds.
constexpr const char* kMembers[PLMResourceLinkImport::kKindCount] = {"server_remote", "filter_remote",
                                                                     "rewrite_remote"};
}  // namespace

std::optional<PLMResourceLinkImport> PLMResourceLinkImport::fromQuery(const std::string& query) {
  if (query.rfind(kResourcePrefix, 0) != 0) return std::nullopt;
  auto decoded = plm_percentDecode(std::string_view(query).substr(std::string(kResourcePrefix).size()));
  if (!decoded) return std::nullopt;
  auto payload = nlohmann::json::parse(*decoded, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  PLMResourceLinkImport import;
  bool any = false;
  for (size_t kind = 0; kind < kKindCount; kind++) {
    auto it = payload.find(kMembers[kind]);
    if (it == payload.end() || !it->is_array()) continue;
    for (const auto& line : *it)
      if (line.is_string())
        if (auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(line.get<std::string>(), 0)) {
          import.resources_[kind].push_back(resource);
          any = true;
        }
  }
  if (!any) return std::nullopt;
  return import;
}

std::vector<std::string> PLMResourceLinkImport::lines(Kind kind) const {
  std::vector<std::string> out;
  for (const auto& resource : resources_[kind]) out.push_back(resource->remoteResourceConfigurationString());
  return out;
}

bool PLMResourceLinkImport::apply(bool add, PLMResourceUpdater& resources) const {
  auto list = [this](Kind kind) {
    return PLMConfigurationEditor::ResourceArray(resources_[kind].begin(), resources_[kind].end());
  };
  auto& editor = PLMConfigurationManager::sharedManager().editor();
  const bool changed = add ? editor.updateDefaultConfigurationByInsertingServerRemoteResources(
                                 list(Servers), list(Filters), list(Rewrites))
                           : editor.updateDefaultConfigurationByReplacingServerRemoteResources(
                                 list(Servers), list(Filters), list(Rewrites));
  if (changed) resources.updateAllRemoteResources();
  return changed;
}
