#include "hub/PLMTaskGalleryStore.h"

#include <algorithm>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMGalleries.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

std::optional<PLMTaskGallery> recordsOf(const std::optional<PLMProfileGallery>& gallery) {
  if (!gallery) return std::nullopt;
  PLMTaskGallery out{gallery->galleryName, gallery->galleryDescription, {}};
  for (const auto& entry : gallery->tasks) {
    auto task = entry.task ? PLMTaskStore::parse(entry.task->configurationString()) : std::nullopt;
    if (!task) continue;
    PLMGalleryTask item{*task, std::nullopt};
    if (entry.addOns)
      item.addOn =
          PLMGalleryAddOn{entry.addOns->remoteResourceConfigurationString(), entry.addOns->URLString().value_or(""),
                          entry.addOns->tag().value_or(""), entry.addOns->optionalParser()};
    out.tasks.push_back(std::move(item));
  }
  return out;
}

// The gallery's identity of a task: its script location, as the screens compare them.
PLMGalleries::TaskScriptReader scriptReader() {
  return [](const PLMTaskEntry& entry) -> std::optional<PLMResourceUpdater::TaskScript> {
    auto task = PLMTaskStore::parse(entry.configurationString());
    if (!task) return std::nullopt;
    return PLMResourceUpdater::TaskScript{task->enabled, task->scriptLocation};
  };
}

std::shared_ptr<PLMRemoteResource> remoteRewriteWithLine(PLMConfigurationManager& manager, const std::string& line) {
  auto list = manager.entries().remoteRewrites();
  if (!list) return nullptr;
  for (const auto& r : *list)
    if (r->remoteResourceConfigurationString() == line) return std::const_pointer_cast<PLMRemoteResource>(r);
  return nullptr;
}

std::optional<std::string> fileURLOf(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return "file://" + plm_percentEncode(*path, PLMPercentSet::Query);
}

}  // namespace

std::optional<PLMTaskGallery> PLMTaskGalleryStore::fromJSON(const PLMData& bytes) {
  return recordsOf(PLMGalleries::profileGalleryFromJSON(bytes, scriptReader()));
}

std::optional<PLMTaskGallery> PLMTaskGalleryStore::cached(const std::string& url) const {
  return recordsOf(PLMGalleries::getCachedProfileGalleryForURL(url, scriptReader()));
}

void PLMTaskGalleryStore::update(const std::string& url, Completion completion) {
  PLMGalleries::updateGalleryWithURL(
      configuration_.manager(), url, scriptReader(),
      [completion = std::move(completion)](std::optional<PLMError> error, std::optional<PLMProfileGallery> gallery) {
        plm_async_main([completion, error, records = recordsOf(gallery)] { completion(error, records); });
      });
}

std::vector<std::string> PLMTaskGalleryStore::acceptedLinks(const std::vector<std::string>& links,
                                                            const std::vector<std::string>& listed) {
  std::vector<std::string> taken;
  for (const auto& link : links) {
    const std::string text(plm_trimSpacesAndTabs(link));
    if (std::find(listed.begin(), listed.end(), text) != listed.end()) continue;
    if (std::find(taken.begin(), taken.end(), text) != taken.end()) continue;
    auto url = PLMURL::URLWithString(text);
    if (!url || !url->scheme() || (*url->scheme() != "https" && *url->scheme() != "http")) continue;
    taken.push_back(text);
  }
  return taken;
}

std::optional<PLMTaskRecord> PLMTaskGalleryStore::configuredTask(const PLMGalleryTask& task,
                                                                 const std::vector<PLMTaskRecord>& configuredTasks) {
  // Exactly, as the used mark compares: "A.js" is not "a.js".
  for (const auto& configured : configuredTasks)
    if (configured.scriptLocation == task.task.scriptLocation) return configured;
  return std::nullopt;
}

std::optional<std::string> PLMTaskGalleryStore::configuredAddOn(const PLMGalleryAddOn& addOn) const {
  auto list = configuration_.manager().entries().remoteRewrites();
  if (!list) return std::nullopt;
  const std::string wanted = plm_stringToHashTag(addOn.url);
  for (const auto& r : *list)
    if (plm_equalsIgnoringASCIICase(plm_stringToHashTag(r->URLString().value_or("")), wanted))
      return r->remoteResourceConfigurationString();
  return std::nullopt;
}

std::optional<std::string> PLMTaskGalleryStore::addOnAddress(const std::string& link) {
  const std::string cut = plm_stringToHashTag(link);
  auto url = PLMURL::URLWithString(cut);
  if (url && url->scheme()) return cut;
  // A gallery is anyone's document: its names stay inside the folder.
  return fileURLOf(PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), link));
}

std::optional<std::string> PLMTaskGalleryStore::scriptAddress(const std::string& location) {
  if (PLMTaskStore::isRemote(location)) return plm_stringToHashTag(location);
  return fileURLOf(PLMFiles::safeChildPath(PLMFileManager::sharedScriptsDirectoryURL(), location));
}

void PLMTaskGalleryStore::downloadText(const std::string& address, bool script, TextCompletion completion) {
  auto& downloads = configuration_.manager().downloads();
  if (script)
    return downloads.downloadJSFromURL(
        address, [completion = std::move(completion)](std::optional<PLMError> error, std::optional<std::string> text) {
          plm_async_main([completion, error, text] { completion(error, text); });
        });
  downloads.downloadDataFromURL(
      address, [completion = std::move(completion)](std::optional<PLMError> error, std::optional<PLMData> data) {
        std::optional<std::string> text;
        if (data) text = std::string(data->begin(), data->end());
        plm_async_main([completion, error, text] { completion(error, text); });
      });
}

void PLMTaskGalleryStore::addAddOn(const PLMGalleryAddOn& addOn, AddOnCompletion completion) {
  auto address = addOnAddress(addOn.url);
  if (!address) return completion("not a file name of the Profiles folder: " + addOn.url, std::nullopt);
  configuration_.manager().downloads().downloadRewriteAndFiltersFromURL(
      *address, addOn.url, addOn.optionalParser, addOn.tag,
      [self = weak_from_this(), addOn, completion = std::move(completion)](
          std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters,
          std::vector<std::shared_ptr<PLMRewrite>> rewrites, std::optional<std::string> hostNames) {
        plm_async_main(
            [self, addOn, completion, error, filters = std::move(filters), rewrites = std::move(rewrites), hostNames] {
              if (error) return completion(error->message, std::nullopt);
              if (rewrites.empty())
                return completion(addOn.line + "\n\n" + PLMLanguageManager::text("PELLUMO_0196"), std::nullopt);
              auto store = self.lock();
              if (!store) return;
              auto& manager = store->configuration_.manager();
              bool changed = false;
              std::optional<std::vector<std::shared_ptr<PLMFilter>>> optionalFilters;
              if (!filters.empty()) optionalFilters = filters;
              manager.caches().updateRemoteRewriteCache(rewrites, hostNames.value_or(""), optionalFilters,
                                                        PLMFileManager::MD5FromString(addOn.url), &changed);
              auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(addOn.line, 0);
              if (!resource || !manager.editor().updateDefaultConfigurationByPrependingRewriteRemoteResource(resource))
                return completion(std::nullopt, std::nullopt);
              store->announceAddOns();
              size_t hosts = 0;
              if (hostNames && !hostNames->empty())
                hosts = size_t(std::count(hostNames->begin(), hostNames->end(), ',')) + 1;
              completion(std::nullopt, addOnSummary(addOn.line, rewrites.size(), hosts, filters.size()));
            });
      });
}

bool PLMTaskGalleryStore::removeAddOn(const std::string& configuredLine) {
  auto resource = remoteRewriteWithLine(configuration_.manager(), configuredLine);
  if (!resource || !configuration_.manager().editor().updateDefaultConfigurationByDeletingRemoteResource(resource))
    return false;
  announceAddOns();
  return true;
}

// A saved add-on is the rewrites' business: the hub refreshes what follows the
// configuration and reloads the engine.
void PLMTaskGalleryStore::announceAddOns() {
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  addOnsChanged.emit();
}

std::string PLMTaskGalleryStore::addOnSummary(const std::string& line, size_t rewrites, size_t hosts, size_t filters) {
  std::string out = line + "\n\n" + std::to_string(rewrites) + " " + PLMLanguageManager::text("PELLUMO_0210") + "\n" +
                    std::to_string(hosts) + " " + PLMLanguageManager::text("PELLUMO_0209");
  if (filters > 0) out += "\n" + std::to_string(filters) + " " + PLMLanguageManager::text("PELLUMO_0212");
  return out;
}
