#pragma once
// The task editor: adds a task to [task_local] or edits one. Four fields (tag,
// schedule, script location, image location); the script comes from the scripts
// folder's picker, the image from the symbol picker. Done builds the task, proves that
// its line reads back, and saves it through the task store: a new task goes first in
// the section; an edit keeps the task's switch and devices (the store reloads the
// engine only when an enabled task's schedule or script changed). Nothing is written
// for an edit without changes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMTaskDetailViewController : public PLMListSheetViewController {
 public:
  PLMTaskDetailViewController(std::optional<PLMTaskRecord> task, std::shared_ptr<PLMTaskStore> tasks);
  std::string className() const override { return "PLMTaskDetailViewController"; }

  // The fields as typed.
  std::string tag, schedule, script, image;
  const std::optional<PLMTaskRecord>& originalTask() const { return originalTask_; }

  void doneButtonClicked();
  // Closes the editor; with edits not saved (a new task with anything typed), asks first
  // whether to discard them.
  void cancelButtonClicked();
  bool hasUnsavedChanges() const;
  // The scripts folder's ".js" files to pick from, and the pick.
  void presentFilePicker();
  void presentSymbolPicker();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // An error alert of the text `key`, with `value` in its place holder.
  void refuse(const char* key, const std::string& value = {});

  std::optional<PLMTaskRecord> originalTask_;
  std::shared_ptr<PLMTaskStore> tasks_;
};
