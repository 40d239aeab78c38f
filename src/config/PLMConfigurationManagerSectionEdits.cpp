// Edits of whole sections, of the remote-resource sections, of the [mitm] key lines
// and of snippet files; the exported copy, the outbound mode, the local inspection
// host names and the in-memory setters.
#include <unordered_set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEdit.h"
#include "config/PLMConfigurationManagerState.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"

using M = PLMConfigurationManager;
using plm::config::entryLine;
using plm::config::lineOf;
using plm::config::PLMConfigurationEdit;

namespace {

// Each entry's line and `separator`, then `tail`; entries whose line is empty are left out.
template <class T>
std::string bodyOf(const std::vector<std::shared_ptr<const T>>& entries, const char* separator, const char* tail) {
  std::string body;
  for (const auto& entry : entries) {
    if (!entry) continue;
    std::string line = lineOf(*entry);
    if (line.empty()) continue;
    body += line + separator;
  }
  return body + tail;
}

bool replaceBody(PLMConfigurationEdit& edit, uint64_t section, const std::string& body) {
  return edit.replace(M::rangeForSection(section, edit.text()), body);
}

bool replaceSection(M& manager, uint64_t section, const std::string& body) {
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && replaceBody(*edit, section, body) && edit->save(manager);
}

// The [mitm] "hostname" line becomes `line`, or `line` starts the [mitm] body.
bool setHostNameLine(PLMConfigurationEdit& edit, const std::string& line) {
  PLMTextRange existing = M::rangeForMitMHostNameInConfiguration(edit.text());
  if (existing.found()) return edit.replace(existing, line);
  PLMTextRange body = M::rangeForSection(PLMConfigurationSectionMitM, edit.text());
  return body.found() && edit.insert(body.location, line);
}

// A value written into a settings line must stay on that line.
bool isLineValue(std::string_view value) {
  return !plm_containsControlCharacter(value);
}

}  // namespace

// ---- whole sections ----

bool M::updateDefaultConfigurationByReplacingServers(const std::vector<std::shared_ptr<const PLMServer>>& servers) {
  if (servers.empty()) return false;
  std::vector<std::shared_ptr<const PLMServer>> kept;
  for (const auto& server : servers)
    if (server && !plm_isBuiltInPolicyName(server->tag().value_or(""))) kept.push_back(server);
  return replaceSection(*this, PLMConfigurationSectionServerLocal, bodyOf(kept, "\n\n", ""));
}

bool M::updateDefaultConfigurationByReplacingFilters(const std::vector<std::shared_ptr<const PLMFilter>>& filters) {
  if (filters.empty()) return false;
  return replaceSection(*this, PLMConfigurationSectionFilterLocal, bodyOf(filters, "\n", "\n"));
}

bool M::updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites) {
  return replaceSection(*this, PLMConfigurationSectionRewriteLocal, bodyOf(rewrites, "\n", "\n"));
}

bool M::updateDefaultConfigurationByReplacingTasks(const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks) {
  return replaceSection(*this, PLMConfigurationSectionTaskLocal, bodyOf(tasks, "\n", "\n"));
}

bool M::updateDefaultConfigurationByReplacingBackends(
    const std::vector<std::shared_ptr<const PLMHTTPBackend>>& backends) {
  return replaceSection(*this, PLMConfigurationSectionHTTPBackend, bodyOf(backends, "\n", "\n"));
}

bool M::updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites,
                                                      const std::string& hostNames) {
  if (!isLineValue(hostNames)) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit || !replaceBody(*edit, PLMConfigurationSectionRewriteLocal, bodyOf(rewrites, "\n", "\n"))) return false;
  if (!hostNames.empty() && !setHostNameLine(*edit, "hostname = " + hostNames + "\n")) return false;
  return edit->save(*this);
}

bool M::updateDefaultConfigurationByResetRewrites() {
  return replaceSection(*this, PLMConfigurationSectionRewriteLocal, "\n");
}

bool M::updateDefaultConfigurationByResetRewritesAndHostName() {
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit || !replaceBody(*edit, PLMConfigurationSectionRewriteLocal, "\n")) return false;
  PLMTextRange existing = rangeForMitMHostNameInConfiguration(edit->text());
  if (existing.found()) edit->replace(existing, "hostname = \n");
  return edit->save(*this);
}

bool M::updateDefaultConfigurationByResetFilters() {
  auto sample = sampleConfiguration();
  if (!sample) return false;
  std::vector<std::shared_ptr<const PLMFilter>> filters;
  plm::config::walkSection(*sample, PLMConfigurationSectionFilterLocal, [&](int64_t row, std::string_view line) {
    // The first line that is no filter ends the list.
    auto filter = PLMFilter::filterWithConfigurationString(line, int32_t(row));
    if (!filter) return false;
    filters.push_back(std::move(filter));
    return true;
  });
  return updateDefaultConfigurationByReplacingFilters(filters);
}

// ---- remote-resource sections ----

namespace {

constexpr uint64_t kResourceSections[] = {PLMConfigurationSectionServerRemote, PLMConfigurationSectionFilterRemote,
                                          PLMConfigurationSectionRewriteRemote};

PLMEntryList<PLMRemoteResource> currentResources(M& manager, size_t kind) {
  switch (kind) {
    case 0:
      return manager.remoteServers();
    case 1:
      return manager.remoteFilters();
    default:
      return manager.remoteRewrites();
  }
}

void removeCaches(M& manager, size_t kind) {
  switch (kind) {
    case 0:
      manager.caches().removeAllServerRemoteResourceCache();
      break;
    case 1:
      manager.caches().removeAllFilterRemoteResourceCache();
      break;
    default:
      manager.caches().removeAllRewriteRemoteResourceCache();
      break;
  }
}

}  // namespace

bool M::updateDefaultConfigurationByReplacingServerRemoteResources(const ResourceArray& servers,
                                                                   const ResourceArray& filters,
                                                                   const ResourceArray& rewrites) {
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  const ResourceArray* arrays[] = {&servers, &filters, &rewrites};
  for (size_t i = 0; i < 3; i++) {
    if (arrays[i]->empty()) continue;
    removeCaches(*this, i);
    replaceBody(*edit, kResourceSections[i], bodyOf(*arrays[i], "\n", "\n"));
  }
  return edit->save(*this);
}

bool M::updateDefaultConfigurationByInsertingServerRemoteResources(const ResourceArray& servers,
                                                                   const ResourceArray& filters,
                                                                   const ResourceArray& rewrites) {
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  const ResourceArray* arrays[] = {&servers, &filters, &rewrites};
  for (size_t i = 0; i < 3; i++) {
    if (arrays[i]->empty()) continue;
    std::unordered_set<std::string> known;
    auto current = currentResources(*this, i);
    for (const auto& existing : *current) known.insert(existing->URLString().value_or(""));
    ResourceArray added;
    for (const auto& resource : *arrays[i])
      if (resource && !known.count(resource->URLString().value_or(""))) added.push_back(resource);
    if (!added.empty()) edit->insertAfterHeader(kResourceSections[i], bodyOf(added, "\n", ""));
  }
  return edit->save(*this);
}

// ---- [mitm] ----

bool M::updateDefaultConfigurationBySettingMitMPassphrase(const std::string& passphrase, const std::string& p12) {
  if (!isLineValue(passphrase) || !isLineValue(p12)) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  const std::string passphraseLine = "passphrase = " + passphrase + "\n";
  const std::string p12Line = "p12 = " + p12 + "\n";
  PLMTextRange body = rangeForSection(PLMConfigurationSectionMitM, edit->text());
  if (!body.found()) return false;
  PLMTextRange passphraseRange = rangeForMitMPassphraseInConfiguration(edit->text());
  PLMTextRange p12Range = rangeForMitMP12InConfiguration(edit->text());
  if (!passphraseRange.found() && !p12Range.found()) {
    edit->insert(body.location, passphraseLine + p12Line);
  } else if (!p12Range.found()) {
    // The body starts before the key line: change the later place first.
    edit->replace(passphraseRange, passphraseLine);
    edit->insert(body.location, p12Line);
  } else if (!passphraseRange.found()) {
    edit->replace(p12Range, p12Line);
    edit->insert(body.location, passphraseLine);
  } else if (passphraseRange.location > p12Range.location) {
    edit->replace(passphraseRange, passphraseLine);
    edit->replace(p12Range, p12Line);
  } else {
    edit->replace(p12Range, p12Line);
    edit->replace(passphraseRange, passphraseLine);
  }
  return edit->save(*this);
}

bool M::updateDefaultConfigurationByAddingHostname(const std::string& hostname) {
  if (!isLineValue(hostname)) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  if (!hostname.empty()) {
    PLMTextRange line = rangeForMitMHostNameInConfiguration(edit->text());
    if (line.found()) {
      auto text = edit->substring(line);
      size_t equals = text ? text->find('=') : std::string::npos;
      if (equals == std::string::npos) return false;
      // "=" is one UTF-16 unit, and everything before it in the line is counted too.
      int64_t at = line.location + PLMConfigurationText::utf16Length(std::string_view(*text).substr(0, equals + 1));
      edit->insert(at, " " + hostname + ",");
    } else if (!setHostNameLine(*edit, "hostname = " + hostname + "\n")) {
      return false;
    }
  }
  return edit->save(*this);
}

bool M::updateDefaultConfigurationByReplacingHostnames(const std::optional<std::string>& hostNames) {
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  if (hostNames) {
    if (!isLineValue(*hostNames) || !setHostNameLine(*edit, "hostname = " + *hostNames + "\n")) return false;
  }
  return edit->save(*this);
}

std::vector<std::string> M::localHostnames() {
  std::vector<std::string> names;
  auto text = defaultConfiguration();
  if (!text) return names;
  auto search = plm::config::findKeyLine(*text, PLMConfigurationSectionMitM, "hostname");
  if (!search.keyLine) return names;
  for (const auto& piece : plm_split(search.keyLine->value, ",")) {
    std::string name(PLMConfigurationText::trim(piece));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// ---- snippet files ----

namespace {

bool prependToSnippet(const std::string& line, const std::string& snippetName) {
  if (line.empty() || !PLMFiles::isSafeFileName(snippetName)) return false;
  std::string directory = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  if (directory.empty()) return false;
  std::string path = PLMFiles::joinPath(directory, snippetName);
  auto bytes = PLMFiles::readFile(path);
  if (!bytes) return false;
  std::string content(bytes->begin(), bytes->end());
  if (!plm_isValidUTF8(content)) return false;
  std::string updated = line + "\n" + content;
  PLMError error;
  if (!PLMFiles::writeFileAtomically(path, updated, 0644, &error)) {
    PLMLogWarning("[PLMConfigurationManager] Cannot write the snippet {}: {}", snippetName, error.message);
    return false;
  }
  return true;
}

}  // namespace

bool M::updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter,
                                                     const std::string& snippetName) {
  return filter && prependToSnippet(lineOf(*filter), snippetName);
}

bool M::updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite,
                                                      const std::string& snippetName) {
  return rewrite && prependToSnippet(lineOf(*rewrite), snippetName);
}

// ---- other operations ----

std::optional<std::string> M::creatExportedDefaultConfigurationURLWithError(PLMError* error) {
  auto d = plm_localDate(PLMDate::now());
  char name[64];
  std::snprintf(name, sizeof name, "pellumo_%04ld%02ld%02ld%02ld%02ld%02ld.conf", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  std::string target = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
  PLMError failure;
  auto source = URLOfDefaultConfiguration();
  auto bytes = source ? PLMFiles::readFile(*source, &failure) : std::nullopt;
  if (!source) failure = PLMError(kPLMPOSIXErrorDomain, 2, "The configuration file has no location.");
  if (!bytes || !PLMFiles::writeFileAtomically(target, *bytes, 0600, &failure)) {
    PLMLogWarning("[PLMConfigurationManager] Create exported configuration file failed with error {}", failure.message);
    if (error) *error = failure;
    return std::nullopt;
  }
  return target;
}

uint64_t M::outboundMode() {
  auto defaults = PLMUserDefaults::group();
  if (!defaults->hasValueForKey(kPLMOutboundMode)) {
    defaults->setInteger(kPLMOutboundMode, 1);
    return 1;
  }
  return defaults->objectForKey(kPLMOutboundMode).unsignedValue();
}

void M::setOutboundMode(uint64_t mode) {
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, int64_t(mode));
}

bool M::purgeAllServers() {
  state().store([](State& s) { s.servers = plm::config::emptyList<PLMServer>(); });
  return true;
}

void M::setTCPExperimentalOptions(bool v) {
  state().store([v](State& s) { s.TCPExperimentalOptions = v; });
}
void M::setSkipEvaluatingCertificate(bool v) {
  state().store([v](State& s) { s.skipEvaluatingCertificate = v; });
}
void M::setForceSNIDomainName(bool v) {
  state().store([v](State& s) { s.forceSNIDomainName = v; });
}
void M::setEmptySNIEnabled(bool v) {
  state().store([v](State& s) { s.emptySNIEnabled = v; });
}
void M::setSystemDNSEnabled(bool v) {
  state().store([v](State& s) { s.systemDNSEnabled = v; });
}
void M::setIPv6Enabled(bool v) {
  state().store([v](State& s) { s.IPv6Enabled = v; });
}
void M::setDoH3Enabled(bool v) {
  state().store([v](State& s) { s.DoH3Enabled = v; });
}
void M::setDnsDomainRejectBehavior(uint64_t v) {
  state().store([v](State& s) { s.dnsDomainRejectBehavior = v; });
}
