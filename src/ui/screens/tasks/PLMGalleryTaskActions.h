#pragma once
// What the gallery does with its tasks: a tap on a task offers adding or removing it,
// viewing its script, and adding, removing or viewing its add-on rewrite resource, each
// after the busy indicator has had a moment to show; several picked tasks are added at
// once. It keeps which script locations the configuration holds (a task there, with
// exactly that location, is used) and tells the gallery when that changed. An added
// task's script is fetched at once.
//
// Contract: main queue only. The actions live as long as their gallery; what comes back
// after it went (a download) does nothing.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMResourceUpdater;
class PLMTaskStore;

class PLMGalleryTaskActions {
 public:
  struct Stores {
    std::shared_ptr<PLMTaskStore> tasks;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMTaskGalleryStore> gallery;
  };
  PLMGalleryTaskActions(PLMListSheetViewController& list, Stores stores, std::function<void()> usedChanged);

  const std::set<std::string>& used() const { return used_; }
  // The action sheet of one task.
  void offer(const PLMGalleryTask& task);
  void addTask(const PLMGalleryTask& task);
  void removeTask(const PLMGalleryTask& task);
  void viewScript(const PLMGalleryTask& task);
  void addAddOn(const PLMGalleryTask& task);
  void removeAddOn(const std::string& configuredLine);
  void viewAddOn(const PLMGalleryTask& task);
  // The tasks first in the configuration in this order; `done` runs before the outcome
  // is told.
  void addAll(std::vector<PLMGalleryTask> tasks, std::function<void()> done);

 private:
  PLMListSheetViewController& list_;
  Stores stores_;
  std::function<void()> usedChanged_;
  std::set<std::string> used_;
};
