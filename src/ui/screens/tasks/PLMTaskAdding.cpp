#include "ui/screens/tasks/PLMTaskAdding.h"

#include "hub/PLMTaskStore.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMScreenTable.h"

PLMTaskAdding::PLMTaskAdding(PLMListSheetViewController& list, std::shared_ptr<PLMTaskStore> tasks,
                             std::function<void()> failed)
    : list_(list), tasks_(std::move(tasks)), failed_(std::move(failed)) {}

void PLMTaskAdding::offer() {
  const std::string sample = PLMText("PELLUMO_0622").resolved();
  PLMAlert{.title = "PELLUMO_0368",
           .message = "PELLUMO_0369",
           .fields = {{.placeholder = PLMText::verbatim(sample), .text = sample, .verbatim = true}},
           .actions = {{"ACTION_NEXT", PLMUIAlertActionStyle::Default, false,
                        [this](const PLMAlert::Handler::Texts& texts) { acceptSchedule(texts.at(0)); }},
                       {"PELLUMO_0473", PLMUIAlertActionStyle::Default, false,
                        [this] { PLMOpen(list_, PLMTo::TaskEditor{}); }},
                       {"PELLUMO_0606", PLMUIAlertActionStyle::Default, false, [this] { askLine(); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(list_);
}

void PLMTaskAdding::acceptSchedule(const std::string& typed) {
  const std::string cron(plm_trimSpacesAndTabs(typed));
  if (!PLMTaskStore::acceptsNewSchedule(cron)) return PLMAlert::tell(list_, "TITLE_ERROR", "PELLUMO_0367");
  PLMOpen(list_, PLMTo::ScriptEditor{.cron = cron,
                                     .onSaved = list_.whileAlive(
                                         [this](const std::string& text, const std::string&, const std::string& cron,
                                                const std::string& name) { scriptSaved(text, cron, name); })});
}

void PLMTaskAdding::askLine() {
  PLMAlert{.title = "PELLUMO_0402",
           .message = "PELLUMO_0607",
           .fields = {{.placeholder = "PELLUMO_0469", .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this](const PLMAlert::Handler::Texts& texts) { addTypedLine(texts.at(0)); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(list_);
}

void PLMTaskAdding::addTypedLine(const std::string& typed) {
  auto task = PLMTaskStore::parse(typed);
  // The line as typed, and what a task line is.
  if (!task)
    return PLMAlert::tell(list_, "TITLE_ERROR",
                          PLMText::verbatim(plm_fillObjects(
                              PLMText("MESSAGE_TASK_LINE").resolved(),
                              {std::string(plm_trimSpacesAndTabs(typed)), PLMTaskStore::refusalOf(typed)})));
  list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, task = *task] {
    if (!tasks_->prepend(task)) return failed_();
    PLMAlert::tell(list_, "TITLE_SUCCESS", PLMText::verbatim(task.line));
  });
}

void PLMTaskAdding::scriptSaved(const std::string& text, const std::string& cron, const std::string& name) {
  list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, text, cron, name] {
    // The cached copy is in place before the task exists.
    tasks_->updateScriptCache(text, PLMTaskStore::cacheName(name));
    auto task = PLMTaskStore::make(cron, "", name, "", true);
    if (!task || !tasks_->prepend(*task)) failed_();
  });
}
