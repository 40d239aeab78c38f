// Edits of single entries (adding after a section's header, replacing, deleting,
// commenting and moving an entry's line, policy lists and row switches), of whole
// sections, of the remote-resource sections, of the [mitm] key lines and of snippet
// files. An entry is found by its row, so it must come from the current text.
#include "config/PLMConfigurationEditor.h"

#include <ctime>
#include <unordered_set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEdit.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationSections.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

using plm::config::entryLine;
using plm::config::lineOf;
using plm::config::PLMConfigurationEdit;

namespace {

// Adds the entry's line (and `extra`) after the section's header.
template <class T>
bool prepend(PLMConfigurationManager& manager, const std::shared_ptr<const T>& entry, uint64_t section,
             const char* extra = "") {
  if (!entry) return false;
  auto line = entryLine(lineOf(*entry));
  if (!line) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && edit->insertAfterHeader(section, *line + extra) && edit->save(manager);
}

// Adds lines after the section's header, or appends the section with `body` at the end
// of the text ("\n\n[header]\n" + body + "\n\n").
bool prependOrAppendSection(PLMConfigurationManager& manager, uint64_t section, const std::string& lines,
                            const std::string& body) {
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  if (!edit->insertAfterHeader(section, lines)) {
    std::string appended = "\n\n" + std::string(PLMConfigurationText::headerForSection(section)) + "\n" + body + "\n\n";
    if (!edit->replace(PLMConfigurationSections::markRangeForNewSectionOfConfiguration(edit->text()), appended))
      return false;
  }
  return edit->save(manager);
}

// The row line of `original` becomes `replacement` ("" deletes it).
bool replaceRowOf(PLMConfigurationManager& manager, int32_t row, const std::string& replacement) {
  if (row <= 0) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && edit->replaceRow(row, replacement) && edit->save(manager);
}

template <class T>
bool replaceEntry(PLMConfigurationManager& manager, const std::shared_ptr<const T>& original,
                  const std::shared_ptr<const T>& replacement) {
  if (!original || !replacement) return false;
  auto line = entryLine(lineOf(*replacement));
  return line && replaceRowOf(manager, original->rowInConfiguration(), *line);
}

template <class T>
bool deleteEntry(PLMConfigurationManager& manager, const std::shared_ptr<const T>& entry) {
  return entry && replaceRowOf(manager, entry->rowInConfiguration(), "");
}

template <class T>
bool commentEntry(PLMConfigurationManager& manager, const std::shared_ptr<const T>& entry) {
  if (!entry || entry->rowInConfiguration() <= 0) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  PLMTextRange range = edit->rangeOfRow(entry->rowInConfiguration());
  return range.found() && edit->insert(range.location, ";") && edit->save(manager);
}

// Moves the entry's line by `pace` rows: up to stand where the target line stood, or
// down to follow it. The line is written afresh from the entry.
template <class T>
bool moveEntry(PLMConfigurationManager& manager, const std::shared_ptr<const T>& entry, int64_t pace) {
  if (!entry || entry->rowInConfiguration() <= 0) return false;
  auto line = entryLine(lineOf(*entry));
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!line || !edit) return false;
  int64_t row = entry->rowInConfiguration();
  PLMTextRange source = edit->rangeOfRow(row);
  PLMTextRange target = edit->rangeOfRow(row + pace);
  if (!source.found() || !target.found()) return false;
  if (pace <= 0) {
    // The source stands behind the target: removing it first leaves the target put.
    if (!edit->replace(source, "") || !edit->insert(target.location, *line)) return false;
  } else {
    // A last line without a line end gets one, so the moved line stands on its own.
    auto targetLine = edit->substring(target);
    std::string insertion = targetLine && !PLMConfigurationEdit::endsWithLineBreak(*targetLine) ? "\n" + *line : *line;
    if (!edit->insert(target.end(), insertion) || !edit->replace(source, "")) return false;
  }
  return edit->save(manager);
}

bool isReservedTag(const std::optional<std::string>& tag) {
  return tag && plm_isBuiltInPolicyName(*tag);
}

}  // namespace

// ---- adding after a section's header ----

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingServer(
    const std::shared_ptr<const PLMServer>& server) {
  if (!server || isReservedTag(server->tag())) return false;
  return prepend(manager_, server, PLMConfigurationSectionServerLocal, "\n");
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingServers(
    const std::vector<std::shared_ptr<const PLMServer>>& servers) {
  std::string lines;
  for (const auto& server : servers) {
    if (!server || isReservedTag(server->tag())) return false;
    auto line = entryLine(lineOf(*server));
    if (!line) return false;
    lines += *line;
  }
  if (lines.empty()) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  return edit && edit->insertAfterHeader(PLMConfigurationSectionServerLocal, lines + "\n") && edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingFilter(
    const std::shared_ptr<const PLMFilter>& filter) {
  return prepend(manager_, filter, PLMConfigurationSectionFilterLocal);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingRewrite(
    const std::shared_ptr<const PLMRewrite>& rewrite) {
  return prepend(manager_, rewrite, PLMConfigurationSectionRewriteLocal);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingPolicy(
    const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy) return false;
  // The list is held while it is walked: a reload may swap the manager's copy.
  auto current = manager_.entries().policies();
  for (const auto& existing : *current)
    if (existing->policyName() == policy->policyName()) return false;
  return prepend(manager_, policy, PLMConfigurationSectionPolicy);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(
    const std::vector<std::string>& names) {
  if (names.empty()) return false;
  std::string lines;
  for (const auto& name : names) {
    // Names may come from downloaded filters: only a line that reads back as the
    // static policy of that name goes into the text.
    auto line = PLMPolicy::staticSimplePolicyWithName(name);
    auto policy = line ? PLMPolicy::policyWithConfigurationString(*line) : nullptr;
    if (policy && policy->policyName() == name && policy->type() == kPLMPolicyTypeStatic) lines += *line + "\n";
  }
  if (lines.empty()) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  return edit && edit->insertAfterHeader(PLMConfigurationSectionPolicy, lines) && edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingPolicy(const std::string& name, uint64_t type,
                                                                          const std::vector<std::string>& candidates) {
  if (candidates.empty()) return false;
  auto line = PLMPolicy::groupPolicyWithType(type, name, candidates);
  if (!line) return false;
  // Names come from the user: a line break would put a line of its own into the text.
  if (plm_containsControlCharacter(*line)) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  return edit && edit->insertAfterHeader(PLMConfigurationSectionPolicy, *line + "\n") && edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingTask(
    const std::shared_ptr<const PLMTaskEntry>& task) {
  if (!task) return false;
  auto line = entryLine(lineOf(*task));
  return line && prependOrAppendSection(manager_, PLMConfigurationSectionTaskLocal, *line, lineOf(*task));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingMultipleTasks(
    const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks) {
  if (tasks.empty()) return false;
  std::string lines;
  for (const auto& task : tasks) {
    auto line = task ? entryLine(lineOf(*task)) : std::nullopt;
    if (!line) return false;
    lines += *line;
  }
  return prependOrAppendSection(manager_, PLMConfigurationSectionTaskLocal, lines, lines);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingHTTPBackend(
    const std::shared_ptr<const PLMHTTPBackend>& backend) {
  if (!backend) return false;
  auto line = entryLine(lineOf(*backend));
  return line && prependOrAppendSection(manager_, PLMConfigurationSectionHTTPBackend, *line, lineOf(*backend));
}

namespace {

// Adds a resource line after its section's header, unless the manager already lists
// its URL. A missing section changes nothing (and answers YES); a missing
// [rewrite_remote] is made just before [server_local].
bool addResourceLine(PLMConfigurationManager& manager, uint64_t section, const std::optional<std::string>& URLString,
                     const std::function<std::string()>& makeLine) {
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  if (!URLString) return true;
  auto current = section == PLMConfigurationSectionServerRemote   ? manager.entries().remoteServers()
                 : section == PLMConfigurationSectionFilterRemote ? manager.entries().remoteFilters()
                                                                  : manager.entries().remoteRewrites();
  for (const auto& existing : *current)
    if (existing->URLString() == *URLString) return true;
  auto line = entryLine(makeLine());
  if (!line) return false;
  if (!edit->insertAfterHeader(section, *line)) {
    if (section != PLMConfigurationSectionRewriteRemote) return true;
    PLMTextRange before =
        PLMConfigurationSections::markRangeForSection(PLMConfigurationSectionServerLocal, edit->text());
    if (!before.found()) return true;
    edit->insert(before.location, "[rewrite_remote]\n" + *line + "\n");
  }
  return edit->save(manager);
}

// The tag argument trimmed; empty gives none (servers get a dated one instead).
std::optional<std::string> resourceTag(const std::optional<std::string>& tag, bool datedWhenEmpty) {
  if (!tag) return std::nullopt;
  std::string trimmed = PLMConfigurationText::trimmed(*tag);
  if (!trimmed.empty()) return trimmed;
  if (!datedWhenEmpty) return std::nullopt;
  return "Tag-" + std::to_string(static_cast<long>(std::time(nullptr)));
}

std::string lineOfNewResource(const std::shared_ptr<PLMRemoteResource>& resource, int64_t updateInterval,
                              bool optionalParser, bool insertedResource) {
  if (!resource) return "";
  resource->setOptionalParser(optionalParser);
  resource->setInsertedResource(insertedResource);
  resource->setUpdateInterval(updateInterval);
  return resource->remoteResourceConfigurationString();
}

}  // namespace

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingRewriteRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& resource) {
  if (!resource) return PLMConfigurationEdit::begin(manager_).has_value();
  return addResourceLine(manager_, PLMConfigurationSectionRewriteRemote, resource->URLString().value_or(""),
                         [&] { return lineOf(*resource); });
}

bool PLMConfigurationEditor::addRemoteResourceServerURL(const std::optional<std::string>& URLString,
                                                        const std::optional<std::string>& tag, int64_t updateInterval,
                                                        bool optionalParser, bool insertedResource) {
  return addResourceLine(manager_, PLMConfigurationSectionServerRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, true)), updateInterval,
                             optionalParser, insertedResource);
  });
}

bool PLMConfigurationEditor::addRemoteResourceFilterURL(const std::optional<std::string>& URLString,
                                                        const std::optional<std::string>& tag, int64_t updateInterval,
                                                        const std::optional<std::string>& forcedPolicy,
                                                        bool optionalParser, bool insertedResource) {
  return addResourceLine(manager_, PLMConfigurationSectionFilterRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, false), forcedPolicy,
                                                                  true, optionalParser, updateInterval),
                             updateInterval, optionalParser, insertedResource);
  });
}

bool PLMConfigurationEditor::addRemoteResourceRewriteURL(const std::optional<std::string>& URLString,
                                                         const std::optional<std::string>& tag, int64_t updateInterval,
                                                         bool optionalParser, bool insertedResource) {
  return addResourceLine(manager_, PLMConfigurationSectionRewriteRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, false)), updateInterval,
                             optionalParser, insertedResource);
  });
}

// ---- replacing, deleting and commenting an entry's line ----

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalFilter(
    const std::shared_ptr<const PLMFilter>& original, const std::shared_ptr<const PLMFilter>& replacement) {
  return replaceEntry(manager_, original, replacement);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalRewrite(
    const std::shared_ptr<const PLMRewrite>& original, const std::shared_ptr<const PLMRewrite>& replacement) {
  return replaceEntry(manager_, original, replacement);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalTask(
    const std::shared_ptr<const PLMTaskEntry>& original, const std::shared_ptr<const PLMTaskEntry>& replacement) {
  return replaceEntry(manager_, original, replacement);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalHTTPBackend(
    const std::shared_ptr<const PLMHTTPBackend>& original, const std::shared_ptr<const PLMHTTPBackend>& replacement) {
  return replaceEntry(manager_, original, replacement);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalPolicy(
    const std::shared_ptr<const PLMPolicy>& original, const std::shared_ptr<const PLMPolicy>& replacement) {
  return replaceEntry(manager_, original, replacement);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& original,
    const std::shared_ptr<const PLMRemoteResource>& replacement) {
  return replaceEntry(manager_, original, replacement);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingServer(const std::shared_ptr<const PLMServer>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingFilter(const std::shared_ptr<const PLMFilter>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingRewrite(const std::shared_ptr<const PLMRewrite>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingTask(const std::shared_ptr<const PLMTaskEntry>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingHTTPBackend(
    const std::shared_ptr<const PLMHTTPBackend>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingPolicy(const std::shared_ptr<const PLMPolicy>& e) {
  return deleteEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByDeletingRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& e) {
  return deleteEntry(manager_, e);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByCommentFilter(const std::shared_ptr<const PLMFilter>& e) {
  return commentEntry(manager_, e);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByCommentRewrite(const std::shared_ptr<const PLMRewrite>& e) {
  return commentEntry(manager_, e);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                                           const std::shared_ptr<PLMPolicy>& policy) {
  if (!policy || imagePath.empty() || policy->policyImagePath() == imagePath) return false;
  if (plm_containsControlCharacter(imagePath)) return false;
  auto copy = PLMPolicy::policyWithConfigurationString(lineOf(*policy));
  if (!copy) return false;
  copy->setPolicyImagePath(imagePath);
  auto line = entryLine(lineOf(*copy));
  if (!line || !replaceRowOf(manager_, policy->rowInConfiguration(), *line)) return false;
  policy->setPolicyImagePath(imagePath);
  return true;
}

bool PLMConfigurationEditor::updateDefaultConfigurationByUpdatingImagePath(
    const std::string& imagePath, const std::shared_ptr<PLMRemoteResource>& resource) {
  if (!resource || imagePath.empty() || resource->policyImagePath() == imagePath) return false;
  auto copy = std::make_shared<PLMRemoteResource>(*resource);
  copy->setPolicyImagePath(imagePath);
  auto line = entryLine(copy->remoteResourceConfigurationString());
  if (!line || !replaceRowOf(manager_, resource->rowInConfiguration(), *line)) return false;
  resource->setPolicyImagePath(imagePath);
  return true;
}

// ---- moving ----

bool PLMConfigurationEditor::updateDefaultConfigurationByMovingTask(const std::shared_ptr<const PLMTaskEntry>& task,
                                                                    int64_t pace) {
  return moveEntry(manager_, task, pace);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByMovingHTTPBackend(
    const std::shared_ptr<const PLMHTTPBackend>& backend, int64_t pace) {
  return moveEntry(manager_, backend, pace);
}
bool PLMConfigurationEditor::updateDefaultConfigurationByMovingRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& resource, int64_t pace) {
  return moveEntry(manager_, resource, pace);
}

// ---- several entries ----

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingOriginalPolicies(
    const std::vector<std::shared_ptr<const PLMPolicy>>& originals,
    const std::vector<std::shared_ptr<const PLMPolicy>>& replacements) {
  if (originals.empty() || originals.size() != replacements.size()) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  for (size_t i = 0; i < originals.size(); i++) {
    if (!originals[i] || !replacements[i] || originals[i]->rowInConfiguration() <= 0) return false;
    auto line = entryLine(lineOf(*replacements[i]));
    if (!line || !edit->replaceRow(originals[i]->rowInConfiguration(), *line)) return false;
  }
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationBySwitchingRows(const std::vector<int64_t>& rows,
                                                                       const std::vector<int64_t>& replacementRows) {
  if (rows.empty() || rows.size() != replacementRows.size()) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  std::vector<std::string> collected;
  for (int64_t row : replacementRows) {
    auto line = edit->lineOfRow(row);
    if (!line) return false;
    // A last line without a line end gets one wherever it lands.
    if (!PLMConfigurationEdit::endsWithLineBreak(*line)) *line += "\n";
    collected.push_back(std::move(*line));
  }
  for (int64_t row : rows) {
    size_t index = size_t(std::find(rows.begin(), rows.end(), row) - rows.begin());
    if (!edit->replaceRow(row, collected[index])) return false;
  }
  return edit->save(manager_);
}

// ---- whole sections ----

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
  return edit.replace(PLMConfigurationSections::rangeForSection(section, edit.text()), body);
}

bool replaceSection(PLMConfigurationManager& manager, uint64_t section, const std::string& body) {
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && replaceBody(*edit, section, body) && edit->save(manager);
}

// The [mitm] "hostname" line becomes `line`, or `line` starts the [mitm] body.
bool setHostNameLine(PLMConfigurationEdit& edit, const std::string& line) {
  PLMTextRange existing = PLMConfigurationSections::rangeForMitMHostNameInConfiguration(edit.text());
  if (existing.found()) return edit.replace(existing, line);
  PLMTextRange body = PLMConfigurationSections::rangeForSection(PLMConfigurationSectionMitM, edit.text());
  return body.found() && edit.insert(body.location, line);
}

// A value written into a settings line must stay on that line.
bool isLineValue(std::string_view value) {
  return !plm_containsControlCharacter(value);
}

}  // namespace

// ---- whole sections ----

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingServers(
    const std::vector<std::shared_ptr<const PLMServer>>& servers) {
  if (servers.empty()) return false;
  std::vector<std::shared_ptr<const PLMServer>> kept;
  for (const auto& server : servers)
    if (server && !plm_isBuiltInPolicyName(server->tag().value_or(""))) kept.push_back(server);
  return replaceSection(manager_, PLMConfigurationSectionServerLocal, bodyOf(kept, "\n\n", ""));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingFilters(
    const std::vector<std::shared_ptr<const PLMFilter>>& filters) {
  if (filters.empty()) return false;
  return replaceSection(manager_, PLMConfigurationSectionFilterLocal, bodyOf(filters, "\n", "\n"));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingRewrites(
    const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites) {
  return replaceSection(manager_, PLMConfigurationSectionRewriteLocal, bodyOf(rewrites, "\n", "\n"));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingTasks(
    const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks) {
  return replaceSection(manager_, PLMConfigurationSectionTaskLocal, bodyOf(tasks, "\n", "\n"));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingBackends(
    const std::vector<std::shared_ptr<const PLMHTTPBackend>>& backends) {
  return replaceSection(manager_, PLMConfigurationSectionHTTPBackend, bodyOf(backends, "\n", "\n"));
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingRewrites(
    const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites, const std::string& hostNames) {
  if (!isLineValue(hostNames)) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit || !replaceBody(*edit, PLMConfigurationSectionRewriteLocal, bodyOf(rewrites, "\n", "\n"))) return false;
  if (!hostNames.empty() && !setHostNameLine(*edit, "hostname = " + hostNames + "\n")) return false;
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByResetRewrites() {
  return replaceSection(manager_, PLMConfigurationSectionRewriteLocal, "\n");
}

bool PLMConfigurationEditor::updateDefaultConfigurationByResetRewritesAndHostName() {
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit || !replaceBody(*edit, PLMConfigurationSectionRewriteLocal, "\n")) return false;
  PLMTextRange existing = PLMConfigurationSections::rangeForMitMHostNameInConfiguration(edit->text());
  if (existing.found()) edit->replace(existing, "hostname = \n");
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByResetFilters() {
  auto sample = manager_.sampleConfiguration();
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

PLMEntryList<PLMRemoteResource> currentResources(PLMConfigurationManager& manager, size_t kind) {
  switch (kind) {
    case 0:
      return manager.entries().remoteServers();
    case 1:
      return manager.entries().remoteFilters();
    default:
      return manager.entries().remoteRewrites();
  }
}

void removeCaches(PLMConfigurationManager& manager, size_t kind) {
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

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingServerRemoteResources(const ResourceArray& servers,
                                                                                        const ResourceArray& filters,
                                                                                        const ResourceArray& rewrites) {
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  const ResourceArray* arrays[] = {&servers, &filters, &rewrites};
  for (size_t i = 0; i < 3; i++) {
    if (arrays[i]->empty()) continue;
    removeCaches(manager_, i);
    replaceBody(*edit, kResourceSections[i], bodyOf(*arrays[i], "\n", "\n"));
  }
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByInsertingServerRemoteResources(const ResourceArray& servers,
                                                                                        const ResourceArray& filters,
                                                                                        const ResourceArray& rewrites) {
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  const ResourceArray* arrays[] = {&servers, &filters, &rewrites};
  for (size_t i = 0; i < 3; i++) {
    if (arrays[i]->empty()) continue;
    std::unordered_set<std::string> known;
    auto current = currentResources(manager_, i);
    for (const auto& existing : *current) known.insert(existing->URLString().value_or(""));
    ResourceArray added;
    for (const auto& resource : *arrays[i])
      if (resource && !known.count(resource->URLString().value_or(""))) added.push_back(resource);
    if (!added.empty()) edit->insertAfterHeader(kResourceSections[i], bodyOf(added, "\n", ""));
  }
  return edit->save(manager_);
}

// ---- [mitm] ----

bool PLMConfigurationEditor::updateDefaultConfigurationBySettingMitMPassphrase(const std::string& passphrase,
                                                                               const std::string& p12) {
  if (!isLineValue(passphrase) || !isLineValue(p12)) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  const std::string passphraseLine = "passphrase = " + passphrase + "\n";
  const std::string p12Line = "p12 = " + p12 + "\n";
  PLMTextRange body = PLMConfigurationSections::rangeForSection(PLMConfigurationSectionMitM, edit->text());
  if (!body.found()) {
    // Without the section the root would be made and lost: the section is added.
    const std::string& text = edit->text();
    const std::string head = text.empty() || text.back() == '\n' ? "\n[mitm]\n" : "\n\n[mitm]\n";
    if (!edit->insert(PLMConfigurationText::utf16Length(text), head + passphraseLine + p12Line)) return false;
    return edit->save(manager_);
  }
  PLMTextRange passphraseRange = PLMConfigurationSections::rangeForMitMPassphraseInConfiguration(edit->text());
  PLMTextRange p12Range = PLMConfigurationSections::rangeForMitMP12InConfiguration(edit->text());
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
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByAddingHostname(const std::string& hostname) {
  if (!isLineValue(hostname)) return false;
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  if (!hostname.empty()) {
    PLMTextRange line = PLMConfigurationSections::rangeForMitMHostNameInConfiguration(edit->text());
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
  return edit->save(manager_);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByReplacingHostnames(
    const std::optional<std::string>& hostNames) {
  auto edit = PLMConfigurationEdit::begin(manager_);
  if (!edit) return false;
  if (hostNames) {
    if (!isLineValue(*hostNames) || !setHostNameLine(*edit, "hostname = " + *hostNames + "\n")) return false;
  }
  return edit->save(manager_);
}

std::vector<std::string> PLMConfigurationEditor::localHostnames() {
  std::vector<std::string> names;
  auto text = manager_.defaultConfiguration();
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

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingFilter(
    const std::shared_ptr<const PLMFilter>& filter, const std::string& snippetName) {
  return filter && prependToSnippet(lineOf(*filter), snippetName);
}

bool PLMConfigurationEditor::updateDefaultConfigurationByPrependingRewrite(
    const std::shared_ptr<const PLMRewrite>& rewrite, const std::string& snippetName) {
  return rewrite && prependToSnippet(lineOf(*rewrite), snippetName);
}
