#include "hub/PLMResourceLinkImport.h"

#include <nlohmann/json.hpp>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMDispatch.h"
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

bool PLMResourceLinkImport::apply(bool add, PLMResourceUpdater& resources, std::function<void()> done) const {
  auto list = [this](Kind kind) {
    return PLMConfigurationEditor::ResourceArray(resources_[kind].begin(), resources_[kind].end());
  };
  auto& editor = resources.configuration().manager().editor();
  const bool changed = add ? editor.updateDefaultConfigurationByInsertingServerRemoteResources(
                                 list(Servers), list(Filters), list(Rewrites))
                           : editor.updateDefaultConfigurationByReplacingServerRemoteResources(
                                 list(Servers), list(Filters), list(Rewrites));
  if (!changed) return false;
  auto fetched = [this](Kind kind) {
    return PLMResourceUpdater::Resources(resources_[kind].begin(), resources_[kind].end());
  };
  struct Pass {
    size_t waiting = 0;
    bool finished = false;
  };
  auto pass = std::make_shared<Pass>();
  for (const auto& kind : resources_) pass->waiting += kind.size();
  std::weak_ptr<PLMResourceUpdater> weak = resources.weak_from_this();
  auto rewrites = fetched(Rewrites);
  // The handler runs once per resource, some of them before the downloads started: each
  // call moves to the main queue, so the pass is looked at only once all have started.
  // It ends when no list download is left, or at its own last answer even while another
  // download (a periodic update) still runs.
  auto answered = [weak, pass, add, rewrites, done](bool) {
    PLMDispatchQueue::main()->async([weak, pass, add, rewrites, done] {
      auto updater = weak.lock();
      if (pass->waiting) pass->waiting--;
      if (!updater || pass->finished) return;
      if (pass->waiting && !updater->updatingRemoteResourceURLMutableSet().empty()) return;
      pass->finished = true;
      updater->configuration().reloadAndAnnounce(PLMConfigurationEdit::Saved, true);
      if (add) fetchRewriteScripts(*updater, rewrites);
      if (done) done();
    });
  };
  resources.updateAllRemoteResourcesWithServerResources(fetched(Servers), fetched(Filters), rewrites, answered);
  return true;
}

// The scripts and bodies the added rewrite lists name, unless already on their way.
void PLMResourceLinkImport::fetchRewriteScripts(PLMResourceUpdater& updater,
                                                const PLMResourceUpdater::Resources& lists) {
  const auto scriptsUnderway = updater.updatingScriptResourceURLMutableSet();
  const auto dataUnderway = updater.updatingDataResourceURLMutableSet();
  auto& caches = updater.configuration().manager().caches();
  std::vector<std::string> scripts, data;
  for (const auto& list : lists) {
    if (!list || !list->enabled() || !list->resourceHash()) continue;
    for (const auto& rewrite : caches.remoteCachedRewritesWithHashString(list->resourceHash())) {
      if (!rewrite || !rewrite->enabled()) continue;
      const std::string script = rewrite->scriptLocation().value_or("");
      const std::string body = rewrite->bodyLocation().value_or("");
      if (!script.empty() && !scriptsUnderway.count(script))
        scripts.push_back(script);
      else if (!body.empty() && !dataUnderway.count(body))
        data.push_back(body);
    }
  }
  if (!scripts.empty()) updater.updateScriptResources(scripts, PLMResourceUpdater::kRewriteScript);
  if (!data.empty()) updater.updateDataResources(data);
}
