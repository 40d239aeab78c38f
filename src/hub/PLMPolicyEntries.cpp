#include "hub/PLMPolicyEntries.h"

#include <algorithm>
#include <cmath>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "hub/PLMConfigurationNotifications.h"
#include "platform/PLMNotificationCenter.h"

namespace {

bool isGroup(uint64_t type) {
  return (type >= kPLMPolicyTypeStatic && type <= kPLMPolicyTypeLeastConnected) ||
         type == kPLMPolicyTypeURLLatencyBenchmark;
}

std::shared_ptr<const PLMPolicy> findPolicy(const std::string& name) {
  if (auto policies = PLMConfigurationManager::sharedManager().entries().policies())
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

}  // namespace

std::optional<PLMPolicyEntries::Policy> PLMPolicyEntries::policy(const std::string& name) {
  auto found = findPolicy(name);
  if (!found) return std::nullopt;
  return valueOf(*found);
}

std::vector<PLMPolicyEntries::Policy> PLMPolicyEntries::policies() {
  std::vector<Policy> out;
  if (auto policies = PLMConfigurationManager::sharedManager().entries().policies())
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

std::vector<std::string> PLMPolicyEntries::offeredMembers(const std::optional<Policy>& edited) {
  std::vector<std::string> out;
  if (auto servers = PLMConfigurationManager::sharedManager().entries().servers())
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
    edited = findPolicy(original->name);
    if (!edited) return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
    built = PLMPolicy::initWithType(edited->type(), name, members, std::nullopt, image, edited->checkInterval(),
                                    edited->aliveChecking(), edited->tolerance());
  } else {
    built = PLMPolicy::initWithType(kPLMPolicyTypeStatic, name, members, std::nullopt, image);
  }
  const auto line = built ? built->policyConfigurationString() : std::nullopt;
  // The line must read back as the policy it was made from: a name or an icon holding a
  // separator would make another policy of it.
  const auto reread = line ? PLMPolicy::policyWithConfigurationString(*line) : nullptr;
  if (!reread || reread->policyName() != built->policyName() || reread->policyConfigurationString() != line)
    return {.kind = Kind::kRefused, .refusal = "PELLUMO_0063"};

  auto& editor = PLMConfigurationManager::sharedManager().editor();
  if (edited) {
    if (edited->policyConfigurationString() == line) return {.kind = Kind::kUnchanged};
    if (!editor.updateDefaultConfigurationByReplacingOriginalPolicy(edited, built))
      return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  } else if (!editor.updateDefaultConfigurationByPrependingPolicy(built)) {
    return {.kind = Kind::kRefused, .refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  }
  PLMError error;
  PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error);
  PLMNotificationCenter::defaultCenter().post(PLMConfigurationManagerNotificationConfigurationDidChanged);
  return {.kind = Kind::kSaved, .line = *line};
}

std::vector<PLMPolicyEntries::Policy> PLMPolicyEntries::linePolicies() {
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
  if (!PLMConfigurationManager::sharedManager().editor().updateDefaultConfigurationBySwitchingRows(switched,
                                                                                                   replacements))
    return Reordered::kRefused;
  PLMError error;
  PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error);
  PLMNotificationCenter::defaultCenter().post(PLMConfigurationManagerNotificationConfigurationPolicyReordered);
  return Reordered::kSaved;
}
