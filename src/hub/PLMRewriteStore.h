#pragma once
// The HTTP rewrites of the configuration as the rewrite screens see them: plain records
// grouped in the sections the rewrite panel lists (each enabled inserted resource, the
// local rules, each other enabled resource), the rule a set of typed fields makes, and
// the edits of [rewrite_local], of local snippet files and of the rewrite resources.
//
// Contract: main queue. The hub owns one (hub->rewrites()). An edit of [rewrite_local]
// checks and saves; once saved, the store reloads the configuration, announces to the hub
// what the change was (the hub's reload round follows, so the engine takes it) and emits `rulesChanged`. A resource's
// deletion or new icon emits `resourceChanged` with its address. A rule written into a snippet file has its resource
// read again, which announces itself. A refused edit changes nothing and emits nothing. Records are values: an edit
// names a rule by its line and row as they were read; a stale record (the file changed meanwhile) is refused like any
// other failed save.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMHostnameStore.h"
#include "hub/PLMResourceInput.h"
#include "platform/PLMSignal.h"

class PLMRemoteResource;
class PLMResourceUpdater;

struct PLMRewriteRecord {
  std::string line;  // as written (a switched-off rule's keyword carries a "-")
  int32_t row = 0;   // its row in the configuration; 0 for a resource's rule
  uint64_t action = 0;
  bool enabled = true;
  // It works on the request (its script, if any, runs on the request side).
  bool forward = true;
  std::string urlPattern;
  // Empty: the rule has none.
  std::string header, replacement, compare, contentType, scriptLocation, bodyLocation;
  std::string resourceURL, resourceTag;  // empty URL: a local rule
  std::string shortType;                 // upper-cased, as the rows show it
  std::string enabledLine;               // the line the rule has when switched on

  bool local() const { return resourceURL.empty(); }
  bool operator==(const PLMRewriteRecord&) const = default;
};

struct PLMRewriteSection {
  std::string key;  // the resource's address, "" for the local rules
  std::string tag, hash, imagePath;
  bool snippet = false;  // a file of the shared Profiles folder (its address has no scheme)
  std::vector<PLMRewriteRecord> rules;
  bool local() const { return key.empty(); }
};

class PLMRewriteStore {
 public:
  // `resources`: where the resources, scripts and bodies of the rules are read again and
  // their errors kept.
  PLMRewriteStore(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources);

  std::vector<PLMRewriteSection> sections() const;
  // A rule line (row 0 unless given); none when it is no rewrite.
  static std::optional<PLMRewriteRecord> parse(std::string_view line, int32_t row = 0);

  // The editor's fields, as typed; `param` and `alternate` are the action's third and
  // fourth rows, `location` its body or script location.
  struct Fields {
    uint64_t action = 0;
    std::string url, header, param, alternate, location;
  };
  // The rule the fields make, enabled; none when a field the action needs is empty
  // (after trimming), a value is refused (a pattern that is not ASCII or no valid
  // expression, a filter that does not compile, a location that is neither a file
  // name nor http(s)), or its line does not read back.
  static std::optional<PLMRewriteRecord> make(const Fields& fields);
  // Why the fields make no rule, for the editor to say: the field at fault (a member of
  // Fields; none for the action or the line) and what is wrong with it. None when
  // `make` takes them.
  enum class Problem : uint8_t { kNoAction, kEmpty, kNotASCII, kNoExpression, kNoFilter, kNoLocation, kUnreadLine };
  struct Refusal {
    std::string Fields::*field = nullptr;
    Problem problem = Problem::kNoAction;
  };
  static std::optional<Refusal> refusalOf(const Fields& fields);
  // The fields a rule fills (the inverse of make).
  static Fields fieldsOf(const PLMRewriteRecord& rule);
  // Same action, patterns and arguments; switch and row do not count.
  static bool isEqual(const PLMRewriteRecord& a, const PLMRewriteRecord& b);
  // The rule with its switch flipped; none when its line does not parse.
  static std::optional<PLMRewriteRecord> toggled(const PLMRewriteRecord& rule);

  // The action names in code order (1-20) and a name's code (0: none).
  static const std::vector<std::string>& actionNames();
  static uint64_t actionOfName(const std::string& name);

  // ---- the browser
  // Every rule in effect: the local ones and those of the enabled resources (marked
  // with their resource).
  std::vector<PLMRewriteRecord> rewrites() const;
  // The rules whose URL pattern, action name, script or body location holds `text`,
  // ignoring case; all of them for an empty text.
  static std::vector<PLMRewriteRecord> search(const std::vector<PLMRewriteRecord>& rules, const std::string& text);
  // What a resource's cache holds (by its address): its rules and inspection host names,
  // marked with the resource, and the rule cache's file (none without rules or names).
  struct Cached {
    std::vector<PLMRewriteRecord> rules;
    std::vector<PLMHostRecord> hosts;
    std::optional<std::string> file;
  };
  Cached cachedContent(const std::string& URLString) const;
  // The rule file's bytes, then the filter file's (when given and readable), in a new
  // file of the temporary folder named `stamp`.snippet, or `stamp`-2.snippet and so on
  // when that name is taken (two exports in one second); none when the rule file cannot
  // be read or the copy cannot be written.
  std::optional<std::string> exportSnippet(const std::string& file, const std::optional<std::string>& filterFile,
                                           const std::string& stamp) const;

  // The addresses of the enabled rewrite resources that are local snippet files,
  // sorted.
  std::vector<std::string> snippetDestinations() const;
  // A location whose text before "#" has no URL scheme.
  static bool isLocalLocation(const std::string& location);

  // ---- edits of the rules
  // First in [rewrite_local]; announced as a rule added.
  bool prepend(const PLMRewriteRecord& rule);
  // Writes the line first in the snippet file (a single name in the Profiles folder) and
  // reads that resource again; false when it is missing, unreadable or the write fails.
  bool prependToSnippet(const PLMRewriteRecord& rule, const std::string& snippet);
  // The editor's replacement of a local rule; announced as a rule added.
  bool replace(const PLMRewriteRecord& original, const PLMRewriteRecord& replacement);
  // A local rule switched on (its script or body read again at once) or off (the last
  // error of its script or body goes); announced as a rule deleted.
  bool toggle(const PLMRewriteRecord& rule);
  // A local rule deleted; announced as a rule deleted. `resave` saves the text again
  // first; `forgetFileError` drops the last error of an enabled rule's script or body.
  struct Removal {
    bool resave = false;
    bool forgetFileError = false;
  };
  bool remove(const PLMRewriteRecord& rule, Removal how);

  // ---- resources, by address
  // "pellumo:///add-resource?remote-resource=" and the percent-encoded JSON of its line.
  std::optional<std::string> shareLink(const std::string& URLString) const;
  // The resource form's record of the resource; none when the configuration names none.
  std::optional<PLMResourceInput::Resource> resourceRecord(const std::string& URLString) const;
  // The resource's line is deleted (its last error goes) and the configuration saved
  // again, loaded and announced (to the engine only when the resource was enabled).
  bool deleteResource(const std::string& URLString);
  // The resource of that address read again (downloaded, or its file re-read); false
  // when the configuration names no such rewrite resource.
  bool updateResource(const std::string& URLString);
  bool setImagePath(const std::string& URLString, const std::string& imagePath);

  // The count text of the panel: the number below 1000, else PELLUMO_0732's text.
  static std::string countText(size_t count);

  // A rule of [rewrite_local] was edited through this store.
  PLMSignal<> rulesChanged;
  // The resource of that address was deleted or given another icon through this store.
  PLMSignal<std::string> resourceChanged;

 private:
  bool saved(bool ok, PLMConfigurationEdit edit, bool resave = false);
  std::shared_ptr<const PLMRemoteResource> findRewriteResource(const std::string& URLString) const;

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
};
