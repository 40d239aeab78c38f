#include "hub/PLMResourceInput.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationGeneralSection.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "config/PLMResourceParseHelper.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMPolicyReplacement.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

struct PLMResourceInput::Fetched {
  std::optional<PLMError> error;
  std::vector<std::shared_ptr<PLMServer>> servers;
  uint32_t rejected = 0;
  std::vector<std::shared_ptr<PLMFilter>> filters;
  std::vector<std::shared_ptr<PLMRewrite>> rewrites;
  std::optional<std::string> hostNames;
};

namespace {

using Kind = PLMResourceInput::Kind;
using Outcome = PLMResourceInput::Outcome;

Outcome inputRefused(const std::string& key, const std::string& detail = "") {
  return {.title = "TITLE_ERROR",
          .message = detail.empty() ? PLMLanguageManager::text(key) : PLMLanguageManager::text(key) + "\n" + detail};
}

Outcome inputRefusedWith(const std::string& reason) {
  return {.title = "TITLE_ERROR", .message = reason};
}

// A fetch's failure named by what was fetched: a file of the Profiles folder (and the
// folder) or an address, then the reason.
Outcome inputFetchRefused(const std::string& location, const PLMError& error) {
  const std::string proper = PLMResourceInput::splitLocation(location).first;
  const auto url = PLMURL::URLWithString(proper);
  const bool local = !(url && url->scheme());
  std::vector<std::string> objects{proper};
  if (local) objects.push_back(PLMFileManager::sharedConfigurationProfilesDirectoryURL());
  objects.push_back(error.localizedDescription().empty() ? PLMLanguageManager::text("MESSAGE_UNKNOWN_ERROR_MESSAGE")
                                                         : error.localizedDescription());
  std::string words = PLMLanguageManager::text(local ? "MESSAGE_PROFILE_NOT_READ" : "MESSAGE_RESOURCE_NOT_FETCHED");
  size_t from = 0;
  for (const auto& object : objects) {
    const size_t at = words.find("%@", from);
    if (at == std::string::npos) break;
    words.replace(at, 2, object);
    from = at + object.size();
  }
  return inputRefusedWith(words);
}

bool inputIsBuiltIn(const std::string& name) {
  const std::string l = plm_asciiLowercased(name);
  return l == "proxy" || l == "direct" || l == "reject";
}

bool inputUsedByAnother(PLMConfigurationManager& m, Kind kind, const std::string& location, int64_t row) {
  if (auto list = PLMConfiguredResources::listOf(m, kind))
    for (const auto& resource : *list)
      if (resource->URLString().value_or("") == location && resource->rowInConfiguration() != row) return true;
  return false;
}

// Where a new resource is fetched from: its URL, or a file of the shared profiles folder
// named by the whole text; none for a name that would leave that folder.
std::optional<std::string> inputFetchLocation(const std::string& location) {
  const std::string proper = PLMResourceInput::splitLocation(location).first;
  auto url = PLMURL::URLWithString(proper);
  if (url && url->scheme()) return proper;
  auto path = PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), location);
  if (!path) return std::nullopt;
  return "file://" + plm_percentEncode(*path, PLMPercentSet::Query);
}

// A web address that names no host ("https://") is refused as such: fetched, it would
// fail with a network error that says nothing of the address.
std::optional<Outcome> inputHostless(const std::string& location) {
  const std::string lower = plm_asciiLowercased(location);
  size_t from = 0;
  for (const char* scheme : {"http://", "https://"})
    if (lower.rfind(scheme, 0) == 0) from = std::string_view(scheme).size();
  if (!from) return std::nullopt;
  // The authority: up to the path, query or fragment, without a user and a port.
  std::string_view authority = std::string_view(location).substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() != ':') return std::nullopt;
  return inputRefused("MESSAGE_LOCATION_NO_HOST", location);
}

// The text before an edit, put back when the reload refuses what the edit wrote.
class ResourceInputRollback {
 public:
  explicit ResourceInputRollback(PLMConfigurationManager& m) : m_(m), before_(m.defaultConfiguration()) {}
  void restore() {
    if (!before_) return;
    PLMError error;
    m_.validation().checkAndSaveAsDefaultConfiguration(*before_, &error);
    m_.reloadDefaultConfigurationWithError(&error);
  }
  // Saved again and loaded; the reload's refusal rolls the text back and is the answer.
  std::optional<std::string> resave() {
    PLMError error;
    if (m_.resaveThenReloadDefaultConfigurationWithError(&error)) return std::nullopt;
    restore();
    return error.localizedDescription().empty() ? PLMLanguageManager::text("MESSAGE_UNKNOWN_ERROR_MESSAGE")
                                                : error.localizedDescription();
  }

 private:
  PLMConfigurationManager& m_;
  std::optional<std::string> before_;
};

PLMConfigurationEdit savedEdit(bool concernsEngine) {
  return concernsEngine ? PLMConfigurationEdit::Saved : PLMConfigurationEdit::BesideEngine;
}

// The tags servers may not take: every configured server's and the built-in policies'.
// Answers the first new server whose tag is taken (or repeats an earlier new one).
std::shared_ptr<const PLMServer> inputTakenTag(PLMConfigurationManager& m,
                                               const std::vector<std::shared_ptr<PLMServer>>& added) {
  std::set<std::string> taken;
  if (auto servers = m.entries().servers())
    for (const auto& server : *servers) taken.insert(server->tag().value_or(""));
  for (const auto& server : added) {
    const std::string tag = server->tag().value_or("");
    if (inputIsBuiltIn(tag) || !taken.insert(tag).second) return server;
  }
  return nullptr;
}

std::string inputCounted(size_t count, const char* key) {
  return PLMLanguageManager::counted(count, key);
}

}  // namespace

PLMResourceInput::PLMResourceInput(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> updater)
    : configuration_(std::move(configuration)), updater_(std::move(updater)) {}

PLMConfigurationManager& PLMResourceInput::manager() const {
  return configuration_.manager();
}

std::vector<PLMResourceInput::Resource> PLMResourceInput::resources(Kind kind) const {
  std::vector<Resource> out;
  if (auto list = PLMConfiguredResources::listOf(manager(), kind))
    for (const auto& r : *list) out.push_back(PLMConfiguredResources::recordOf(*r, kind));
  return out;
}

std::vector<std::string> PLMResourceInput::policyNames() const {
  std::vector<std::string> names;
  if (auto policies = manager().entries().policies())
    for (const auto& policy : *policies) names.push_back(policy->policyName().value_or(""));
  return names;
}

std::vector<std::string> PLMResourceInput::profileFiles() {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  std::vector<std::string> names = PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = PLMFiles::joinPath(folder, name);
    if (PLMFiles::isRegularFile(path) && PLMURL::URLWithString(name)) out.push_back(path);
  }
  return out;
}

std::string PLMResourceInput::resourceParserURLString() const {
  return manager().general().resourceParserURLString();
}

std::string PLMResourceInput::trimmedLocation(const std::string& text) {
  return std::string(plm_trimSpacesAndTabs(text));
}

std::pair<std::string, std::string> PLMResourceInput::splitLocation(const std::string& text) {
  const size_t mark = text.find('#');
  if (mark == std::string::npos) return {text, ""};
  return {text.substr(0, mark), text.substr(mark + 1)};
}

PLMResourceInput::Outcome PLMResourceInput::editing(const Resource& original, const Input& input) {
  PLMResourceUpdater* updater = updater_.get();
  PLMConfigurationManager& m = manager();
  const std::string location = std::string(plm_trimSpacesAndTabs(input.location));
  if (location.empty()) return inputRefused("PELLUMO_0037");
  auto edited = PLMConfiguredResources::find(m, original);
  if (!edited) return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  if (inputUsedByAnother(m, original.kind, location, original.row)) return inputRefused("PELLUMO_0178");
  if (location.find(' ') != std::string::npos) return inputRefused("PELLUMO_0037");
  if (auto refused = inputHostless(location)) return *refused;

  bool structural = location != edited->URLString().value_or("");
  if (!structural && original.kind == Kind::Filter) {
    std::string previous = edited->policyName().value_or("");
    if (inputIsBuiltIn(previous)) {
      for (char& c : previous) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    structural =
        previous.empty() ? input.forcedPolicy.has_value() : (!input.forcedPolicy || *input.forcedPolicy != previous);
  }
  structural =
      structural || input.optionalParser != edited->optionalParser() || input.inserted != edited->isInsertedResource();
  const std::string tag = std::string(plm_trimSpacesAndTabs(input.tag));
  const bool tagChanged = !tag.empty() && tag != plm_trimSpacesAndTabs(edited->tag().value_or(""));
  const bool intervalChanged = input.updateInterval != edited->updateInterval();
  if (!structural && !tagChanged && !intervalChanged) return {.close = true};

  std::shared_ptr<PLMRemoteResource> replacement;
  if (structural && original.kind == Kind::Filter) {
    replacement = PLMRemoteResource::initWithURLString(location, edited->tag(), input.forcedPolicy, edited->enabled(),
                                                       input.optionalParser, edited->updateInterval());
    replacement->setPolicyImagePath(edited->policyImagePath());
    replacement->setRequireDevices(edited->requireDevices());
  } else {
    replacement = std::make_shared<PLMRemoteResource>(*edited);
    if (structural) {
      replacement->setURLString(location);
      replacement->setOptionalParser(input.optionalParser);
    }
  }
  if (structural) replacement->setInsertedResource(input.inserted);
  if (tagChanged) replacement->setTag(tag);
  replacement->setUpdateInterval(input.updateInterval);

  ResourceInputRollback rollback(m);
  if (!m.editor().updateDefaultConfigurationByReplacingOriginalRemoteResource(edited, replacement))
    return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  if (auto reason = rollback.resave()) return inputRefusedWith(*reason);
  if (structural) {
    configuration_.announce(savedEdit(edited->enabled()));
    if (original.kind == Kind::Server && updater) updater->updateRemoteServerResources({replacement});
  } else {
    configuration_.announce(
        savedEdit(tagChanged && original.kind == Kind::Server && edited->enabled() && edited->policyType() != 0));
  }
  return {.close = true, .written = true, .structural = structural};
}

std::optional<PLMResourceInput::Outcome> PLMResourceInput::checkNew(const Input& input) const {
  const std::string location = std::string(plm_trimSpacesAndTabs(input.location));
  if (location.empty()) return inputRefused("PELLUMO_0037");
  if (!input.localFilters && inputUsedByAnother(manager(), input.kind, location, -1))
    return inputRefused("PELLUMO_0178");
  if (location.find(' ') != std::string::npos || !inputFetchLocation(location)) return inputRefused("PELLUMO_0037");
  return inputHostless(location);
}

void PLMResourceInput::fetch(const Input& input, FetchCompletion completion) const {
  const std::string location = std::string(plm_trimSpacesAndTabs(input.location));
  auto fetched = std::make_shared<Fetched>();
  auto done = [fetched, completion = std::move(completion)] {
    plm_async_main([fetched, completion] { completion(fetched); });
  };
  auto url = inputFetchLocation(location);
  if (!url) {
    fetched->error = PLMError("PLMConfigurationErrorDomain", 0, PLMLanguageManager::text("PELLUMO_0037"));
    done();
    return;
  }
  auto& downloads = manager().downloads();
  switch (input.kind) {
    case Kind::Server:
      downloads.downloadServerFromURL(
          *url, location, input.optionalParser, input.tag,
          [fetched, done](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMServer>> servers,
                          uint32_t rejected) {
            fetched->error = std::move(error);
            fetched->servers = std::move(servers);
            fetched->rejected = rejected;
            done();
          });
      return;
    case Kind::Filter:
      downloads.downloadFilterFromURL(
          *url, location, input.optionalParser, input.tag,
          [fetched, done](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters) {
            fetched->error = std::move(error);
            fetched->filters = std::move(filters);
            done();
          });
      return;
    case Kind::Rewrite:
      downloads.downloadRewriteAndFiltersFromURL(
          *url, location, input.optionalParser, input.tag,
          [fetched, done](std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters,
                          std::vector<std::shared_ptr<PLMRewrite>> rewrites, std::optional<std::string> hostNames) {
            fetched->error = std::move(error);
            fetched->filters = std::move(filters);
            fetched->rewrites = std::move(rewrites);
            fetched->hostNames = std::move(hostNames);
            done();
          });
      return;
  }
}

PLMResourceInput::Outcome PLMResourceInput::adding(const Input& input, const Fetched& fetched) {
  PLMConfigurationManager& m = manager();
  const std::string location = std::string(plm_trimSpacesAndTabs(input.location));
  if (fetched.error) return inputFetchRefused(location, *fetched.error);
  const bool empty = input.kind == Kind::Server   ? fetched.servers.empty()
                     : input.kind == Kind::Filter ? fetched.filters.empty()
                                                  : fetched.rewrites.empty();
  if (empty)
    return inputRefused(input.kind == Kind::Server   ? "PELLUMO_0044"
                        : input.kind == Kind::Filter ? "PELLUMO_0045"
                                                     : "PELLUMO_0196");
  // The list may have changed while the fetch ran.
  if (inputUsedByAnother(m, input.kind, location, -1)) return inputRefused("PELLUMO_0178");
  if (input.kind == Kind::Server)
    if (auto taken = inputTakenTag(m, fetched.servers))
      return inputRefused("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE", taken->serverConfigurationString());

  // Built-in policies are written in lower case, others as configured.
  std::optional<std::string> forced;
  if (input.kind == Kind::Filter && input.forcedPolicy && !input.forcedPolicy->empty())
    forced = plm_normalizedPolicyName(*input.forcedPolicy);

  ResourceInputRollback rollback(m);
  const auto hash = PLMRemoteResource::MD5FromString(location);
  auto& caches = m.caches();
  bool changed = false, cached = false;
  std::string message;
  switch (input.kind) {
    case Kind::Server:
      cached = caches.createRemoteServerCache(fetched.servers, hash, &changed);
      message = inputCounted(fetched.servers.size(), "PELLUMO_0211");
      if (fetched.rejected > 0) message += "\n" + inputCounted(fetched.rejected, "PELLUMO_0198");
      break;
    case Kind::Filter:
      cached = caches.createRemoteFilterCache(fetched.filters, hash, &changed, forced);
      message = inputCounted(fetched.filters.size(), "PELLUMO_0212");
      break;
    case Kind::Rewrite: {
      cached = caches.updateRemoteRewriteCache(fetched.rewrites, fetched.hostNames.value_or(""), fetched.filters, hash,
                                               &changed);
      size_t names = 0;
      if (fetched.hostNames && !fetched.hostNames->empty()) {
        names = 1;
        for (char c : *fetched.hostNames) names += c == ',';
      }
      message = inputCounted(fetched.rewrites.size(), "PELLUMO_0210") + "\n" + inputCounted(names, "PELLUMO_0209");
      if (!fetched.filters.empty()) message += "\n" + inputCounted(fetched.filters.size(), "PELLUMO_0212");
      break;
    }
  }
  // The line only follows a written cache: a resource without one would load no entries.
  if (!cached) {
    rollback.restore();
    return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  }
  auto& editor = m.editor();
  const bool added =
      input.kind == Kind::Server   ? editor.addRemoteResourceServerURL(location, input.tag, input.updateInterval,
                                                                       input.optionalParser, input.inserted)
      : input.kind == Kind::Filter ? editor.addRemoteResourceFilterURL(location, input.tag, input.updateInterval,
                                                                       forced, input.optionalParser, input.inserted)
                                   : editor.addRemoteResourceRewriteURL(location, input.tag, input.updateInterval,
                                                                        input.optionalParser, input.inserted);
  if (!added) {
    rollback.restore();
    return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  }
  if (auto reason = rollback.resave()) return inputRefusedWith(*reason);
  // The editor answers YES without writing when the kind's section is missing.
  if (!inputUsedByAnother(m, input.kind, location, -1)) {
    rollback.restore();
    return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  }
  configuration_.announce(PLMConfigurationEdit::Saved);
  return {.title = "TITLE_SUCCESS", .message = message, .close = true, .written = true};
}

std::shared_ptr<PLMPolicyReplacement> PLMResourceInput::replacementOf(
    const std::vector<std::string>& filterLines) const {
  return std::make_shared<PLMPolicyReplacement>(configuration_, filterLines);
}

PLMResourceInput::LocalFilters PLMResourceInput::localFiltersFetched(const Input& input, const Fetched& fetched) const {
  if (fetched.error)
    return {.refusal = inputFetchRefused(std::string(plm_trimSpacesAndTabs(input.location)), *fetched.error)};
  if (fetched.filters.empty()) return {.refusal = inputRefused("PELLUMO_0045")};
  std::optional<std::string> forced;
  if (input.forcedPolicy && !input.forcedPolicy->empty()) forced = plm_normalizedPolicyName(*input.forcedPolicy);
  std::vector<std::string> lines;
  for (const auto& filter : fetched.filters) {
    PLMFilter line = *filter;
    if (forced) line.setPolicy(*forced);
    lines.push_back(line.filterConfigurationString());
  }
  auto replacement = replacementOf(lines);
  // Nothing to map them onto: written as they are, the configuration would refuse them.
  if (!replacement->unknownPolicies().empty() && !replacement->needed()) {
    std::string names;
    for (const auto& name : replacement->unknownPolicies()) names += (names.empty() ? "" : ", ") + name;
    return {.refusal = inputRefused("ERROR_CONFIGURATION_UNKNOWN_POLICY", names)};
  }
  return {.replacement = std::move(replacement)};
}

PLMResourceInput::Outcome PLMResourceInput::replacing(const PLMPolicyReplacement& filters,
                                                      PLMPolicySelections& selections) {
  const auto written = filters.apply({}, selections);
  if (!written) return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  return {.title = "TITLE_SUCCESS", .message = inputCounted(*written, "PELLUMO_0046"), .close = true, .written = true};
}

std::vector<std::string> PLMResourceInput::linksInText(const std::string& text) {
  std::vector<std::string> links;
  auto splitAt = [&](const std::string& separator, bool trim, const std::string& prefix) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t next = text.find(separator, start);
      if (next == std::string::npos) next = text.size();
      std::string part = text.substr(start, next - start);
      if (trim) part = std::string(plm_trimSpacesAndTabs(part));
      if (!part.empty()) links.push_back(prefix + part);
      start = next + separator.size();
    }
  };
  if (text.starts_with("ss://")) {
    splitAt("ss://", true, "ss://");
  } else if (text.starts_with("ssr://")) {
    for (const char* separator : {"%20", "%7C", "|"})
      if (text.find(separator) != std::string::npos) {
        splitAt(separator, false, "");
        return links;
      }
    std::string part;
    for (char c : text + " ") {
      if (c == ' ' || c == '\n' || c == '\r') {
        if (!part.empty()) links.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
  }
  return links;
}

PLMResourceInput::Outcome PLMResourceInput::addingLinks(const std::string& entered) {
  const auto links = linksInText(std::string(plm_trimSpacesAndTabs(entered)));
  if (links.empty()) return inputRefused("PELLUMO_0037");
  std::vector<std::shared_ptr<PLMServer>> servers;
  for (const auto& link : links) {
    auto server = PLMServer::serverWithGeneralURL(link);
    if (!server && PLMServer::unknownCipherOfLink(link)) {
      std::string why = PLMLanguageManager::text("MESSAGE_LINK_UNKNOWN_CIPHER");
      why.replace(why.find("%@"), 2, *PLMServer::unknownCipherOfLink(link));
      return links.size() == 1 ? inputRefusedWith(why) : inputRefusedWith(why + "\n" + link);
    }
    if (!server) return links.size() == 1 ? inputRefused("PELLUMO_0037") : inputRefused("PELLUMO_0037", link);
    servers.push_back(std::move(server));
  }
  return addingServers(servers);
}

Outcome PLMResourceInput::addingServers(const std::vector<std::shared_ptr<PLMServer>>& servers) {
  PLMConfigurationManager& m = manager();
  if (auto taken = inputTakenTag(m, servers))
    return inputRefused("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE", taken->serverConfigurationString());
  ResourceInputRollback rollback(m);
  if (!m.editor().updateDefaultConfigurationByPrependingServers({servers.begin(), servers.end()}))
    return inputRefused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  if (auto reason = rollback.resave()) return inputRefusedWith(*reason);
  configuration_.announce(PLMConfigurationEdit::Saved);
  std::string message;
  for (const auto& server : servers) message += server->serverConfigurationString() + (servers.size() > 1 ? "\n" : "");
  return {.title = "TITLE_SUCCESS", .message = message, .close = true, .written = true};
}

PLMResourceInput::Outcome PLMResourceInput::edit(const Resource& original, const Input& input) {
  return announced(editing(original, input), input.kind);
}

PLMResourceInput::Outcome PLMResourceInput::addFetched(const Input& input, const Fetched& fetched) {
  return announced(adding(input, fetched), input.kind);
}

PLMResourceInput::Outcome PLMResourceInput::replaceLocalFilters(const PLMPolicyReplacement& filters,
                                                                PLMPolicySelections& selections) {
  return announced(replacing(filters, selections), Kind::Filter);
}

PLMResourceInput::Outcome PLMResourceInput::addServerLinks(const std::string& text) {
  return announced(addingLinks(text), Kind::Server);
}

std::string PLMResourceInput::usableResourceParser() const {
  std::string parser = manager().general().resourceParserURLString();
  return !parser.empty() && PLMResourceParseHelper::parserExisted(parser) ? parser : "";
}

bool PLMResourceInput::parsesServerText(const std::string& text) const {
  const std::string entered(plm_trimSpacesAndTabs(text));
  return !entered.empty() && linksInText(entered).empty() && !usableResourceParser().empty();
}

void PLMResourceInput::addParsedServers(const std::string& text, std::function<void(Outcome)> done) {
  const std::string entered(plm_trimSpacesAndTabs(text));
  PLMResourceParseRequest request{.resource = entered, .typeName = "uri", .parserLocation = usableResourceParser()};
  PLMResourceParseHelper::parseResource(
      std::move(request), [self = weak_from_this(), done = std::move(done)](PLMResourceParseResult result) {
        plm_async_main([self, done, result = std::move(result)] {
          auto input = self.lock();
          if (!input) return;
          std::vector<std::shared_ptr<PLMServer>> servers;
          if (result.success)
            for (const auto& line : plm_split(result.text, "\n"))
              if (auto server = PLMServer::serverWithConfigurationString(plm_trimBlanks(line), 0))
                servers.push_back(std::move(server));
          done(input->announced(servers.empty() ? inputRefused("PELLUMO_0505") : input->addingServers(servers),
                                Kind::Server));
        });
      });
}

PLMResourceInput::Outcome PLMResourceInput::announced(Outcome outcome, Kind kind) {
  if (outcome.written) written.emit(kind);
  return outcome;
}
