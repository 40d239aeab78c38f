#include "hub/PLMResourceUpdater.h"

#include <limits>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"

namespace {

constexpr double kDiscardAge = 604800;  // 7 days
constexpr const char* kRewriteSuffix = "-rewrite";

std::optional<std::string> keyOf(const std::string& string) {
  return PLMFileManager::MD5FromString(string);
}

// Where a resource string is fetched from: a URL of its own, or a file of `folder`.
// nullopt for a local name that does not stay inside the folder.
std::optional<std::pair<std::string, bool>> locationOf(const std::string& string, const std::string& folder,
                                                       bool whole) {
  const std::string text = whole ? string : plm_stringToHashTag(string);
  auto url = PLMURL::URLWithString(text);
  if (url && url->scheme()) return std::make_pair(text, true);
  auto path = PLMFiles::safeChildPath(folder, string);
  if (!path) return std::nullopt;
  return std::make_pair("file://" + plm_percentEncode(*path, PLMPercentSet::Query), false);
}

bool isScriptAction(int64_t action) {
  return action >= 15 && action <= 20;
}

const char* kindName(int kind) {
  static const char* const kNames[] = {"server", "filter", "rewrite"};
  return kNames[kind];
}

}  // namespace

std::shared_ptr<PLMResourceUpdater> PLMResourceUpdater::create(PLMConfigurationAccess configuration) {
  return std::shared_ptr<PLMResourceUpdater>(new PLMResourceUpdater(std::move(configuration)));
}

int64_t PLMResourceUpdater::scriptUpdateInterval() {
  const int64_t interval = PLMUserDefaults::standard()->integerForKey(kPLMUpdateInterval);
  return interval < 1 ? std::numeric_limits<int64_t>::max() : interval;
}

int64_t PLMResourceUpdater::automaticUpdateInterval() const {
  auto defaults = PLMUserDefaults::standard();
  return defaults->objectForKey(kPLMUpdateInterval).isNull() ? -1 : defaults->integerForKey(kPLMUpdateInterval);
}

void PLMResourceUpdater::setAutomaticUpdateInterval(int64_t seconds) {
  PLMUserDefaults::standard()->setInteger(kPLMUpdateInterval, seconds);
}

void PLMResourceUpdater::setUpdatingCount(uint64_t count) {
  updatingCount_ = count;
  updatingCountChanged.emit(count);
}

void PLMResourceUpdater::refreshCount() {
  setUpdatingCount(remoteInFlight_.size() + scriptInFlight_.size() + dataInFlight_.size());
}

PLMResourceUpdater::Errors& PLMResourceUpdater::errorsOf(ListKind kind) {
  switch (kind) {
    case ListKind::Server:
      return serverErrors_;
    case ListKind::Filter:
      return filterErrors_;
    default:
      return rewriteErrors_;
  }
}

// ---- dates

std::optional<PLMDate> PLMResourceUpdater::lastUpdatedDateForServerRemoteResource(
    const std::optional<std::string>& key) const {
  if (!key || key->empty()) return std::nullopt;
  return configuration_.manager().caches().dateOfRemoteCachedServersWithResourceHashString(key);
}
std::optional<PLMDate> PLMResourceUpdater::lastUpdatedDateForFilterRemoteResource(
    const std::optional<std::string>& key) const {
  if (!key || key->empty()) return std::nullopt;
  return configuration_.manager().caches().dateOfRemoteCachedFiltersWithResourceHashString(key);
}
std::optional<PLMDate> PLMResourceUpdater::lastUpdatedDateForRewriteRemoteResource(
    const std::optional<std::string>& key) const {
  if (!key || key->empty()) return std::nullopt;
  return configuration_.manager().caches().dateOfRemoteCachedRewritesWithResourceHashString(key);
}
std::optional<PLMDate> PLMResourceUpdater::lastUpdatedDateForScriptResource(
    const std::optional<std::string>& key) const {
  if (!key || key->empty()) return std::nullopt;
  return configuration_.manager().caches().dateOfCachedScriptWithResourceHashString(key);
}
std::optional<PLMDate> PLMResourceUpdater::lastUpdatedDateForDataResource(const std::optional<std::string>& key) const {
  if (!key || key->empty()) return std::nullopt;
  return configuration_.manager().caches().dateOfCachedDataWithResourceHashString(key);
}

namespace {

PLMResourceUpdater::ItemStatus itemStatus(const std::string& location, const std::string& folder, bool updating,
                                          const PLMResourceUpdater::Errors& errors,
                                          const std::function<std::optional<PLMDate>(const std::string&)>& updated) {
  PLMResourceUpdater::ItemStatus status{.updating = updating};
  if (auto e = errors.find(location); e != errors.end()) status.error = e->second;
  auto url = PLMURL::URLWithString(plm_stringToHashTag(location));
  status.remote = url && url->scheme();
  if (status.remote) {
    status.updated = updated(keyOf(location).value_or(""));
  } else if (!folder.empty()) {
    auto path = PLMFiles::safeChildPath(folder, location);
    status.missing = !path || !PLMFiles::exists(*path);
  }
  return status;
}

}  // namespace

PLMResourceUpdater::ItemStatus PLMResourceUpdater::scriptStatus(const std::string& location) const {
  return itemStatus(location, PLMFileManager::sharedScriptsDirectoryURL(), scriptInFlight_.contains(location),
                    scriptErrors_, [this](const std::string& key) { return lastUpdatedDateForScriptResource(key); });
}

PLMResourceUpdater::ItemStatus PLMResourceUpdater::dataStatus(const std::string& location) const {
  return itemStatus(location, PLMFileManager::sharedDataDirectoryURL(), dataInFlight_.contains(location), dataErrors_,
                    [this](const std::string& key) { return lastUpdatedDateForDataResource(key); });
}

// ---- scripts and data

void PLMResourceUpdater::updateScriptResources(const std::vector<std::string>& strings, int64_t type, bool onlyLocal) {
  updateItems(true, strings, type, onlyLocal);
}

void PLMResourceUpdater::updateDataResources(const std::vector<std::string>& strings, bool onlyLocal) {
  updateItems(false, strings, 0, onlyLocal);
}

void PLMResourceUpdater::updateScriptResource(const std::string& string, int64_t type, ItemDone done) {
  updateItems(true, {string}, type, false, done);
}

void PLMResourceUpdater::updateDataResource(const std::string& string, ItemDone done) {
  updateItems(false, {string}, 0, false, done);
}

// Scripts and bodies alike: the in-flight set, the error table and the fetch of each
// string; only the folder, the cache and what is posted differ.
void PLMResourceUpdater::updateItems(bool script, const std::vector<std::string>& strings, int64_t type, bool onlyLocal,
                                     const ItemDone& done) {
  auto& inFlight = script ? scriptInFlight_ : dataInFlight_;
  auto& errors = script ? scriptErrors_ : dataErrors_;
  const std::string folder =
      script ? PLMFileManager::sharedScriptsDirectoryURL() : PLMFileManager::sharedDataDirectoryURL();
  std::weak_ptr<PLMResourceUpdater> weak = shared_from_this();
  for (const auto& string : strings) {
    if (string.empty() || inFlight.count(string)) {
      if (done) done(std::nullopt);
      continue;
    }
    auto location = locationOf(string, folder, !script);
    if (!location) {
      errors[string] = "not a file name of the " + PLMFiles::lastPathComponent(folder) + " folder: " + string;
      configuration_.announce(PLMConfigurationEdit::RuleResourceUpdated);
      if (done) done(errors[string]);
      continue;
    }
    const bool remote = location->second;
    if (remote) {
      if (onlyLocal) {
        if (done) done(std::nullopt);
        continue;
      }
      inFlight.insert(string);
      refreshCount();
    }
    if (errors.erase(string)) refreshCount();
    // On the main queue: the bookkeeping, then `store` when the fetch succeeded.
    auto finished = [weak, script, string, remote, done](std::optional<PLMError> error, std::function<void()> store) {
      plm_async_main([weak, script, string, remote, error, store, done] {
        auto self = weak.lock();
        if (!self) return;
        auto& inFlight = script ? self->scriptInFlight_ : self->dataInFlight_;
        auto& errors = script ? self->scriptErrors_ : self->dataErrors_;
        if (remote) {
          inFlight.erase(string);
          self->refreshCount();
        } else if (error) {
          self->refreshCount();
        }
        if (error) {
          errors[string] = error->localizedDescription();
          self->configuration_.announce(PLMConfigurationEdit::RuleResourceUpdated);
          if (done) done(errors[string]);
          return;
        }
        errors.erase(string);
        store();
        if (done) done(std::nullopt);
      });
    };
    auto& configuration = configuration_.manager();
    const std::string key = keyOf(string).value_or("");
    if (script) {
      PLMLogDebug("[PLMDashboardManager] Start updating javascript from {}", string);
      configuration.downloads().downloadJSFromURL(
          location->first, [finished, key, type, access = configuration_](std::optional<PLMError> error,
                                                                          std::optional<std::string> text) {
            finished(error, [key, type, text, access] {
              if (type < kResourceParser || type > kBackendScript) return;
              bool changed = false;
              access.manager().caches().updateJSCache(text.value_or(""), key, &changed);
              if (type >= kRewriteScript) access.announce(PLMConfigurationEdit::RuleResourceUpdated);
            });
          });
    } else {
      PLMLogDebug("[PLMDashboardManager] Start updating data from {}", string);
      configuration.downloads().downloadDataFromURL(
          location->first,
          [finished, key, access = configuration_](std::optional<PLMError> error, std::optional<PLMData> data) {
            finished(error, [key, data, access] {
              bool changed = false;
              access.manager().caches().updateDataCache(data, key, &changed);
              access.announce(PLMConfigurationEdit::RuleResourceUpdated);
            });
          });
    }
  }
}

void PLMResourceUpdater::updateLocalScriptResource(const std::string& string, int64_t type,
                                                   std::function<void(bool)> completion) {
  auto location = locationOf(string, PLMFileManager::sharedScriptsDirectoryURL(), false);
  if (!location || location->second) return completion(true);
  auto* m = &configuration_.manager();
  m->downloads().downloadJSFromURL(
      location->first, [m, string, type, completion](std::optional<PLMError> error, std::optional<std::string> text) {
        plm_async_main([m, string, type, completion, error, text] {
          bool changed = false;
          if (!error && type >= kResourceParser && type <= kBackendScript)
            m->caches().updateJSCache(text.value_or(""), keyOf(string).value_or(""), &changed);
          completion(true);
        });
      });
}

void PLMResourceUpdater::updateLocalDataResource(const std::string& string, std::function<void(bool)> completion) {
  auto location = locationOf(string, PLMFileManager::sharedDataDirectoryURL(), true);
  if (!location || location->second) return completion(true);
  auto* m = &configuration_.manager();
  m->downloads().downloadDataFromURL(
      location->first, [m, string, completion](std::optional<PLMError> error, std::optional<PLMData> data) {
        plm_async_main([m, string, completion, error, data] {
          bool changed = false;
          if (!error) m->caches().updateDataCache(data, keyOf(string).value_or(""), &changed);
          completion(true);
        });
      });
}

// ---- remote lists

std::optional<std::string> PLMResourceUpdater::listKey(ListKind, const std::string& string) const {
  return keyOf(string);
}

void PLMResourceUpdater::updateRemoteServerResources(const Resources& resources, bool onlyLocal) {
  updateList(ListKind::Server, plm_shuffledArray(resources), onlyLocal);
}
void PLMResourceUpdater::updateRemoteFilterResources(const Resources& resources, bool onlyLocal) {
  updateList(ListKind::Filter, resources, onlyLocal);
}
void PLMResourceUpdater::updateRemoteRewriteResources(const Resources& resources, bool onlyLocal) {
  updateList(ListKind::Rewrite, resources, onlyLocal);
}

void PLMResourceUpdater::updateList(ListKind kind, const Resources& resources, bool onlyLocal) {
  auto& configuration = configuration_.manager();
  auto* m = &configuration;
  std::weak_ptr<PLMResourceUpdater> weak = shared_from_this();
  for (const auto& resource : resources) {
    if (!resource || !resource->URLString()) continue;
    const std::string string = *resource->URLString();
    if (remoteInFlight_.count(string)) continue;
    auto location = locationOf(string, PLMFileManager::sharedConfigurationProfilesDirectoryURL(), false);
    if (!location) {
      errorsOf(kind)[string] = "not a file name of the Profiles folder: " + string;
      configuration_.announce(PLMConfigurationEdit::SameResourceContent);
      continue;
    }
    const bool remote = location->second;
    if (remote) {
      if (onlyLocal) continue;
      remoteInFlight_.insert(string);
      refreshCount();
    }
    if (errorsOf(kind).erase(string)) refreshCount();
    if (kind == ListKind::Server) PLMLogDebug("[PLMDashboardManager] Start downloading resource from {}", string);
    const std::string tag = resource->tag().value_or("");
    const bool parser = resource->optionalParser();
    auto finish = [weak, kind, resource, remote](
                      std::optional<PLMError> error, bool empty,
                      std::function<bool(bool*, std::vector<std::string>*, std::vector<std::string>*)> store) {
      plm_async_main([weak, kind, resource, remote, error, empty, store] {
        auto self = weak.lock();
        if (!self) return;
        bool changed = false, ok = false;
        std::vector<std::string> removed, added;
        if (!error && !empty) ok = store(&changed, &removed, &added);
        self->listFetched(kind, resource, remote,
                          error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt, empty, ok,
                          changed, removed, added);
      });
    };
    const auto key = listKey(kind, string);
    switch (kind) {
      case ListKind::Server:
        configuration.downloads().downloadServerFromURL(
            location->first, string, parser, tag,
            [finish, key, m](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMServer>> servers, uint32_t) {
              finish(error, servers.empty(), [servers, key, m](bool* changed, auto* removed, auto* added) {
                return m->caches().updateRemoteServerCache(servers, key, changed, removed, added);
              });
            });
        break;
      case ListKind::Filter:
        configuration.downloads().downloadFilterFromURL(
            location->first, string, parser, tag,
            [finish, key, m](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters) {
              finish(error, filters.empty(), [filters, key, m](bool* changed, auto*, auto*) {
                return m->caches().updateRemoteFilterCache(filters, key, changed);
              });
            });
        break;
      case ListKind::Rewrite:
        configuration.downloads().downloadRewriteAndFiltersFromURL(
            location->first, string, parser, tag,
            [finish, key, m](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters,
                             std::vector<std::shared_ptr<PLMRewrite>> rewrites, std::optional<std::string> hostNames) {
              std::optional<std::vector<std::shared_ptr<PLMFilter>>> optionalFilters;
              if (!filters.empty()) optionalFilters = filters;
              finish(error, rewrites.empty(),
                     [rewrites, hostNames, optionalFilters, key, m](bool* changed, auto*, auto*) {
                       return m->caches().updateRemoteRewriteCache(rewrites, hostNames.value_or(""), optionalFilters,
                                                                   key, changed);
                     });
            });
        break;
    }
  }
}

void PLMResourceUpdater::listFetched(ListKind kind, const std::shared_ptr<const PLMRemoteResource>& resource,
                                     bool remote, std::optional<std::string> error, bool empty, bool ok, bool changed,
                                     const std::vector<std::string>& removed, const std::vector<std::string>& added) {
  const std::string string = resource->URLString().value_or("");
  if (remote) {
    remoteInFlight_.erase(string);
    refreshCount();
  } else if (error) {
    refreshCount();
  }
  if (error || empty) {
    errorsOf(kind)[string] = error ? *error : PLMLanguageManager::text("PELLUMO_0037");
    return configuration_.announce(PLMConfigurationEdit::SameResourceContent);
  }
  errorsOf(kind).erase(string);
  if (kind == ListKind::Server && (!removed.empty() || !added.empty())) {
    const std::string name = resource->tag() && !resource->tag()->empty() ? *resource->tag() : string;
    const std::string addedText = PLMLanguageManager::text("PELLUMO_0259") + ": " + plm_join(added, ", ");
    const std::string removedText = PLMLanguageManager::text("PELLUMO_0260") + ": " + plm_join(removed, ", ");
    const std::string body = removed.empty() ? addedText : added.empty() ? removedText : addedText + "\n" + removedText;
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierServerRemoteResourceDataFlow,
                                             PLMLanguageManager::text("PELLUMO_0258"), name, body);
  }
  if (ok && changed && resource->enabled()) {
    PLMLogDebug("[PLMDashboardManager] The {} list {} changed.", kindName(int(kind)), string);
    configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved, kind == ListKind::Filter);
    return;
  }
  configuration_.announce(PLMConfigurationEdit::SameResourceContent);
}

void PLMResourceUpdater::updateAllRemoteResourcesWithServerResources(const Resources& servers, const Resources& filters,
                                                                     const Resources& rewrites,
                                                                     std::function<void(bool)> completion) {
  auto& configuration = configuration_.manager();
  auto* m = &configuration;
  std::weak_ptr<PLMResourceUpdater> weak = shared_from_this();
  auto start = [&](ListKind kind, const std::shared_ptr<const PLMRemoteResource>& resource) {
    const std::string string = resource && resource->URLString() ? *resource->URLString() : "";
    if (!resource || string.empty() || !resource->enabled() || remoteInFlight_.count(string)) return completion(false);
    auto location = locationOf(string, PLMFileManager::sharedConfigurationProfilesDirectoryURL(), false);
    if (!location) return completion(false);
    remoteInFlight_.insert(string);
    refreshCount();
    errorsOf(kind).erase(string);
    if (kind == ListKind::Server) PLMLogDebug("[PLMDashboardManager] Start downloading resource from {}", string);
    const auto key = keyOf(string);
    auto finish = [weak, kind, string, completion](std::optional<PLMError> error, bool empty,
                                                   std::function<bool()> store) {
      plm_async_main([weak, kind, string, completion, error, empty, store] {
        auto self = weak.lock();
        if (!self) return;
        self->remoteInFlight_.erase(string);
        self->refreshCount();
        if (error || empty) {
          self->errorsOf(kind)[string] =
              error ? error->localizedDescription() : PLMLanguageManager::text("PELLUMO_0037");
          return completion(false);
        }
        self->errorsOf(kind).erase(string);
        completion(store());
      });
    };
    const std::string tag = resource->tag().value_or("");
    const std::string policy = resource->policyName().value_or("");
    switch (kind) {
      case ListKind::Server:
        configuration.downloads().downloadServerFromURL(
            location->first, string, resource->optionalParser(), tag,
            [finish, key, m](std::optional<PLMError> error, auto servers, uint32_t) {
              finish(error, servers.empty(), [servers, key, m] {
                bool changed = false;
                return m->caches().createRemoteServerCache(servers, key, &changed);
              });
            });
        break;
      case ListKind::Filter:
        configuration.downloads().downloadFilterFromURL(
            location->first, string, resource->optionalParser(), tag,
            [finish, key, m, policy = resource->policyName()](std::optional<PLMError> error, auto filters) {
              finish(error, filters.empty(), [filters, key, m, policy] {
                bool changed = false;
                return m->caches().createRemoteFilterCache(filters, key, &changed, policy);
              });
            });
        break;
      case ListKind::Rewrite:
        configuration.downloads().downloadRewriteAndFiltersFromURL(
            location->first, string, resource->optionalParser(), tag,
            [finish, key, m](std::optional<PLMError> error, auto filters, auto rewrites,
                             std::optional<std::string> hostNames) {
              std::optional<std::vector<std::shared_ptr<PLMFilter>>> optionalFilters;
              if (!filters.empty()) optionalFilters = filters;
              finish(error, rewrites.empty(), [rewrites, hostNames, optionalFilters, key, m] {
                bool changed = false;
                return m->caches().updateRemoteRewriteCache(rewrites, hostNames.value_or(""), optionalFilters, key,
                                                            &changed);
              });
            });
        break;
    }
  };
  for (const auto& r : plm_shuffledArray(servers)) start(ListKind::Server, r);
  for (const auto& r : filters) start(ListKind::Filter, r);
  for (const auto& r : rewrites) start(ListKind::Rewrite, r);
}

// ---- what is due

// Walks the scripts and bodies the configuration names, in the order of the periodic
// check: location checkers, the resource parser, script rewrites and bodies, tasks,
// HTTP backends, of the entries switched on; `scope` widens that to the bodies of every
// rewrite, or to every entry.
void PLMResourceUpdater::scriptItems(const std::function<void(const std::string&, int64_t)>& script,
                                     const std::function<void(const std::string&)>& data, Scope scope) {
  const bool every = scope == Scope::Every, everyBody = scope != Scope::Enabled;
  auto& configuration = configuration_.manager();
  for (const auto& checker : configuration.general().locationScriptCheckers())
    if (!checker.disabled && !checker.scriptPath.empty()) script(checker.scriptPath, kLocationChecker);
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty()) script(parser, kResourceParser);
  if (auto rewrites = configuration.rules().rewrites()) {
    for (const auto& rewrite : *rewrites) {
      if ((rewrite->enabled() || every) && isScriptAction(rewrite->action()) && rewrite->scriptLocation())
        script(*rewrite->scriptLocation(), kRewriteScript);
      if ((rewrite->enabled() || everyBody) && rewrite->action() == 14 && rewrite->bodyLocation())
        data(*rewrite->bodyLocation());
    }
  }
  if (auto tasks = configuration.entries().tasks(); tasks && taskScriptReader_) {
    for (const auto& task : *tasks)
      if (auto s = taskScriptReader_(*task); s && (s->enabled || every) && !s->scriptLocation.empty())
        script(s->scriptLocation, kTaskScript);
  }
  if (auto backends = configuration.entries().backends()) {
    for (const auto& backend : *backends)
      if ((backend->enabled() || every) && backend->scriptLocation())
        script(*backend->scriptLocation(), kBackendScript);
  }
}

void PLMResourceUpdater::rereadLocalScripts() {
  scriptItems(
      [&](const std::string& string, int64_t type) {
        if (type >= kRewriteScript) updateScriptResources({string}, type, true);
      },
      [&](const std::string& string) { updateDataResources({string}, true); }, Scope::Enabled);
}

void PLMResourceUpdater::rereadLocalResources() {
  scriptItems([&](const std::string& string, int64_t type) { updateScriptResources({string}, type, true); },
              [&](const std::string& string) { updateDataResources({string}, true); }, Scope::Enabled);
  auto& configuration = configuration_.manager();
  auto lists = [&](ListKind kind, const PLMEntryList<PLMRemoteResource>& resources) {
    if (!resources) return;
    for (const auto& resource : *resources)
      if (resource->enabled()) updateList(kind, {resource}, true);
  };
  lists(ListKind::Server, configuration.entries().remoteServers());
  lists(ListKind::Filter, configuration.entries().remoteFilters());
  lists(ListKind::Rewrite, configuration.entries().remoteRewrites());
}

void PLMResourceUpdater::prepareLocalScripts() {
  auto ignore = [](bool) {};
  scriptItems([&](const std::string& string, int64_t type) { updateLocalScriptResource(string, type, ignore); },
              [&](const std::string& string) { updateLocalDataResource(string, ignore); }, Scope::Every);
}

void PLMResourceUpdater::updateScheduledScriptsAndData() {
  const double interval = double(scriptUpdateInterval());
  const double now = clock_().secondsSinceReferenceDate;
  auto due = [&](const std::optional<PLMDate>& date) {
    return !date || now - date->secondsSinceReferenceDate > interval;
  };
  scriptItems(
      [&](const std::string& string, int64_t type) {
        if (due(lastUpdatedDateForScriptResource(keyOf(string)))) updateScriptResources({string}, type);
      },
      [&](const std::string& string) {
        if (due(lastUpdatedDateForDataResource(keyOf(string)))) updateDataResources({string});
      },
      Scope::Enabled);
}

void PLMResourceUpdater::checkAndUpdateAllRemoteResources() {
  const double interval = double(scriptUpdateInterval());
  removeDiscardedRemoteResources();
  const double now = clock_().secondsSinceReferenceDate;
  auto& configuration = configuration_.manager();
  auto overdue = [&](const std::optional<PLMDate>& date, double seconds) {
    return !date || now - date->secondsSinceReferenceDate > seconds;
  };
  auto script = [&](const std::string& string, int64_t type) {
    updateScriptResources({string}, type, !overdue(lastUpdatedDateForScriptResource(keyOf(string)), interval));
  };
  auto data = [&](const std::string& string) {
    updateDataResources({string}, !overdue(lastUpdatedDateForDataResource(keyOf(string)), interval));
  };
  // Location checkers and the parser come first, then the lists, then the other scripts.
  for (const auto& checker : configuration.general().locationScriptCheckers())
    if (!checker.disabled && !checker.scriptPath.empty()) script(checker.scriptPath, kLocationChecker);
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty()) script(parser, kResourceParser);
  auto lists = [&](ListKind kind, const PLMEntryList<PLMRemoteResource>& resources) {
    if (!resources) return;
    for (const auto& resource : *resources) {
      if (!resource->enabled() || resource->updateInterval() < 1 || !resource->URLString()) continue;
      const auto key = resource->resourceHash();
      const auto date = kind == ListKind::Server   ? lastUpdatedDateForServerRemoteResource(key)
                        : kind == ListKind::Filter ? lastUpdatedDateForFilterRemoteResource(key)
                                                   : lastUpdatedDateForRewriteRemoteResource(key);
      if (overdue(date, double(resource->updateInterval()))) {
        updateList(kind, {resource}, false);
        continue;
      }
      auto url = PLMURL::URLWithString(plm_stringToHashTag(*resource->URLString()));
      if (url && url->scheme()) continue;
      auto path =
          PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), *resource->URLString());
      auto modified = path ? PLMFileManager::getModifiedDateOfFile(*path) : std::nullopt;
      if (!modified || *modified > *date) updateList(kind, {resource}, true);
    }
  };
  lists(ListKind::Server, configuration.entries().remoteServers());
  lists(ListKind::Filter, configuration.entries().remoteFilters());
  lists(ListKind::Rewrite, configuration.entries().remoteRewrites());
  if (auto rewrites = configuration.rules().rewrites()) {
    for (const auto& rewrite : *rewrites) {
      if (!rewrite->enabled()) continue;
      if (isScriptAction(rewrite->action()) && rewrite->scriptLocation())
        script(*rewrite->scriptLocation(), kRewriteScript);
      if (rewrite->action() == 14 && rewrite->bodyLocation()) data(*rewrite->bodyLocation());
    }
  }
  if (auto tasks = configuration.entries().tasks(); tasks && taskScriptReader_)
    for (const auto& task : *tasks)
      if (auto s = taskScriptReader_(*task); s && s->enabled && !s->scriptLocation.empty())
        script(s->scriptLocation, kTaskScript);
  if (auto backends = configuration.entries().backends())
    for (const auto& backend : *backends)
      if (backend->enabled() && backend->scriptLocation()) script(*backend->scriptLocation(), kBackendScript);
}

void PLMResourceUpdater::updateAllRemoteResources() {
  if (updatingCount_ != 0) return;
  removeDiscardedRemoteResources();
  for (auto* errors : {&serverErrors_, &filterErrors_, &rewriteErrors_, &scriptErrors_, &dataErrors_}) errors->clear();
  auto& configuration = configuration_.manager();
  for (const auto& checker : configuration.general().locationScriptCheckers())
    if (!checker.disabled && !checker.scriptPath.empty()) updateScriptResources({checker.scriptPath}, kLocationChecker);
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty())
    updateScriptResources({parser}, kResourceParser);
  auto enabled = [](const PLMEntryList<PLMRemoteResource>& list) {
    Resources out;
    if (list)
      for (const auto& r : *list)
        if (r->enabled()) out.push_back(r);
    return out;
  };
  updateRemoteServerResources(enabled(configuration.entries().remoteServers()));
  updateRemoteFilterResources(enabled(configuration.entries().remoteFilters()));
  updateRemoteRewriteResources(enabled(configuration.entries().remoteRewrites()));
  scriptItems(
      [&](const std::string& string, int64_t type) {
        if (type >= kRewriteScript) updateScriptResources({string}, type);
      },
      [&](const std::string& string) { updateDataResources({string}); }, Scope::EveryBody);
}

bool PLMResourceUpdater::hasResourcesToUpdate() const {
  auto& c = configuration_.manager();
  for (auto list : {c.entries().remoteServers(), c.entries().remoteFilters(), c.entries().remoteRewrites()})
    if (list)
      for (const auto& r : *list)
        if (r->enabled()) return true;
  if (!c.general().resourceParserURLString().empty() || !c.general().locationScriptCheckers().empty()) return true;
  auto tasks = c.entries().tasks();
  return tasks && !tasks->empty();
}

void PLMResourceUpdater::removeDiscardedRemoteResources() {
  auto& configuration = configuration_.manager();
  const double now = clock_().secondsSinceReferenceDate;
  auto prune = [now](const std::string& folder, const std::set<std::string>& keep) {
    for (const auto& name : PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{})) {
      if (name.empty() || name[0] == '.' || keep.count(name)) continue;
      const std::string path = PLMFiles::joinPath(folder, name);
      if (PLMFiles::isDirectory(path)) continue;
      auto modified = PLMFiles::modificationDate(path);
      if (!modified || now - modified->secondsSinceReferenceDate > kDiscardAge) PLMFiles::removeItem(path);
    }
  };
  auto keysOf = [](const PLMEntryList<PLMRemoteResource>& list, const char* suffix = "") {
    std::set<std::string> keys;
    if (list)
      for (const auto& r : *list)
        if (auto key = r->resourceHash()) keys.insert(*key + suffix);
    return keys;
  };
  const auto remoteServers = configuration.entries().remoteServers();
  const auto remoteFilters = configuration.entries().remoteFilters();
  const auto remoteRewrites = configuration.entries().remoteRewrites();

  const auto serverKeys = keysOf(remoteServers);
  prune(PLMFileManager::remoteServerCacheDirectoryURL(), serverKeys);
  if (serverKeysInUse_) serverKeysInUse_(serverKeys);

  auto filterKeys = keysOf(remoteFilters);
  for (const char* builtIn : {"FILTER_LAN", "FILTER_REGION"})
    if (auto key = keyOf(builtIn)) filterKeys.insert(*key);
  for (const auto& key : keysOf(remoteRewrites, kRewriteSuffix)) filterKeys.insert(key);
  prune(PLMFileManager::remoteFilterCacheDirectoryURL(), filterKeys);
  prune(PLMFileManager::remoteRewriteCacheDirectoryURL(), keysOf(remoteRewrites));

  std::set<std::string> scriptKeys;
  auto keep = [&](const std::optional<std::string>& location) {
    if (location)
      if (auto key = keyOf(*location)) scriptKeys.insert(*key);
  };
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty()) keep(parser);
  if (auto rewrites = configuration.rules().rewrites())
    for (const auto& rewrite : *rewrites)
      if (isScriptAction(rewrite->action())) keep(rewrite->scriptLocation());
  if (auto tasks = configuration.entries().tasks(); tasks && taskScriptReader_)
    for (const auto& task : *tasks)
      if (auto s = taskScriptReader_(*task)) keep(s->scriptLocation);
  if (auto backends = configuration.entries().backends())
    for (const auto& backend : *backends) keep(backend->scriptLocation());
  for (const auto& checker : configuration.general().locationScriptCheckers())
    if (!checker.disabled) keep(checker.scriptPath);
  prune(PLMFileManager::scriptCacheDirectoryURL(), scriptKeys);
}
