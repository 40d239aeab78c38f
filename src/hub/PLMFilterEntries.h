#pragma once
// The routing rules as the filter screens see them: plain records of every rule in
// effect and of the panel's sections (the local rules, then each enabled resource that
// contributes rules), the policy kind a name stands for, the editor's checks and saves,
// switching and deleting a local rule, and what the resource menu does with a resource.
// Every edit goes through the configuration manager's line edits.
//
// Contract: main queue. The hub owns one (hub->filters()). A saved edit is loaded
// again and announced to the hub (whose reload round follows, so the engine takes
// it); the store then emits `rulesChanged` for a
// rule's edit, `resourceChanged` with the address for a resource's. A refused edit
// changes nothing and emits nothing. Records are values: an edit names the rule by its
// line and row as they were read, and a stale record (the file changed meanwhile) is
// refused like any failed save.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMResourceInput.h"
#include "platform/PLMSignal.h"

class PLMResourceUpdater;

struct PLMFilterRecord {
  std::string line;         // the line as it stands (a switched-off rule keeps its "-")
  std::string enabledLine;  // the line of the rule switched on: what is shared
  int32_t row = 0;          // its row in the file; 0 when not from the file
  uint64_t type = 0;        // 1 host ... 9 ip-asn, 10 final
  std::string keyword;      // the type's keyword ("host-suffix")
  std::string param, policy;
  bool disabled = false;
  bool forcedPolicy = false;  // the resource forces its policy on the rule
  std::string resourceURL, resourceTag;
  uint64_t boundInterface = 0;
  std::string interfaceName;

  bool remote() const { return !resourceURL.empty(); }
  bool final() const { return type == kFinal; }
  static constexpr uint64_t kGeoIP = 8, kFinal = 10;
  bool operator==(const PLMFilterRecord&) const = default;
};

struct PLMFilterSection {
  std::string key;  // the resource's address; "" for the local rules
  bool local() const { return key.empty(); }
  uint64_t resourceType = 1;  // 1 a filter resource (and the local rules), 2 a rewrite resource
  std::string tag, policyName, imagePath, hash;
  bool enabled = true;
  bool localFile = false;  // the address names a file of the Profiles folder
  std::vector<PLMFilterRecord> rules;
};

class PLMFilterEntries {
 public:
  // `resources`: where a resource's downloads, errors and updates are kept.
  PLMFilterEntries(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources);

  // ---- reading
  // Every rule in effect: the local ones and those of the enabled resources, in order.
  std::vector<PLMFilterRecord> filters() const;
  // The panel's sections in the configuration manager's order.
  std::vector<PLMFilterSection> sections() const;
  // A line read as a rule (row 0 unless given); none when it is not a rule line.
  static std::optional<PLMFilterRecord> parse(const std::string& line, int32_t row = 0);

  // The names the kinds are told by: the servers' tags and the policies' names.
  struct Names {
    std::set<std::string> servers, policies;
  };
  Names names() const;
  // The kind of a policy name: 1 direct, 2 proxy, 3 reject (any case), 4 a server's tag,
  // 5 a policy's name, 0 anything else. A rule tests the policies first, a resource's
  // header the servers first.
  enum class Order { PoliciesFirst, ServersFirst };
  static int policyKind(const std::string& name, const Names& names, Order order);
  // The three built-in names in upper case, any other as written.
  static std::string shownPolicy(const std::string& name);
  // What a row shows as the rule's value: GeoIP upper-cased, the final rule its keyword.
  static std::string shownParam(const PLMFilterRecord& rule);
  // The count a header shows: the number, or the capped text from 1,000 on.
  static std::string countText(size_t count);

  // ---- the panel's folds (by section key, for the life of the store)
  bool isUnfolded(const std::string& key) const;
  void setUnfolded(const std::string& key, bool unfolded);

  // ---- the browser
  // A search over value, keyword and policy, ignoring case; empty: all.
  static std::vector<PLMFilterRecord> search(const std::vector<PLMFilterRecord>& rules, const std::string& text);
  // The cached rules of a resource (by its address), each marked with the resource and
  // its forced policy, and the cache file behind them (none without rules).
  struct Cached {
    std::vector<PLMFilterRecord> rules;
    std::optional<std::string> file;
  };
  Cached cachedRules(const std::string& key) const;
  // A byte copy of `file` named "yyyyMMdd_HHmmss.snippet" (`stamp`) in the temporary
  // folder; none when it cannot be made (a copy of that name exists already).
  std::optional<std::string> exportSnippet(const std::string& file, const std::string& stamp) const;

  // ---- edits of a local rule (saved, loaded and announced as FilterDelete)
  bool setEnabled(const PLMFilterRecord& rule, bool enabled);
  bool remove(const PLMFilterRecord& rule);

  // ---- the editor
  // The nine keywords the type picker offers, upper-cased (never FINAL).
  static std::vector<std::string> typeOptions();
  // The value row's example for a type keyword (any case); none: the generic hint.
  static std::optional<std::string> example(const std::string& keyword);
  // The policy picker: the policies' names in order, then PROXY, DIRECT and REJECT.
  std::vector<std::string> policyOptions() const;
  // The enabled filter resources whose address names a local snippet file, sorted.
  std::vector<std::string> snippetOptions() const;

  struct Draft {
    std::string type, param, policy;  // as typed or picked (trimmed here)
    std::string snippet;              // the snippet that takes a new rule; "": [filter_local]
  };
  struct Saved {
    enum Kind {
      Refused,    // `message` is the key of the first failed check; nothing written
      Unchanged,  // an opened rule as it was: nothing written
      Replaced,   // the opened rule's line replaced (DidChanged posted)
      Added,      // a new line first in [filter_local] (FilterAdded), or in the snippet (its
                  // resource's update then reads it again; nothing is emitted)
      Failed,     // the configuration manager refused the write: `message` is the key
    } kind = Refused;
    std::string message;
    // A refused value: the key of what the rule's type takes ("A HOST rule takes ...").
    std::string expectation;
    // A refused value longer than its type takes (a host name's 253 characters): its
    // length; 0 otherwise.
    size_t length = 0;
    std::string line;  // the written line
  };
  // The longest value a host rule (HOST, HOST-SUFFIX, HOST-WILDCARD, HOST-KEYWORD)
  // takes: a whole host name's.
  static constexpr size_t kLongestHostValue = 253;
  // The key of the sentence saying what a rule of `type` takes as its value.
  static const char* valueExpectation(uint64_t type);
  // Checks the draft (type, value, policy, the rule, its line read back) and writes it:
  // over `original` when given, else as a new rule.
  Saved save(const std::optional<PLMFilterRecord>& original, Draft draft);

  // ---- a resource (by its address)
  // The link that adds the resource elsewhere; none when it cannot be expressed.
  std::optional<std::string> shareLink(const std::string& key) const;
  // The resource form's record of the filter (or, `rewrite`, rewrite) resource at that
  // address; none when the configuration names none.
  std::optional<PLMResourceInput::Resource> resourceRecord(const std::string& key, bool rewrite) const;
  // The link written into a "yyyyMMdd_HHmmss.applink" file of the temporary folder.
  static std::optional<std::string> linkFile(const std::string& link);
  // Its local snippet file's path and text; none for a remote address or unreadable text.
  static std::optional<std::pair<std::string, std::string>> snippetFile(const std::string& key);
  // The error its last update left; none when it has none.
  std::optional<std::string> lastError(const std::string& key) const;
  bool isUpdating(const std::string& key) const;
  // Starts its update; a rewrite resource's update fetches the scripts and bodies its
  // cached rules named again as well.
  void update(const std::string& key);
  // Deletes it (its stored error goes too), saved, loaded and announced as DidChanged.
  bool deleteResource(const std::string& key);
  // Sets its icon (saved and loaded again; the engine need not hear of it); false when
  // it is the current one or the write is refused.
  bool setImagePath(const std::string& key, const std::string& path);

  // A local rule was switched, removed, replaced or added through this store.
  PLMSignal<> rulesChanged;
  // The resource of that address was deleted or given another icon through this store.
  PLMSignal<std::string> resourceChanged;

 private:
  PLMConfigurationManager& manager() const;

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::map<std::string, bool> folds_;
};
