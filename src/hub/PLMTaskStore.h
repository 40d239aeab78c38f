#pragma once
// The configuration's [task_local] section as the task screens see it: plain records
// in file order, the rules of a task's script location (remote or local, its file, its
// cached copy), and the edits of the section.
//
// Contract: main queue. Records are values: an edit names the task by its line and
// row as they were read, and a stale record (the file changed meanwhile) is refused by
// the configuration manager like any other failed save. An edit that saved reloads the
// configuration, announces to the hub what the change was (the hub's reload round
// follows where the engine cares) and then emits `changed`; a refused edit changes nothing and emits nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"

class PLMConfigurationEditor;

struct PLMTaskRecord {
  std::string line;  // the line as the system prints it
  int32_t row = 0;   // its row in the file; 0 when not from the file
  std::string tag;   // empty: none
  std::string crontab;
  uint32_t type = 0;  // 0 cron, 1 network event, 2 interaction event
  std::string scriptLocation;
  std::string imageLocation;  // empty: none
  bool enabled = true;
  std::vector<std::string> requireDevices;

  bool operator==(const PLMTaskRecord&) const = default;
  // What a list calls it: its tag, else its script's file name (a task added without a
  // tag), else its script's location.
  std::string shownName() const;
};

enum class PLMTaskChange {
  Added,   // one task or several, first in the section
  Edited,  // a task replaced, its switch flipped
  Removed,
  Moved,
};

class PLMTaskStore {
 public:
  explicit PLMTaskStore(PLMConfigurationAccess configuration);

  // The tasks of the configuration in use, in file order.
  std::vector<PLMTaskRecord> tasks() const;
  // A line of the section (row 0 unless given); none when it is not a task line.
  static std::optional<PLMTaskRecord> parse(std::string_view line, int32_t row = 0);
  // Why `line` is no task line, as the configuration's errors say it ("a task line is
  // ..."); empty when it is one.
  static std::string refusalOf(std::string_view line);
  // A task from its fields; none unless the schedule is an event word or a cron
  // expression with a next time and the script location's text before "#" is a URL.
  static std::optional<PLMTaskRecord> make(const std::string& crontab, const std::string& tag,
                                           const std::string& scriptLocation, const std::string& imageLocation,
                                           bool enabled);
  // The edited task: new fields, the original's switch, devices and row.
  static std::optional<PLMTaskRecord> edited(const PLMTaskRecord& original, const std::string& crontab,
                                             const std::string& tag, const std::string& scriptLocation,
                                             const std::string& imageLocation);
  // The add dialog's test: "event-network", or a cron expression with a next time.
  static bool acceptsNewSchedule(const std::string& text);
  // Same tag, schedule, script and image (an empty tag or image equals a missing one).
  static bool isEqual(const PLMTaskRecord& a, const PLMTaskRecord& b);
  // Same schedule and script location.
  static bool isContentEqual(const PLMTaskRecord& a, const PLMTaskRecord& b);

  // ---- script locations
  // The text before the first "#" is a URL with a scheme.
  static bool isRemote(const std::string& location);
  // The local script's file: the location as one name in the shared scripts folder.
  static std::string localScriptPath(const std::string& location);
  // The name of the cached copy: the MD5 of the whole location.
  static std::string cacheName(const std::string& location);
  // The cached copy's text; none when missing or not UTF-8.
  static std::optional<std::string> cachedScript(const std::string& location);
  // Writes the cached copy named `md5` (true when written or unchanged).
  bool updateScriptCache(const std::string& text, const std::string& md5);
  // The ".js" files (any letter case) directly in the shared scripts folder, sorted by
  // name; no folders, hidden files or longer extensions.
  static std::vector<std::string> localScriptNames();

  // The first line of a run's log file (PLMEngineControl::newLogFile): system, version,
  // build, the application's version and build.
  static std::string logHeaderLine();

  // ---- edits
  // New tasks go first in the section; the engine reloads.
  bool prepend(const PLMTaskRecord& task);
  bool prependAll(const std::vector<PLMTaskRecord>& tasks);
  // The engine reloads when the switch flipped (with the services that follow the
  // configuration) or when an enabled task's schedule or script changed; anything else
  // (a tag, an image) leaves it as it is.
  bool replace(const PLMTaskRecord& original, const PLMTaskRecord& replacement);
  bool remove(const PLMTaskRecord& task);
  // Moves the task's line by `pace` task lines (negative: up).
  bool move(const PLMTaskRecord& task, int64_t pace);
  // The task with its switch flipped (tag kept); none when its line does not parse.
  static std::optional<PLMTaskRecord> toggled(const PLMTaskRecord& task);

  // The section was edited through this store.
  PLMSignal<PLMTaskChange> changed;

 private:
  bool saved(bool ok, PLMConfigurationEdit edit, PLMTaskChange change);
  PLMConfigurationEditor& editor() const;

  PLMConfigurationAccess configuration_;
};
