#include "hub/PLMGalleries.h"

#include <nlohmann/json.hpp>
#include <set>

#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

using json = nlohmann::json;

std::optional<json> objectOf(const PLMData& bytes) {
  auto parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string nameOf(const json& object) {
  auto it = object.find("name");
  std::string name = it != object.end() && it->is_string() ? plm_trimBlanks(it->get<std::string>()) : "";
  return name.empty() ? PLMLanguageManager::text("PELLUMO_0186") : name;
}

std::optional<std::string> descriptionOf(const json& object) {
  auto it = object.find("description");
  return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

std::optional<std::string> cachePath(const std::string& url) {
  auto key = PLMFileManager::MD5FromString(url);
  return key ? std::optional(PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), *key)) : std::nullopt;
}

// The URL text a gallery is fetched from: before "#", a file of the Profiles folder
// when it has no scheme.
std::optional<std::string> fetchURL(const std::string& string) {
  const std::string text = plm_stringToHashTag(string);
  if (auto url = PLMURL::URLWithString(text); url && url->scheme()) return text;
  auto path = PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), string);
  if (!path) return std::nullopt;
  return "file://" + plm_percentEncode(*path, PLMPercentSet::Query);
}

template <class Gallery>
void fetch(PLMConfigurationManager& configuration, const std::string& url,
           std::function<std::optional<Gallery>(const PLMData&)> parse,
           std::function<void(std::optional<PLMError>, std::optional<Gallery>)> done) {
  if (url.empty()) return done(std::nullopt, std::nullopt);
  auto location = fetchURL(url);
  if (!location)
    return done(PLMError(kPLMPOSIXErrorDomain, EINVAL, "not a file name of the Profiles folder: " + url), std::nullopt);
  PLMLogDebug("[PLMDashboardManager] Start downloading resource from {}", url);
  configuration.downloads().downloadDataFromURL(
      *location, [url, parse, done](std::optional<PLMError> error, std::optional<PLMData> data) {
        if (error) return done(error, std::nullopt);
        if (!data || data->empty())
          return done(PLMError(PLMConfigurationErrorDomain, 14, "Empty response"), std::nullopt);
        auto gallery = parse(*data);
        if (!gallery) return done(PLMError(PLMConfigurationErrorDomain, 14, "Invalid response"), std::nullopt);
        if (auto path = cachePath(url)) PLMFiles::writeFile(*path, data->data(), data->size());
        done(std::nullopt, gallery);
      });
}

}  // namespace

std::optional<PLMProfileGallery> PLMGalleries::profileGalleryFromJSON(const PLMData& bytes,
                                                                      const TaskScriptReader& reader) {
  auto object = objectOf(bytes);
  if (!object) return std::nullopt;
  PLMProfileGallery gallery{nameOf(*object), descriptionOf(*object), {}};
  auto tasks = object->find("task");
  if (tasks == object->end() || !tasks->is_array()) return gallery;
  auto parser = PLMConfigurationManager::taskParser();
  std::set<std::string> scripts;
  for (const auto& entry : *tasks) {
    std::string line;
    std::shared_ptr<PLMRemoteResource> addOns;
    if (entry.is_string()) {
      line = entry.get<std::string>();
    } else if (entry.is_object() && entry.contains("config") && entry["config"].is_string()) {
      line = entry["config"].get<std::string>();
      if (entry.contains("addons") && entry["addons"].is_string())
        addOns = PLMRemoteResource::remoteResourceWithConfigurationString(entry["addons"].get<std::string>(), 0);
    } else {
      continue;
    }
    auto task = parser ? parser(line, 0) : nullptr;
    if (!task) continue;
    const auto script = reader ? reader(*task) : std::nullopt;
    const std::string identity = script ? script->scriptLocation : task->configurationString();
    if (!scripts.insert(identity).second) continue;
    gallery.tasks.push_back({task, addOns});
  }
  return gallery;
}

std::optional<PLMIconGallery> PLMGalleries::iconGalleryFromJSON(const PLMData& bytes) {
  auto object = objectOf(bytes);
  if (!object) return std::nullopt;
  PLMIconGallery gallery{nameOf(*object), descriptionOf(*object), {}};
  auto icons = object->find("icons");
  if (icons == object->end() || !icons->is_array()) return gallery;
  std::set<std::string> urls;
  for (const auto& icon : *icons) {
    if (!icon.is_object() || !icon.contains("name") || !icon.contains("url") || !icon["name"].is_string() ||
        !icon["url"].is_string())
      continue;
    auto made = PLMIconObject::initWithName(icon["name"].get<std::string>(), icon["url"].get<std::string>());
    if (!made || !urls.insert(made->imageURLString).second) continue;
    gallery.iconObjects.push_back(*made);
  }
  return gallery;
}

void PLMGalleries::updateGalleryWithURL(
    PLMConfigurationManager& configuration, const std::string& url, TaskScriptReader reader,
    std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done) {
  fetch<PLMProfileGallery>(
      configuration, url, [reader](const PLMData& bytes) { return profileGalleryFromJSON(bytes, reader); },
      std::move(done));
}

void PLMGalleries::updateIconGalleryWithURL(
    PLMConfigurationManager& configuration, const std::string& url,
    std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done) {
  fetch<PLMIconGallery>(configuration, url, iconGalleryFromJSON, std::move(done));
}

std::optional<PLMProfileGallery> PLMGalleries::getCachedProfileGalleryForURL(const std::string& url,
                                                                             TaskScriptReader reader) {
  auto path = url.empty() ? std::nullopt : cachePath(url);
  auto bytes = path ? PLMFiles::readFile(*path) : std::nullopt;
  return bytes ? profileGalleryFromJSON(*bytes, reader) : std::nullopt;
}

std::optional<PLMIconGallery> PLMGalleries::getCachedIconGalleryForURL(const std::string& url) {
  auto path = url.empty() ? std::nullopt : cachePath(url);
  auto bytes = path ? PLMFiles::readFile(*path) : std::nullopt;
  return bytes ? iconGalleryFromJSON(*bytes) : std::nullopt;
}
