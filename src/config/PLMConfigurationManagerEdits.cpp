// Edits of single entries: adding after a section's header, replacing, deleting,
// commenting and moving an entry's line, policy lists and row switches. An entry is
// found by its row, so it must come from the current text.
#include <ctime>
#include <unordered_set>

#include "config/PLMConfigurationEdit.h"
#include "config/PLMConfigurationManagerState.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

using M = PLMConfigurationManager;
using plm::config::entryLine;
using plm::config::lineOf;
using plm::config::PLMConfigurationEdit;

namespace {

// Adds the entry's line (and `extra`) after the section's header.
template <class T>
bool prepend(M& manager, const std::shared_ptr<const T>& entry, uint64_t section, const char* extra = "") {
  if (!entry) return false;
  auto line = entryLine(lineOf(*entry));
  if (!line) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && edit->insertAfterHeader(section, *line + extra) && edit->save(manager);
}

// Adds lines after the section's header, or appends the section with `body` at the end
// of the text ("\n\n[header]\n" + body + "\n\n").
bool prependOrAppendSection(M& manager, uint64_t section, const std::string& lines, const std::string& body) {
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  if (!edit->insertAfterHeader(section, lines)) {
    std::string appended = "\n\n" + std::string(PLMConfigurationText::headerForSection(section)) + "\n" + body + "\n\n";
    if (!edit->replace(M::markRangeForNewSectionOfConfiguration(edit->text()), appended)) return false;
  }
  return edit->save(manager);
}

// The row line of `original` becomes `replacement` ("" deletes it).
bool replaceRowOf(M& manager, int32_t row, const std::string& replacement) {
  if (row <= 0) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  return edit && edit->replaceRow(row, replacement) && edit->save(manager);
}

template <class T>
bool replaceEntry(M& manager, const std::shared_ptr<const T>& original, const std::shared_ptr<const T>& replacement) {
  if (!original || !replacement) return false;
  auto line = entryLine(lineOf(*replacement));
  return line && replaceRowOf(manager, original->rowInConfiguration(), *line);
}

template <class T>
bool deleteEntry(M& manager, const std::shared_ptr<const T>& entry) {
  return entry && replaceRowOf(manager, entry->rowInConfiguration(), "");
}

template <class T>
bool commentEntry(M& manager, const std::shared_ptr<const T>& entry) {
  if (!entry || entry->rowInConfiguration() <= 0) return false;
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  PLMTextRange range = edit->rangeOfRow(entry->rowInConfiguration());
  return range.found() && edit->insert(range.location, ";") && edit->save(manager);
}

// Moves the entry's line by `pace` rows: up to stand where the target line stood, or
// down to follow it. The line is written afresh from the entry.
template <class T>
bool moveEntry(M& manager, const std::shared_ptr<const T>& entry, int64_t pace) {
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

bool M::updateDefaultConfigurationByPrependingServer(const std::shared_ptr<const PLMServer>& server) {
  if (!server || isReservedTag(server->tag())) return false;
  return prepend(*this, server, PLMConfigurationSectionServerLocal, "\n");
}

bool M::updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter) {
  return prepend(*this, filter, PLMConfigurationSectionFilterLocal);
}

bool M::updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite) {
  return prepend(*this, rewrite, PLMConfigurationSectionRewriteLocal);
}

bool M::updateDefaultConfigurationByPrependingPolicy(const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy) return false;
  // The list is held while it is walked: a reload may swap the manager's copy.
  auto current = policies();
  for (const auto& existing : *current)
    if (existing->policyName() == policy->policyName()) return false;
  return prepend(*this, policy, PLMConfigurationSectionPolicy);
}

bool M::updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(const std::vector<std::string>& names) {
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
  auto edit = PLMConfigurationEdit::begin(*this);
  return edit && edit->insertAfterHeader(PLMConfigurationSectionPolicy, lines) && edit->save(*this);
}

bool M::updateDefaultConfigurationByPrependingPolicy(const std::string& name, uint64_t type,
                                                     const std::vector<std::string>& candidates) {
  if (candidates.empty()) return false;
  std::string line;
  switch (type) {
    case kPLMPolicyTypeStatic:
      line = PLMPolicy::staticPolicy(name, candidates);
      break;
    case kPLMPolicyTypeAvailable:
      line = PLMPolicy::availablePolicy(name, candidates);
      break;
    case kPLMPolicyTypeRoundRobin:
      line = PLMPolicy::roundRobinPolicy(name, candidates);
      break;
    case kPLMPolicyTypeDestinationHash:
      line = PLMPolicy::destinationHashPolicy(name, candidates);
      break;
    case kPLMPolicyTypeLeastConnected:
      line = PLMPolicy::leastConnectedPolicy(name, candidates);
      break;
    case kPLMPolicyTypeURLLatencyBenchmark:
      line = PLMPolicy::urlLatencyBenchmarkPolicy(name, candidates);
      break;
    default:
      return false;
  }
  // Names come from the user: a line break would put a line of its own into the text.
  if (plm_containsControlCharacter(line)) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
  return edit && edit->insertAfterHeader(PLMConfigurationSectionPolicy, line + "\n") && edit->save(*this);
}

bool M::updateDefaultConfigurationByPrependingTask(const std::shared_ptr<const PLMTaskEntry>& task) {
  if (!task) return false;
  auto line = entryLine(lineOf(*task));
  return line && prependOrAppendSection(*this, PLMConfigurationSectionTaskLocal, *line, lineOf(*task));
}

bool M::updateDefaultConfigurationByPrependingMultipleTasks(
    const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks) {
  if (tasks.empty()) return false;
  std::string lines;
  for (const auto& task : tasks) {
    auto line = task ? entryLine(lineOf(*task)) : std::nullopt;
    if (!line) return false;
    lines += *line;
  }
  return prependOrAppendSection(*this, PLMConfigurationSectionTaskLocal, lines, lines);
}

bool M::updateDefaultConfigurationByPrependingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend) {
  if (!backend) return false;
  auto line = entryLine(lineOf(*backend));
  return line && prependOrAppendSection(*this, PLMConfigurationSectionHTTPBackend, *line, lineOf(*backend));
}

namespace {

// Adds a resource line after its section's header, unless the manager already lists
// its URL. A missing section changes nothing (and answers YES); a missing
// [rewrite_remote] is made just before [server_local].
bool addResourceLine(M& manager, uint64_t section, const std::optional<std::string>& URLString,
                     const std::function<std::string()>& makeLine) {
  auto edit = PLMConfigurationEdit::begin(manager);
  if (!edit) return false;
  if (!URLString) return true;
  auto current = section == PLMConfigurationSectionServerRemote   ? manager.remoteServers()
                 : section == PLMConfigurationSectionFilterRemote ? manager.remoteFilters()
                                                                  : manager.remoteRewrites();
  for (const auto& existing : *current)
    if (existing->URLString() == *URLString) return true;
  auto line = entryLine(makeLine());
  if (!line) return false;
  if (!edit->insertAfterHeader(section, *line)) {
    if (section != PLMConfigurationSectionRewriteRemote) return true;
    PLMTextRange before = M::markRangeForSection(PLMConfigurationSectionServerLocal, edit->text());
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

bool M::updateDefaultConfigurationByPrependingRewriteRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& resource) {
  if (!resource) return PLMConfigurationEdit::begin(*this).has_value();
  return addResourceLine(*this, PLMConfigurationSectionRewriteRemote, resource->URLString().value_or(""),
                         [&] { return lineOf(*resource); });
}

bool M::addRemoteResourceServerURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                   int64_t updateInterval, bool optionalParser, bool insertedResource) {
  return addResourceLine(*this, PLMConfigurationSectionServerRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, true)), updateInterval,
                             optionalParser, insertedResource);
  });
}

bool M::addRemoteResourceFilterURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                   int64_t updateInterval, const std::optional<std::string>& forcedPolicy,
                                   bool optionalParser, bool insertedResource) {
  return addResourceLine(*this, PLMConfigurationSectionFilterRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, false), forcedPolicy,
                                                                  true, optionalParser, updateInterval),
                             updateInterval, optionalParser, insertedResource);
  });
}

bool M::addRemoteResourceRewriteURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                    int64_t updateInterval, bool optionalParser, bool insertedResource) {
  return addResourceLine(*this, PLMConfigurationSectionRewriteRemote, URLString, [&] {
    return lineOfNewResource(PLMRemoteResource::initWithURLString(URLString, resourceTag(tag, false)), updateInterval,
                             optionalParser, insertedResource);
  });
}

// ---- replacing, deleting and commenting an entry's line ----

bool M::updateDefaultConfigurationByReplacingOriginalFilter(const std::shared_ptr<const PLMFilter>& original,
                                                            const std::shared_ptr<const PLMFilter>& replacement) {
  return replaceEntry(*this, original, replacement);
}
bool M::updateDefaultConfigurationByReplacingOriginalRewrite(const std::shared_ptr<const PLMRewrite>& original,
                                                             const std::shared_ptr<const PLMRewrite>& replacement) {
  return replaceEntry(*this, original, replacement);
}
bool M::updateDefaultConfigurationByReplacingOriginalTask(const std::shared_ptr<const PLMTaskEntry>& original,
                                                          const std::shared_ptr<const PLMTaskEntry>& replacement) {
  return replaceEntry(*this, original, replacement);
}
bool M::updateDefaultConfigurationByReplacingOriginalHTTPBackend(
    const std::shared_ptr<const PLMHTTPBackend>& original, const std::shared_ptr<const PLMHTTPBackend>& replacement) {
  return replaceEntry(*this, original, replacement);
}
bool M::updateDefaultConfigurationByReplacingOriginalPolicy(const std::shared_ptr<const PLMPolicy>& original,
                                                            const std::shared_ptr<const PLMPolicy>& replacement) {
  return replaceEntry(*this, original, replacement);
}
bool M::updateDefaultConfigurationByReplacingOriginalRemoteResource(
    const std::shared_ptr<const PLMRemoteResource>& original,
    const std::shared_ptr<const PLMRemoteResource>& replacement) {
  return replaceEntry(*this, original, replacement);
}

bool M::updateDefaultConfigurationByDeletingServer(const std::shared_ptr<const PLMServer>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingFilter(const std::shared_ptr<const PLMFilter>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingRewrite(const std::shared_ptr<const PLMRewrite>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingTask(const std::shared_ptr<const PLMTaskEntry>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingPolicy(const std::shared_ptr<const PLMPolicy>& e) {
  return deleteEntry(*this, e);
}
bool M::updateDefaultConfigurationByDeletingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& e) {
  return deleteEntry(*this, e);
}

bool M::updateDefaultConfigurationByCommentFilter(const std::shared_ptr<const PLMFilter>& e) {
  return commentEntry(*this, e);
}
bool M::updateDefaultConfigurationByCommentRewrite(const std::shared_ptr<const PLMRewrite>& e) {
  return commentEntry(*this, e);
}

bool M::updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                      const std::shared_ptr<PLMPolicy>& policy) {
  if (!policy || imagePath.empty() || policy->policyImagePath() == imagePath) return false;
  if (plm_containsControlCharacter(imagePath)) return false;
  auto copy = PLMPolicy::policyWithConfigurationString(lineOf(*policy));
  if (!copy) return false;
  copy->setPolicyImagePath(imagePath);
  auto line = entryLine(lineOf(*copy));
  if (!line || !replaceRowOf(*this, policy->rowInConfiguration(), *line)) return false;
  policy->setPolicyImagePath(imagePath);
  return true;
}

bool M::updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                      const std::shared_ptr<PLMRemoteResource>& resource) {
  if (!resource || imagePath.empty() || resource->policyImagePath() == imagePath) return false;
  auto copy = std::make_shared<PLMRemoteResource>(*resource);
  copy->setPolicyImagePath(imagePath);
  auto line = entryLine(copy->remoteResourceConfigurationString());
  if (!line || !replaceRowOf(*this, resource->rowInConfiguration(), *line)) return false;
  resource->setPolicyImagePath(imagePath);
  return true;
}

// ---- moving ----

bool M::updateDefaultConfigurationByMovingTask(const std::shared_ptr<const PLMTaskEntry>& task, int64_t pace) {
  return moveEntry(*this, task, pace);
}
bool M::updateDefaultConfigurationByMovingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend,
                                                      int64_t pace) {
  return moveEntry(*this, backend, pace);
}
bool M::updateDefaultConfigurationByMovingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& resource,
                                                         int64_t pace) {
  return moveEntry(*this, resource, pace);
}

// ---- several entries ----

bool M::updateDefaultConfigurationByReplacingOriginalPolicies(
    const std::vector<std::shared_ptr<const PLMPolicy>>& originals,
    const std::vector<std::shared_ptr<const PLMPolicy>>& replacements) {
  if (originals.empty() || originals.size() != replacements.size()) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
  if (!edit) return false;
  for (size_t i = 0; i < originals.size(); i++) {
    if (!originals[i] || !replacements[i] || originals[i]->rowInConfiguration() <= 0) return false;
    auto line = entryLine(lineOf(*replacements[i]));
    if (!line || !edit->replaceRow(originals[i]->rowInConfiguration(), *line)) return false;
  }
  return edit->save(*this);
}

bool M::updateDefaultConfigurationBySwitchingRows(const std::vector<int64_t>& rows,
                                                  const std::vector<int64_t>& replacementRows) {
  if (rows.empty() || rows.size() != replacementRows.size()) return false;
  auto edit = PLMConfigurationEdit::begin(*this);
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
  return edit->save(*this);
}
