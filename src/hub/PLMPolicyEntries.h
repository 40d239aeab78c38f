#pragma once
// The policies of the configuration as the policy editors need them, as plain values,
// and the save of a policy whose members are named one by one: a new static policy goes
// first in [policy], an edited one replaces its own line. Every refusal is answered
// before anything is written, and a save that the configuration refuses says so.
//
// Contract: main queue only. The hub owns one (hub->policies()). A saved edit is loaded
// again and announced to the hub (an icon alone is only loaded again); the store then emits `changed`. A refused or
// unchanged edit emits nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMPolicyEntries {
 public:
  explicit PLMPolicyEntries(PLMConfigurationAccess configuration);

  struct Policy {
    std::string name;
    uint64_t type = 0;  // PLMPolicyType
    std::vector<std::string> candidates;
    std::string imagePath;
    std::string resourceTagPattern, serverTagPattern;
    bool fromRemoteServer = false;
    int32_t row = 0;  // its row in the configuration; 0: not a line of its own
    std::string line;
  };
  // The policy of that name, as the configuration has it now.
  std::optional<Policy> policy(const std::string& name) const;
  // Every policy of the configuration, in its order.
  std::vector<Policy> policies() const;

  // Which editor a policy opens in: group kinds only; members named one by one, or
  // chosen by tag patterns (none when a built-in member stands beside the patterns).
  enum class Editor { kNone, kMembers, kTagPatterns };
  static Editor editorOf(const Policy& policy);

  // A policy line of its own of a group kind or ssid may be deleted; built-in policies
  // and those a resource's servers make may not.
  static bool isDeletable(const Policy& policy);
  // Takes the policy's line out; the configuration is loaded again and the change
  // announced. False, changing nothing, when it may not be deleted or the save is refused.
  bool deletePolicy(const std::string& name);
  // Gives the policy the icon at `path` (saved and loaded again; the engine need not
  // hear of it). False for an unknown policy, an empty or the same path, or a refused save.
  bool setImagePath(const std::string& name, const std::string& path);

  // The member editor's pool: every server tag except the built-in names, then, for a
  // new or a static policy, PROXY, DIRECT, REJECT and every other policy's name.
  std::vector<std::string> offeredMembers(const std::optional<Policy>& edited) const;
  // The name a new policy gets when none is given: "Policy-<seconds since 1970>".
  static std::string newPolicyName(std::optional<PLMDate> now = std::nullopt);

  // The policies that are lines of their own (not made from a resource's servers), in
  // configuration order.
  std::vector<Policy> linePolicies() const;
  // Puts the policy lines into a new order in place: `rows` are the rows of the policy
  // lines (linePolicies) in the order wanted, and the i-th policy row receives the
  // text of rows[i]. A change is loaded again and announced as a reorder, which the
  // engine need not hear of; nothing is announced unless it was written.
  enum class Reordered { kUnchanged, kSaved, kRefused };
  Reordered reorder(const std::vector<int32_t>& rows);

  // What a save came to.
  struct Saved {
    enum class Kind {
      kIgnored,    // the name may not be used: nothing is shown, the editor stays
      kRefused,    // `refusal` is the text key to show; the editor stays
      kUnchanged,  // the line is as it was: nothing is written
      kSaved,      // `line` written, the configuration loaded again and the change announced
    };
    Kind kind = Kind::kIgnored;
    std::string refusal;
    std::vector<std::string> arguments;  // what the refusal's "%@" stand for, in order
    std::string line;
  };
  // Saves the member editor's result. The name may not be empty, built in, a server's
  // tag or another policy's name (for any kind of group, so a rename never makes two
  // policies of one name). Too few members for the kind is refused with
  // MESSAGE_POLICY_ONE_MEMBER or MESSAGE_POLICY_TWO_MEMBERS (the kind's keyword), a name
  // that does not read back as written with MESSAGE_POLICY_NAME (the name); a
  // configuration that refuses the edit with MESSAGE_UNKNOWN_ERROR_MESSAGE.
  Saved saveMembers(const std::optional<Policy>& original, const std::string& name, const std::string& imagePath,
                    const std::vector<std::string>& members);

  // The servers a policy of tag patterns selects, in the configuration's server order:
  // the tagged servers of the enabled, tagged server resources whose tag the resource
  // pattern matches, whose own tag the server pattern matches (anywhere in the tag,
  // letter case counts). An empty pattern, or one that does not compile, selects
  // everything. The configuration's own servers are never selected.
  std::vector<std::string> tagPatternMatches(const std::string& resourcePattern,
                                             const std::string& serverPattern) const;
  // The kinds the tag-pattern editor offers, by keyword in table order, and the one a new
  // policy starts as (static). A kind's keyword (empty when unknown) and the kind of an
  // offered keyword (none for another).
  static std::vector<std::string> tagPatternKinds();
  static uint64_t newTagPatternKind();
  static std::string kindKeyword(uint64_t type);
  static std::optional<uint64_t> tagPatternKindNamed(const std::string& keyword);
  // The tag-pattern editor's result: the kind (a group kind), name, icon and patterns.
  struct TagPatterns {
    uint64_t type = 0;
    std::string name, imagePath, resourcePattern, serverPattern;
  };
  // Saves it. Refusals, in this order: no name (PELLUMO_0617); a built-in name in any
  // case or another policy's name (PELLUMO_0240, only when the name is new); no pattern
  // (PELLUMO_0619); a resource or a server pattern that does not compile (PELLUMO_0620,
  // PELLUMO_0621); no server selected (PELLUMO_0618); a name that does not read back as
  // written (MESSAGE_POLICY_NAME); a configuration that refuses the edit
  // (MESSAGE_UNKNOWN_ERROR_MESSAGE). An edited policy keeps its check options and the
  // members written before its options; a new one checks every 600 s, without
  // tolerance or alive checking. A saved edit that keeps the kind, or makes it static,
  // is announced as a policy change; any other as a configuration change.
  Saved saveTagPatterns(const std::optional<Policy>& original, const TagPatterns& edited);

  // A policy was added, edited, deleted, given an icon or the policies reordered through
  // this store.
  PLMSignal<> changed;

 private:
  PLMConfigurationAccess configuration_;
};
