// Entry sections: remote resources, servers, policies, tasks and HTTP backends.
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationManagerState.h"

using M = PLMConfigurationManager;
using State = M::State;

namespace plm::config {

// Collects the entries of one section through `step`; false with the first error.
template <class T, class Step>
bool collectSection(std::string_view text, uint64_t section, Step step, std::vector<std::shared_ptr<T>>& out,
                    std::optional<PLMError>& failure) {
  walkSection(text, section, [&](int64_t row, std::string_view line) {
    LineOutcome<T> outcome = step(row, line);
    if (outcome.error) {
      failure = std::move(outcome.error);
      return false;
    }
    if (outcome.entry) out.push_back(std::move(outcome.entry));
    return true;
  });
  return !failure;
}

}  // namespace plm::config

namespace {

using plm::config::freeze;

// A reader that stores its whole list, or an empty list after any error.
template <class T, class Step>
bool readList(M& manager, uint64_t section, std::optional<PLMEntryList<T>> State::*field, Step step,
              PLMError* error) {
  std::vector<std::shared_ptr<T>> entries;
  std::optional<PLMError> failure;
  auto text = plm::config::readerText(manager, error);
  if (text) plm::config::collectSection<T>(*text, section, step, entries, failure);
  bool ok = text && !failure;
  auto list = ok ? freeze(std::move(entries)) : plm::config::emptyList<T>();
  manager.state().store([&](State& s) { s.*field = list; });
  if (failure) PLMConfigurationError::fill(error, std::move(*failure));
  return ok;
}

bool readRemoteSection(M& manager, uint64_t section, std::optional<PLMEntryList<PLMRemoteResourceEntry>> State::*field,
                       PLMError* error) {
  auto parsers = M::entryParsers();
  std::unordered_set<std::string> urls;
  return readList<PLMRemoteResourceEntry>(
      manager, section, field,
      [&](int64_t row, std::string_view line) {
        return plm::config::remoteResourceLine(section, row, line, parsers, urls, {});
      },
      error);
}

}  // namespace

bool M::reloadRemoteServersWithError(PLMError* error) {
  return readRemoteSection(*this, PLMConfigurationSectionServerRemote, &State::remoteServers, error);
}
bool M::reloadRemoteFiltersWithError(PLMError* error) {
  return readRemoteSection(*this, PLMConfigurationSectionFilterRemote, &State::remoteFilters, error);
}
bool M::reloadRemoteRewritesWithError(PLMError* error) {
  return readRemoteSection(*this, PLMConfigurationSectionRewriteRemote, &State::remoteRewrites, error);
}

bool M::reloadTasksWithError(PLMError* error) {
  auto parser = entryParsers().task;
  return readList<PLMTaskEntry>(
      *this, PLMConfigurationSectionTaskLocal, &State::tasks,
      [&](int64_t row, std::string_view line) { return plm::config::deviceLimitedLine(parser, row, line); }, error);
}

bool M::reloadHTTPBackendsWithError(PLMError* error) {
  auto parser = entryParsers().backend;
  return readList<PLMHTTPBackendEntry>(
      *this, PLMConfigurationSectionHTTPBackend, &State::backends,
      [&](int64_t row, std::string_view line) { return plm::config::deviceLimitedLine(parser, row, line); }, error);
}

// ---- getters ----

namespace {
template <class T>
PLMEntryList<T> loadList(M& manager, std::optional<PLMEntryList<T>> State::*field, bool (M::*reader)(PLMError*),
                         const char* logText) {
  return plm::config::loadValue<PLMEntryList<T>>(manager, field, reader, plm::config::emptyList<T>(), logText);
}
}  // namespace

PLMEntryList<PLMRemoteResourceEntry> M::remoteServers() {
  return loadList(*this, &State::remoteServers, &M::reloadRemoteServersWithError,
                  "reload remote servers with error");
}
PLMEntryList<PLMRemoteResourceEntry> M::remoteFilters() {
  return loadList(*this, &State::remoteFilters, &M::reloadRemoteFiltersWithError,
                  "reload remote filters with error");
}
PLMEntryList<PLMRemoteResourceEntry> M::remoteRewrites() {
  return loadList(*this, &State::remoteRewrites, &M::reloadRemoteRewritesWithError,
                  "reload remote rewrite with error");
}
PLMEntryList<PLMTaskEntry> M::tasks() {
  return loadList(*this, &State::tasks, &M::reloadTasksWithError, "reload tasks with error");
}
PLMEntryList<PLMHTTPBackendEntry> M::backends() {
  return loadList(*this, &State::backends, &M::reloadHTTPBackendsWithError, "reload backends with error");
}
