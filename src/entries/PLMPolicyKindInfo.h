#pragma once
// The policy kinds, described once: the keyword of a kind, how a route takes its member,
// how many candidates it needs, which lines and editors it has, and its type icon. A
// kind is added by one row in PLMPolicyKindInfo.cpp; the policy line, the configuration
// checks, the router and the policy screens read the row instead of testing the type.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "entries/PLMPolicy.h"

// What the policy screens show for a kind (flags).
enum PLMPolicyEditorField : uint8_t {
  kPLMPolicyEditorNone = 0,
  // The policy editor: name, icon and the members named one by one.
  kPLMPolicyEditorMembers = 1 << 0,
  // The regex policy editor: type, name, icon and the resource and server tag patterns.
  kPLMPolicyEditorTagPatterns = 1 << 1,
  // Offered by the regex policy editor's type picker.
  kPLMPolicyEditorTypeOption = 1 << 2,
};

struct PLMPolicyKindInfo {
  // How a route passes a policy of the kind.
  enum class Member : uint8_t {
    kItself,            // the policy is the decision (direct, reject)
    kProxySelection,    // the selected server, taken as it stands (proxy)
    kSelection,         // the user's selection, else the first candidate (static)
    kNetwork,           // the candidate of the current Wi-Fi network (ssid)
    kCheckedSelection,  // the candidate the checks keep, else the first one
    kRotation,          // the next candidate in turn
    kDestinationHash,   // the candidate of the destination's bucket
  };
  // How many candidates the kind needs.
  enum class Candidates : uint8_t {
    kNone,  // built in: never a line of its own, no candidates
    kOneOrMore,
    kTwoOrMore,
    kExactlyTwo,
  };

  PLMPolicyType type;
  std::string_view name;  // the line's keyword
  Member member;
  Candidates candidates;
  // A plain group of candidates: its members may be chosen by tag patterns or be the
  // servers of a server resource, and a line builder writes it.
  bool group;
  // Latency benchmarks run on its check interval; its line keeps check-interval,
  // tolerance and alive-checking.
  bool timedChecks;
  uint8_t editorFields;  // PLMPolicyEditorField flags
  // The type icon, and the one shown while the device is on a cellular network (empty:
  // the same icon).
  std::string_view symbol, cellularSymbol;

  // Chooses among its candidates (every kind but the built-ins).
  bool choosesMember() const { return candidates != Candidates::kNone; }
  // Picks among servers: built-in names are dropped from its line, its candidates must
  // be servers, and a route ends at its member (checked, not followed) and is
  // interrupted by the policy's name when the member goes.
  bool balancing() const {
    return member == Member::kCheckedSelection || member == Member::kRotation || member == Member::kDestinationHash;
  }
  // A route goes on from the member it chooses (static, ssid).
  bool followsMember() const { return choosesMember() && !balancing(); }
  // Checks keep its selection; a route names the policy as the one that chose.
  bool checkable() const { return member == Member::kCheckedSelection; }
  // The member changes with every connection: listings show none.
  bool memberPerConnection() const { return member == Member::kRotation || member == Member::kDestinationHash; }
  // Whether a policy of the kind may hold this many candidates.
  bool admitsCandidateCount(size_t count) const;

  // The row of a type; nullptr for 0 and unknown types.
  static const PLMPolicyKindInfo* of(PLMPolicyType type);
  // The type code whose keyword is exactly this text; 0 for every other text.
  static PLMPolicyType typeNamed(std::string_view keyword);
  // The type icon of a policy; "policy-static" for a type without a row.
  static std::string_view symbolOf(PLMPolicyType type, bool cellular);
  // Every row in type order, from type 1.
  static std::span<const PLMPolicyKindInfo> all();
};
