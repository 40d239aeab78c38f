#include "hub/PLMFailedUpdates.h"

#include "config/PLMConfigurationManager.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "hub/PLMResourceUpdater.h"

namespace {
using Target = PLMFailedUpdate::Target;
using Errors = PLMResourceUpdater::Errors;

PLMFailedUpdate at(Target target, int64_t type, int64_t row) {
  return {.target = target, .type = type, .row = row};
}

bool named(const Errors& errors, const std::optional<std::string>& key) {
  return key && errors.count(*key) != 0;
}

// The count set again (same value) redraws the button.
void repost(PLMResourceUpdater& updater) {
  updater.setUpdatingCount(updater.updatingCount());
}

// The remote lists of one kind: the first list whose failure is kept, else the table
// of that kind is emptied.
PLMFailedUpdate remoteList(PLMResourceUpdater& updater, Errors& errors,
                           const PLMEntryList<PLMRemoteResource>& resources, int64_t type) {
  if (resources)
    for (size_t i = 0; i < resources->size(); i++)
      if (named(errors, (*resources)[i]->URLString())) return at(Target::RemoteResources, type, int64_t(i));
  errors.clear();
  repost(updater);
  return {};
}

template <class Entry, class Location>
std::optional<int64_t> firstNamed(const PLMEntryList<Entry>& list, const Errors& errors, Location location) {
  if (list)
    for (size_t i = 0; i < list->size(); i++)
      if (named(errors, location(*(*list)[i]))) return int64_t(i);
  return std::nullopt;
}
}  // namespace

PLMFailedUpdate PLMFailedUpdates::next() {
  PLMResourceUpdater& updater = *updater_;
  if (updater.updatingCount() != 0) return {};
  auto& configuration = updater.configuration().manager();
  auto& servers = updater.serverResourceErrorMutableDictionary();
  auto& filters = updater.filterResourceErrorMutableDictionary();
  auto& rewrites = updater.rewriteResourceErrorMutableDictionary();
  auto& scripts = updater.scriptResourceErrorMutableDictionary();
  auto& data = updater.dataResourceErrorMutableDictionary();
  if (!servers.empty()) return remoteList(updater, servers, configuration.entries().remoteServers(), 0);
  if (!filters.empty()) return remoteList(updater, filters, configuration.entries().remoteFilters(), 1);
  if (!rewrites.empty()) return remoteList(updater, rewrites, configuration.entries().remoteRewrites(), 2);

  const auto rewriteList = configuration.rules().rewrites();
  if (!data.empty()) {
    if (auto row = firstNamed(rewriteList, data, [](const PLMRewrite& r) { return r.bodyLocation(); }))
      return at(Target::RewriteSearch, 0, *row);
    data.clear();
    repost(updater);
    if (scripts.empty()) return {};
  } else if (scripts.empty()) {
    repost(updater);
    return {};
  }

  if (const auto& reader = updater.taskScriptReader()) {
    auto location = [&reader](const PLMTaskEntry& task) -> std::optional<std::string> {
      auto script = reader(task);
      if (!script || script->scriptLocation.empty()) return std::nullopt;
      return script->scriptLocation;
    };
    if (auto row = firstNamed(configuration.entries().tasks(), scripts, location)) return at(Target::TaskList, 0, *row);
  }
  if (auto row = firstNamed(configuration.entries().backends(), scripts,
                            [](const PLMHTTPBackend& b) { return b.scriptLocation(); }))
    return at(Target::BackendList, 0, *row);
  if (auto row = firstNamed(rewriteList, scripts, [](const PLMRewrite& r) { return r.scriptLocation(); }))
    return at(Target::RewriteSearch, 0, *row);

  // The resource parser and the location checker have no list of their own.
  PLMFailedUpdate alert{.target = Target::ScriptRetry};
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty() && scripts.count(parser)) {
    alert.message += "resource_parser_url\n";
    alert.retries.emplace_back(parser, PLMResourceUpdater::kResourceParser);
  }
  const auto checkers = configuration.general().locationScriptCheckers();
  if (!checkers.empty() && !checkers.front().disabled && !checkers.front().scriptPath.empty() &&
      scripts.count(checkers.front().scriptPath)) {
    alert.message += "geo_location_checker\n";
    alert.retries.emplace_back(checkers.front().scriptPath, PLMResourceUpdater::kLocationChecker);
  }
  if (alert.retries.empty()) {
    scripts.clear();
    repost(updater);
    return {};
  }
  for (const auto& [key, value] : scripts) alert.message += key + ", " + value + "\n";
  return alert;
}

void PLMFailedUpdates::retry(const PLMFailedUpdate& failure) {
  for (const auto& [string, type] : failure.retries) updater_->updateScriptResources({string}, type);
}
