#include "entries/PLMPolicyKindInfo.h"

#include <cstdint>
#include <iterator>
#include <utility>

namespace {

using M = PLMPolicyKindInfo::Member;
using C = PLMPolicyKindInfo::Candidates;

constexpr uint8_t kGroupEditors = kPLMPolicyEditorMembers | kPLMPolicyEditorTagPatterns;
constexpr uint8_t kPickedGroupEditors = kGroupEditors | kPLMPolicyEditorTypeOption;
constexpr std::string_view kDefaultSymbol = "policy-static";

// Indexed by type, from 1. Columns: group, timed checks. The built-ins have no type icon
// of their own; least-conn opens in the editors but is not offered as a type to pick.
// clang-format off
constexpr PLMPolicyKindInfo kKinds[] = {
    {kPLMPolicyTypeProxy, "proxy", M::kProxySelection, C::kNone, false, false,
     kPLMPolicyEditorNone, kDefaultSymbol, ""},
    {kPLMPolicyTypeDirect, "direct", M::kItself, C::kNone, false, false,
     kPLMPolicyEditorNone, kDefaultSymbol, ""},
    {kPLMPolicyTypeReject, "reject", M::kItself, C::kNone, false, false,
     kPLMPolicyEditorNone, kDefaultSymbol, ""},
    {kPLMPolicyTypeStatic, "static", M::kSelection, C::kOneOrMore, true, false,
     kPickedGroupEditors, "policy-static", ""},
    {kPLMPolicyTypeAvailable, "available", M::kCheckedSelection, C::kTwoOrMore, true, false,
     kPickedGroupEditors, "policy-available", ""},
    {kPLMPolicyTypeRoundRobin, "round-robin", M::kRotation, C::kTwoOrMore, true, false,
     kPickedGroupEditors, "policy-round-robin", ""},
    {kPLMPolicyTypeDestinationHash, "dest-hash", M::kDestinationHash, C::kTwoOrMore, true, false,
     kPickedGroupEditors, "policy-dest-hash", ""},
    {kPLMPolicyTypeLeastConnected, "least-conn", M::kRotation, C::kTwoOrMore, true, false,
     kGroupEditors, "policy-least-conn", ""},
    {kPLMPolicyTypeSSID, "ssid", M::kNetwork, C::kExactlyTwo, false, false,
     kPLMPolicyEditorNone, "policy-ssid", "policy-ssid-cellular"},
    {kPLMPolicyTypeURLLatencyBenchmark, "url-latency-benchmark", M::kCheckedSelection, C::kTwoOrMore, true, true,
     kPickedGroupEditors, "policy-url-latency-benchmark", ""},
};
// clang-format on

constexpr bool rowsFollowTypes() {
  for (size_t i = 0; i < std::size(kKinds); i++)
    if (kKinds[i].type != i + 1) return false;
  return true;
}
static_assert(rowsFollowTypes(), "a row per type, in type order from 1");

}  // namespace

bool PLMPolicyKindInfo::admitsCandidateCount(size_t count) const {
  // Indexed by Candidates: the fewest and the most.
  constexpr std::pair<size_t, size_t> kCounts[] = {{0, 0}, {1, SIZE_MAX}, {2, SIZE_MAX}, {2, 2}};
  const auto& [fewest, most] = kCounts[static_cast<size_t>(candidates)];
  return count >= fewest && count <= most;
}

const PLMPolicyKindInfo* PLMPolicyKindInfo::of(PLMPolicyType type) {
  return type >= 1 && type <= std::size(kKinds) ? &kKinds[type - 1] : nullptr;
}

PLMPolicyType PLMPolicyKindInfo::typeNamed(std::string_view keyword) {
  for (const PLMPolicyKindInfo& kind : kKinds)
    if (kind.name == keyword) return kind.type;
  return kPLMPolicyTypeNone;
}

std::string_view PLMPolicyKindInfo::symbolOf(PLMPolicyType type, bool cellular) {
  const PLMPolicyKindInfo* kind = of(type);
  if (!kind) return kDefaultSymbol;
  return cellular && !kind->cellularSymbol.empty() ? kind->cellularSymbol : kind->symbol;
}

std::span<const PLMPolicyKindInfo> PLMPolicyKindInfo::all() {
  return kKinds;
}
