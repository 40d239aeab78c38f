#include "hub/PLMPolicyEntries.h"

#include <algorithm>
#include <cmath>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"

namespace {

bool isGroup(uint64_t type) {
  return (type >= kPLMPolicyTypeStatic && type <= kPLMPolicyTypeLeastConnected) ||
         type == kPLMPolicyTypeURLLatencyBenchmark;
}

std::shared_ptr<const PLMPolicy> findPolicy(PLMConfigurationManager& manager, const std::string& name) {
  if (auto policies = manager.entries().policies())
    for (const auto& policy : *policies)
      if (policy->policyName() == name) return policy;
  return nullptr;
}

PLMPolicyEntries::Policy valueOf(const PLMPolicy& p) {
  return {.name = p.policyName().value_or(""),
          .type = p.type(),
          .candidates = p.candidates(),
          .imagePath = p.policyImagePath().value_or(""),
          .resourceTagPattern = p.resourceTagRegxString().value_or(""),
          .serverTagPattern = p.serverTagRegxString().value_or(""),
          .fromRemoteServer = p.policyFromRemoteServer(),
          .row = p.rowInConfiguration(),
          .line = p.policyConfigurationString().value_or("")};
}

bool holds(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The line reads back as the policy it was made from: a name holding a separator would
// make another policy of it.
bool readsBack(const PLMPolicy& built, const std::optional<std::string>& line) {
  const auto reread = line ? PLMPolicy::policyWithConfigurationString(*line) : nullptr;
  return reread && reread->policyName() == built.policyName() && reread->policyConfigurationString() == line;
}

PLMPolicyEntries::Saved unreadName(const std::string& name) {
  return {.kind = PLMPolicyEntries::Saved::Kind::kRefused, .refusal = "MESSAGE_POLICY_NAME", .arguments = {name}};
}

}  // namespace

PLMPolicyEntries::PLMPolicyEntries(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}

std::optional<PLMPolicyEntries::Policy> PLMPolicyEntries::policy(const std::string& name) const {
  auto found = findPolicy(configuration_.manager(), name);
  if (!found) return std::nullopt;
  return valueOf(*found);
}

std::vector<PLMPolicyEntries::Policy> PLMPolicyEntries::policies() const {
  std::vector<Policy> out;
  if (auto policies = configuration_.manager().entries().policies())
    for (const auto& policy : *policies) out.push_back(valueOf(*policy));
  return out;
}

PLMPolicyEntries::Editor PLMPolicyEntries::editorOf(const Policy& policy) {
  if (!isGroup(policy.type)) return Editor::kNone;
  if (!policy.fromRemoteServer) return Editor::kMembers;
  if (policy.resourceTagPattern.empty() && policy.serverTagPattern.empty()) return Editor::kNone;
  for (const auto& member : policy.candidates)
    if (plm_isBuiltInPolicyName(member)) return Editor::kNone;
  return Editor::kTagPatterns;
}

bool PLMPolicyEntries::isDeletable(const Policy& policy) {
  return policy.row != 0 && (isGroup(policy.type) || policy.type == kPLMPolicyTypeSSID);
}

bool PLMPolicyEntries::deletePolicy(const std::string& name) {
  auto found = findPolicy(configuration_.manager(), name);
  if (!found || !isDeletable(valueOf(*found))) return false;
  auto& manager = configuration_.manager();
  if (!manager.editor().updateDefaultConfigurationByDeletingPolicy(found)) return false;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  changed.emit();
  return true;
}

bool PLMPolicyEntries::setImagePath(const std::string& name, const std::string& path) {
  auto found = findPolicy(configuration_.manager(), name);
  if (!found || path.empty() || found->policyImagePath().value_or("") == path) return false;
  auto& manager = configuration_.manager();
  if (!manager.editor().updateDefaultConfigurationByUpdatingImagePath(path, std::make_shared<PLMPolicy>(*found)))
    return false;
  PLMError error;
  manager.resaveThenReloadDefaultConfigurationWithError(&error);
  changed.emit();
  return true;
}

std::vector<std::string> PLMPolicyEntries::offeredMembers(const std::optional<Policy>& edited) const {
  std::vector<std::string> out;
  if (auto servers = configuration_.manager().entries().servers())
    for (const auto& server : *servers) {
      const std::string tag = server->tag().value_or("");
      if (!tag.empty() && !plm_isBuiltInPolicyName(tag)) out.push_back(tag);
    }
  if (edited && edited->type != kPLMPolicyTypeStatic) return out;
  for (const char* builtIn : {"PROXY", "DIRECT", "REJECT"}) out.push_back(builtIn);
  for (const auto& other : policies())
    if (!edited || other.name != edited->name) out.push_back(other.name);
  return out;
}

std::string PLMPolicyEntries::newPolicyName(std::optional<PLMDate> now) {
  const auto seconds = static_cast<long long>(std::floor(now.value_or(PLMDate::now()).unixSeconds()));
  return "Policy-" + std::to_string(seconds);
}

PLMPolicyEntries::Saved PLMPolicyEntries::saveMembers(const std::optional<Policy>& original, const std::string& name,
                                                      const std::string& imagePath,
                                                      const std::vector<std::string>& members) {
  using Kind = Saved::Kind;
  if (name.empty() || plm_isBuiltInPolicyName(name) || holds(offeredMembers(original), name)) return {};
  // Another policy's name, also for groups whose pool holds servers only.
  for (const auto& other : policies())
    if (other.name == name && (!original || original->name != name)) return {};

  std::shared_ptr<const PLMPolicy> edited;
  std::shared_ptr<PLMPolicy> built;
  const PLMPolicy::Text image = imagePath.empty() ? PLMPolicy::Text() : PLMPolicy::Text(imagePath);
  if (original) {
    edited = findPolicy(configuration_.manager(), original->name);
    if (!edited) return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
    built = PLMPolicy::initWithType(edited->type(), name, members, std::nullopt, image, edited->checkInterval(),
                                    edited->aliveChecking(), edited->tolerance());
  } else {
    built = PLMPolicy::initWithType(kPLMPolicyTypeStatic, name, members, std::nullopt, image);
  }
  // The name is checked above: a kind refuses only a count of members it cannot choose among.
  if (!built) {
    const auto type = PLMPolicyType(edited ? edited->type() : kPLMPolicyTypeStatic);
    const auto* kind = PLMPolicyKindInfo::of(type);
    const bool one = kind && kind->candidates == PLMPolicyKindInfo::Candidates::kOneOrMore;
    return {.kind = Kind::kRefused,
            .refusal = one ? "MESSAGE_POLICY_ONE_MEMBER" : "MESSAGE_POLICY_TWO_MEMBERS",
            .arguments = {kindKeyword(type)}};
  }
  const auto line = built->policyConfigurationString();
  if (!readsBack(*built, line)) return unreadName(name);

  auto& editor = configuration_.manager().editor();
  if (edited) {
    if (edited->policyConfigurationString() == line) return {.kind = Kind::kUnchanged};
    if (!editor.updateDefaultConfigurationByReplacingOriginalPolicy(edited, built))
      return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  } else if (!editor.updateDefaultConfigurationByPrependingPolicy(built)) {
    return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  }
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  changed.emit();
  return {.kind = Kind::kSaved, .line = *line};
}

std::vector<std::string> PLMPolicyEntries::tagPatternKinds() {
  std::vector<std::string> out;
  for (const auto& kind : PLMPolicyKindInfo::all())
    if (kind.editorFields & kPLMPolicyEditorTypeOption) out.emplace_back(kind.name);
  return out;
}

uint64_t PLMPolicyEntries::newTagPatternKind() {
  return kPLMPolicyTypeStatic;
}

std::string PLMPolicyEntries::kindKeyword(uint64_t type) {
  const auto* kind = PLMPolicyKindInfo::of(PLMPolicyType(type));
  return kind ? std::string(kind->name) : std::string();
}

std::optional<uint64_t> PLMPolicyEntries::tagPatternKindNamed(const std::string& keyword) {
  const PLMPolicyType type = PLMPolicyKindInfo::typeNamed(keyword);
  const auto* kind = PLMPolicyKindInfo::of(type);
  if (!kind || !(kind->editorFields & kPLMPolicyEditorTypeOption)) return std::nullopt;
  return uint64_t(type);
}

std::vector<std::string> PLMPolicyEntries::tagPatternMatches(const std::string& resourcePattern,
                                                             const std::string& serverPattern) const {
  auto compile = [](const std::string& pattern) -> std::shared_ptr<const PLMRegularExpression> {
    return pattern.empty() ? nullptr : PLMRegularExpression::compile(pattern);
  };
  const auto resourceExpression = compile(resourcePattern);
  const auto serverExpression = compile(serverPattern);
  auto& entries = configuration_.manager().entries();
  std::vector<std::string> hashes;
  if (auto resources = entries.remoteServers())
    for (const auto& resource : *resources) {
      const std::string tag = resource->tag().value_or("");
      if (!resource->enabled() || tag.empty() || (resourceExpression && !resourceExpression->search(tag))) continue;
      if (auto hash = resource->resourceHash()) hashes.push_back(*hash);
    }
  std::vector<std::string> out;
  if (auto servers = entries.servers())
    for (const auto& server : *servers) {
      const std::string tag = server->tag().value_or("");
      const auto source = server->remoteSourceMD5();
      if (tag.empty() || !source || !holds(hashes, *source)) continue;
      if (serverExpression && !serverExpression->search(tag)) continue;
      out.push_back(tag);
    }
  return out;
}

PLMPolicyEntries::Saved PLMPolicyEntries::saveTagPatterns(const std::optional<Policy>& original,
                                                          const TagPatterns& edited) {
  using Kind = Saved::Kind;
  auto refused = [](const char* key) { return Saved{.kind = Kind::kRefused, .refusal = key}; };
  if (edited.name.empty()) return refused("PELLUMO_0617");
  if (!original || original->name != edited.name) {
    if (plm_isBuiltInPolicyName(edited.name)) return refused("PELLUMO_0240");
    for (const auto& other : policies())
      if (other.name == edited.name) return refused("PELLUMO_0240");
  }
  if (edited.resourcePattern.empty() && edited.serverPattern.empty()) return refused("PELLUMO_0619");
  if (!edited.resourcePattern.empty() && !PLMRegularExpression::isValidPattern(edited.resourcePattern))
    return refused("PELLUMO_0620");
  if (!edited.serverPattern.empty() && !PLMRegularExpression::isValidPattern(edited.serverPattern))
    return refused("PELLUMO_0621");
  if (tagPatternMatches(edited.resourcePattern, edited.serverPattern).empty()) return refused("PELLUMO_0618");

  std::shared_ptr<const PLMPolicy> before;
  if (original) {
    before = findPolicy(configuration_.manager(), original->name);
    if (!before) return refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  }
  auto text = [](const std::string& value) { return value.empty() ? PLMPolicy::Text() : PLMPolicy::Text(value); };
  auto built = std::make_shared<PLMPolicy>();
  built->setType(edited.type);
  built->setPolicyName(edited.name);
  built->setPolicyImagePath(text(edited.imagePath));
  built->setResourceTagRegxString(text(edited.resourcePattern));
  built->setServerTagRegxString(text(edited.serverPattern));
  built->setPolicyFromRemoteServer(true);
  if (before) {
    built->setCheckInterval(before->checkInterval());
    built->setAliveChecking(before->aliveChecking());
    built->setTolerance(before->tolerance());
    // Members written before the options stay: the patterns only add to them.
    built->setSpecificCandidates(before->specificCandidates());
    built->setCandidates(before->specificCandidates());
  }
  const auto line = built->policyConfigurationString();
  if (!readsBack(*built, line)) return unreadName(edited.name);

  auto& editor = configuration_.manager().editor();
  if (before) {
    if (before->policyConfigurationString() == line) return {.kind = Kind::kUnchanged};
    if (!editor.updateDefaultConfigurationByReplacingOriginalPolicy(before, built))
      return refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  } else if (!editor.updateDefaultConfigurationByPrependingPolicy(built)) {
    return refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  }
  const bool policyOnly = before && (before->type() == edited.type || edited.type == kPLMPolicyTypeStatic);
  configuration_.reloadAndAnnounce(policyOnly ? PLMConfigurationEdit::Policy : PLMConfigurationEdit::Saved);
  changed.emit();
  return {.kind = Kind::kSaved, .line = *line};
}

std::vector<PLMPolicyEntries::Policy> PLMPolicyEntries::linePolicies() const {
  std::vector<Policy> out;
  for (auto& policy : policies())
    if (policy.row != 0) out.push_back(std::move(policy));
  return out;
}

PLMPolicyEntries::Reordered PLMPolicyEntries::reorder(const std::vector<int32_t>& rows) {
  std::vector<int64_t> switched;
  for (const auto& policy : linePolicies()) switched.push_back(policy.row);
  std::sort(switched.begin(), switched.end());
  std::vector<int64_t> replacements(rows.begin(), rows.end());
  // Only a permutation of the policy rows as they stand now (the file may have changed
  // since the order was taken).
  std::vector<int64_t> sorted = replacements;
  std::sort(sorted.begin(), sorted.end());
  if (sorted != switched) return Reordered::kRefused;
  if (replacements == switched) return Reordered::kUnchanged;
  if (!configuration_.manager().editor().updateDefaultConfigurationBySwitchingRows(switched, replacements))
    return Reordered::kRefused;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::PolicyReordered);
  changed.emit();
  return Reordered::kSaved;
}
