#pragma once
// The task list: the configuration's [task_local] tasks (PLMTaskRows) with search,
// reorder, the switch of all tasks, adding tasks (PLMTaskAdding), and the actions on
// one task: run it in the engine with
// or without its log followed, switch it on or off, edit it, edit or view its script,
// share its line, fetch its script again, delete it. Every change goes through the
// task store, which announces it (the engine reloads where it cares); the list follows
// the store's changes and the configuration's (an edit of the file). A save that fails
// is reported and the list shows the file again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMTaskStore.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/tasks/PLMTaskAdding.h"
#include "ui/screens/tasks/PLMTaskScripts.h"

class PLMConfigurationEvents;
class PLMEngineControl;
class PLMImageCache;
class PLMPersistentDataArchive;
class PLMPersistentDataMenuCoordinator;
class PLMResourceUpdater;
class PLMSwitches;
class PLMTaskListViewCell;

class PLMTaskListViewController : public PLMListSheetViewController {
 public:
  struct Stores {
    std::shared_ptr<PLMTaskStore> tasks;
    // Runs a task; whether the scripts' store may be replaced.
    std::shared_ptr<PLMEngineControl> engine;
    // The switch of all tasks.
    std::shared_ptr<PLMSwitches> switches;
    // The scripts' updates and errors.
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMImageCache> images;
    // Edits of the file made outside the application.
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMPersistentDataArchive> persistentData;
  };
  PLMTaskListViewController(int64_t targetRow, Stores stores);
  ~PLMTaskListViewController() override;
  std::string className() const override { return "PLMTaskListViewController"; }

  const std::vector<PLMTaskRecord>& taskArray() const { return taskArray_; }
  const std::vector<PLMTaskRecord>& searchResultTasks() const { return searchResultTasks_; }
  // The configuration's tasks read again, filtered and shown.
  void refreshList();
  // The filter: the tag or the script location holds the search text, ignoring case.
  void updateSearchResults();
  const std::string& searchText() const { return searchText_; }

  PLMTaskAdding& adding() { return adding_; }

  // ---- the switch of all tasks
  void setAllTasksEnabled(bool on);

  // ---- order
  // Reorder mode, when allowed: not searching, no script updating, two tasks at least.
  bool beginReorder();
  bool reordering() const { return reordering_; }
  void moveTask(int64_t from, int64_t to);

  // ---- one task
  bool tunnelConnected() const;
  void runTask(const PLMTaskRecord& task, bool withLog) { scripts_.run(task, withLog); }
  void deleteTask(const PLMTaskRecord& task);
  void toggleTask(const PLMTaskRecord& task);
  // Their scripts' state and the actions on them.
  PLMTaskScripts& scripts() { return scripts_; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void searchTextDidChange(const std::string& text) override;

 private:
  void fillCell(PLMTaskListViewCell& cell, const PLMTaskRecord& task, bool updating);
  void askAllTasksEnabled();
  void endReorder();
  void failed();
  void refreshTaskSwitchButton();

  Stores stores_;
  PLMTaskScripts scripts_;
  PLMTaskAdding adding_;
  std::vector<PLMTaskRecord> taskArray_, searchResultTasks_;
  std::string searchText_;
  bool reordering_ = false;
  std::shared_ptr<PLMUIButton> switchButton_;
  std::shared_ptr<PLMPersistentDataMenuCoordinator> persistentDataMenuCoordinator_;
  PLMConnections connections_;
};
