#pragma once
// The scripts of the task list's tasks: whether one is being fetched, the time and error
// texts its row shows, and the actions on it: run its task in the engine (the script
// fetched first; with or without its log followed), edit a local file (the cache follows
// it), view a remote script's cached copy, and fetch scripts again.
//
// Contract: main queue only. The piece lives as long as its list, which presents what it
// opens and is drawn again after a change of a script's state; what comes back after
// the list went (a fetched script, the engine's answer) does nothing.
#include <memory>
#include <string>
#include <vector>

class PLMEngineControl;
class PLMTaskStore;
class PLMImageCache;
class PLMListSheetViewController;
class PLMResourceUpdater;
struct PLMTaskRecord;

class PLMTaskScripts {
 public:
  PLMTaskScripts(PLMListSheetViewController& list, std::shared_ptr<PLMEngineControl> engine,
                 std::shared_ptr<PLMTaskStore> tasks, std::shared_ptr<PLMResourceUpdater> resources,
                 std::shared_ptr<PLMImageCache> images);

  bool isUpdating(const PLMTaskRecord& task) const;
  // The row's time text: empty while updating; a remote script's cache age, or
  // PELLUMO_0208 without a cached copy; PELLUMO_0207 for a missing local file.
  std::string timeText(const PLMTaskRecord& task) const;
  // The script's last download or read error; empty without one.
  std::string errorText(const PLMTaskRecord& task) const;
  // The error of a task's script is dropped (the task went or was switched off).
  void forgetError(const PLMTaskRecord& task);

  // Only while the engine is connected and the script is cached once fetched.
  void run(const PLMTaskRecord& task, bool withLog);
  // A local script in the script editor; an unreadable one is named on its row.
  void editFile(const PLMTaskRecord& task);
  // A remote script's cached copy, read only.
  void viewFile(const PLMTaskRecord& task);
  // Fetches the scripts of `tasks` again that are not being fetched; a disabled task's
  // only when `disabledToo`.
  void update(const std::vector<PLMTaskRecord>& tasks, bool disabledToo);

 private:
  PLMListSheetViewController& list_;
  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMTaskStore> tasks_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMImageCache> images_;
};
