#pragma once
// Adding a task to the list: the add alert offers a schedule (which leads to the script
// editor for a new script), the task editor, or a typed line. A schedule that no task
// could run, and a line that is no task, are refused with what a task line is; the
// new task goes first in the list.
//
// Contract: main queue only; it lives as long as its list. A save that fails is handed
// to `failed`.
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"

class PLMTaskStore;

class PLMTaskAdding {
 public:
  PLMTaskAdding(PLMListSheetViewController& list, std::shared_ptr<PLMTaskStore> tasks, std::function<void()> failed);
  void offer();
  // The schedule typed in the add alert: the script editor for a new script, or an error.
  void acceptSchedule(const std::string& typed);
  void askLine();
  void addTypedLine(const std::string& typed);
  // The script editor wrote a new script for a new task of `cron`.
  void scriptSaved(const std::string& text, const std::string& cron, const std::string& name);

 private:
  PLMListSheetViewController& list_;
  std::shared_ptr<PLMTaskStore> tasks_;
  std::function<void()> failed_;
};
