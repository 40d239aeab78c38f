#pragma once
// Brings what the configuration names outside its file into the configuration
// manager's caches: remote server, filter and rewrite lists, the scripts of tasks,
// HTTP backends, script rewrites, location checkers and the resource parser, and the
// bodies of echo-response rewrites. It starts downloads and local re-reads, keeps the
// resources whose download runs (their count is `updatingCount`), the last failure
// text of each resource, decides by age what is due, reloads the configuration when a
// list changed, and deletes cache files nobody names any more.
//
// A resource is known by its string (a URL, or a file name in the Profiles, Scripts or
// Data folder); lists and scripts are fetched from the text before the first "#",
// data from the whole string. A local name that is no single file name inside its
// folder is refused.
//
// Contract: every operation runs on the main queue, and every completion moves there
// before it touches the sets, the count or the error tables. What it changed in the
// configuration it tells the hub through the configuration it is given; the count is
// announced by its signal.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMRemoteResource;
class PLMTaskEntry;

class PLMResourceUpdater : public std::enable_shared_from_this<PLMResourceUpdater> {
 public:
  enum ScriptType : int64_t {
    kResourceParser = 0,
    kLocationChecker = 1,
    kRewriteScript = 2,
    kTaskScript = 3,
    kBackendScript = 4,
  };
  using Resources = std::vector<std::shared_ptr<const PLMRemoteResource>>;
  using Errors = std::map<std::string, std::string>;
  // A task's switch and script location; the task lines belong to the scripting layer.
  struct TaskScript {
    bool enabled = false;
    std::string scriptLocation;
  };
  using TaskScriptReader = std::function<std::optional<TaskScript>(const PLMTaskEntry& task)>;

  static std::shared_ptr<PLMResourceUpdater> create(PLMConfigurationAccess configuration);
  // The configuration whose caches it fills, and where it tells the hub what changed.
  const PLMConfigurationAccess& configuration() const { return configuration_; }
  void setTaskScriptReader(TaskScriptReader reader) { taskScriptReader_ = std::move(reader); }
  const TaskScriptReader& taskScriptReader() const { return taskScriptReader_; }
  // Called with the server-list cache keys still in use, so the traffic usage of
  // lists that went can be dropped.
  void setServerKeysInUseHandler(std::function<void(const std::set<std::string>& keys)> handler) {
    serverKeysInUse_ = std::move(handler);
  }

  void updateScriptResources(const std::vector<std::string>& strings, int64_t type, bool onlyLocal = false);
  void updateDataResources(const std::vector<std::string>& strings, bool onlyLocal = false);
  // One script or body fetched as above, then `done` on the main queue once the tables
  // and the cache are written, with the failure's text (none: stored). A string already
  // being fetched answers at once with none; a refused name with its refusal.
  using ItemDone = std::function<void(const std::optional<std::string>& error)>;
  void updateScriptResource(const std::string& string, int64_t type, ItemDone done);
  void updateDataResource(const std::string& string, ItemDone done);
  void updateRemoteServerResources(const Resources& resources, bool onlyLocal = false);
  void updateRemoteFilterResources(const Resources& resources, bool onlyLocal = false);
  void updateRemoteRewriteResources(const Resources& resources, bool onlyLocal = false);
  // Re-read one local script or body into its cache; the handler gets YES in any case
  // (also at once for a URL).
  void updateLocalScriptResource(const std::string& string, int64_t type, std::function<void(bool)> completion);
  void updateLocalDataResource(const std::string& string, std::function<void(bool)> completion);
  // The import of resources: each resource is written as a new cache; the handler runs
  // once per resource. Nothing is reloaded or posted.
  void updateAllRemoteResourcesWithServerResources(const Resources& servers, const Resources& filters,
                                                   const Resources& rewrites, std::function<void(bool)> completion);
  void checkAndUpdateAllRemoteResources();
  void updateAllRemoteResources();
  // Whether updateAllRemoteResources has anything to fetch: an enabled remote list, the
  // resource parser, a location checker or a task.
  bool hasResourcesToUpdate() const;
  void removeDiscardedRemoteResources();
  // Every local script and body of tasks, HTTP backends and rewrites read again (a
  // scripts folder changed).
  void rereadLocalScripts();
  // Everything of the enabled entries that names a file rather than a URL read again:
  // scripts of every kind (the parser and location checkers too), bodies, and the server,
  // filter and rewrite lists (the sync folder was switched: the same names now stand
  // for other files). Nothing is downloaded.
  void rereadLocalResources();
  // The due scripts and bodies of a configuration change (not the remote lists).
  void updateScheduledScriptsAndData();
  // The engine's start: every script and body the configuration names, of entries
  // switched off too, read into its cache when it is a local file (completions ignored).
  void prepareLocalScripts();

  std::optional<PLMDate> lastUpdatedDateForServerRemoteResource(const std::optional<std::string>& key) const;
  std::optional<PLMDate> lastUpdatedDateForFilterRemoteResource(const std::optional<std::string>& key) const;
  std::optional<PLMDate> lastUpdatedDateForRewriteRemoteResource(const std::optional<std::string>& key) const;
  std::optional<PLMDate> lastUpdatedDateForScriptResource(const std::optional<std::string>& key) const;
  std::optional<PLMDate> lastUpdatedDateForDataResource(const std::optional<std::string>& key) const;

  // What a list row tells of the script or data file an entry names: whether its
  // download runs, its last failure, and for a downloaded file when it last came (none:
  // never), for a local one whether it is missing from its folder.
  struct ItemStatus {
    bool updating = false;
    std::string error;  // empty: none
    bool remote = false;
    std::optional<PLMDate> updated;
    bool missing = false;
  };
  ItemStatus scriptStatus(const std::string& location) const;
  ItemStatus dataStatus(const std::string& location) const;

  uint64_t updatingCount() const { return updatingCount_; }
  const std::set<std::string>& updatingRemoteResourceURLMutableSet() const { return remoteInFlight_; }
  const std::set<std::string>& updatingScriptResourceURLMutableSet() const { return scriptInFlight_; }
  const std::set<std::string>& updatingDataResourceURLMutableSet() const { return dataInFlight_; }
  Errors& serverResourceErrorMutableDictionary() { return serverErrors_; }
  Errors& filterResourceErrorMutableDictionary() { return filterErrors_; }
  Errors& rewriteResourceErrorMutableDictionary() { return rewriteErrors_; }
  Errors& scriptResourceErrorMutableDictionary() { return scriptErrors_; }
  Errors& dataResourceErrorMutableDictionary() { return dataErrors_; }
  // The clock that decides what is due and what is old (tests fix it).
  void setClock(std::function<PLMDate()> clock) { clock_ = std::move(clock); }
  // Setting the count again (even to its value) tells its observers.
  void setUpdatingCount(uint64_t count);
  // Every setting of the count, with the count.
  PLMSignal<uint64_t> updatingCountChanged;

  // The update interval of scripts and bodies (standard kPLMUpdateInterval); a value
  // below 1 means never by age.
  static int64_t scriptUpdateInterval();
  // The interval of the automatic updates as the settings show it (seconds; -1: never,
  // also while none is stored), and stored.
  int64_t automaticUpdateInterval() const;
  void setAutomaticUpdateInterval(int64_t seconds);

 private:
  enum class ListKind { Server, Filter, Rewrite };
  // Which entries' scripts and bodies a walk takes.
  enum class Scope { Enabled, EveryBody, Every };
  struct Location {
    std::string URLString;
    bool remote = false;
  };
  explicit PLMResourceUpdater(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}
  void refreshCount();
  void updateItems(bool script, const std::vector<std::string>& strings, int64_t type, bool onlyLocal,
                   const ItemDone& done = {});
  void updateList(ListKind kind, const Resources& resources, bool onlyLocal);
  void listFetched(ListKind kind, const std::shared_ptr<const PLMRemoteResource>& resource, bool remote,
                   std::optional<std::string> error, bool empty, bool ok, bool changed,
                   const std::vector<std::string>& removed, const std::vector<std::string>& added);
  void scriptItems(const std::function<void(const std::string& string, int64_t type)>& script,
                   const std::function<void(const std::string& string)>& data, Scope scope);
  Errors& errorsOf(ListKind kind);
  std::optional<std::string> listKey(ListKind kind, const std::string& string) const;

  PLMConfigurationAccess configuration_;
  std::function<PLMDate()> clock_ = PLMDate::now;
  TaskScriptReader taskScriptReader_;
  std::function<void(const std::set<std::string>&)> serverKeysInUse_;
  std::set<std::string> remoteInFlight_, scriptInFlight_, dataInFlight_;
  uint64_t updatingCount_ = 0;
  Errors serverErrors_, filterErrors_, rewriteErrors_, scriptErrors_, dataErrors_;
};
