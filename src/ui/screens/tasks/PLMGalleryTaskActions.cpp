#include "ui/screens/tasks/PLMGalleryTaskActions.h"

#include "hub/PLMResourceUpdater.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

// The pause that lets the busy indicator show before an edit.
constexpr double kGalleryPause = 0.3;

void succeeded() {
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
}

}  // namespace

PLMGalleryTaskActions::PLMGalleryTaskActions(PLMListSheetViewController& list, Stores stores,
                                             std::function<void()> usedChanged)
    : list_(list), stores_(std::move(stores)), usedChanged_(std::move(usedChanged)) {
  for (const auto& t : stores_.tasks->tasks()) used_.insert(t.scriptLocation);
}

void PLMGalleryTaskActions::offer(const PLMGalleryTask& task) {
  const auto configured = PLMTaskGalleryStore::configuredTask(task, stores_.tasks->tasks());
  const auto configuredAddOn = task.addOn ? stores_.gallery->configuredAddOn(*task.addOn) : std::nullopt;
  auto later = [this](const char* title, std::function<void()> work) {
    return PLMAlert::Action{title, PLMUIAlertActionStyle::Default, false,
                            [this, work] { list_.withLoadingOverlay(kGalleryPause, work); }};
  };
  std::vector<PLMAlert::Action> actions;
  if (!configured)
    actions.push_back(later("PELLUMO_0542", [this, task] { addTask(task); }));
  else
    actions.push_back(later("PELLUMO_0550", [this, task] { removeTask(task); }));
  actions.push_back(later("PELLUMO_0543", [this, task] { viewScript(task); }));
  if (task.addOn) {
    if (!configuredAddOn)
      actions.push_back(later("PELLUMO_0546", [this, task] { addAddOn(task); }));
    else
      actions.push_back(later("PELLUMO_0548", [this, line = *configuredAddOn] { removeAddOn(line); }));
    actions.push_back(later("PELLUMO_0547", [this, task] { viewAddOn(task); }));
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.message = PLMText::verbatim(task.task.line),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(list_);
}

void PLMGalleryTaskActions::addTask(const PLMGalleryTask& task) {
  if (!stores_.tasks->prepend(task.task)) return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  used_.insert(task.task.scriptLocation);
  usedChanged_();
  succeeded();
  if (!stores_.resources->updatingScriptResourceURLMutableSet().count(task.task.scriptLocation))
    stores_.resources->updateScriptResources({task.task.scriptLocation}, PLMResourceUpdater::kTaskScript);
}

void PLMGalleryTaskActions::removeTask(const PLMGalleryTask& task) {
  auto configured = PLMTaskGalleryStore::configuredTask(task, stores_.tasks->tasks());
  if (!configured || !stores_.tasks->remove(*configured))
    return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  used_.erase(task.task.scriptLocation);
  usedChanged_();
  succeeded();
}

void PLMGalleryTaskActions::viewScript(const PLMGalleryTask& task) {
  auto address = PLMTaskGalleryStore::scriptAddress(task.task.scriptLocation);
  if (!address) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(task.task.scriptLocation));
  stores_.gallery->downloadText(
      *address, true, list_.whileAlive([this](std::optional<PLMError> error, std::optional<std::string> text) {
        if (!text) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
        PLMOpen(list_, PLMTo::ScriptEditor{.script = *text, .saveDisabled = true});
      }));
}

void PLMGalleryTaskActions::addAddOn(const PLMGalleryTask& task) {
  if (!task.addOn) return;
  stores_.gallery->addAddOn(
      *task.addOn, list_.whileAlive([this](std::optional<std::string> error, std::optional<std::string> summary) {
        if (error) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(*error));
        if (!summary) return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
        succeeded();
        PLMAlert{.title = "TITLE_SUCCESS",
                 .message = PLMText::verbatim(*summary),
                 .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
            .present(list_);
      }));
}

void PLMGalleryTaskActions::removeAddOn(const std::string& configuredLine) {
  if (!stores_.gallery->removeAddOn(configuredLine))
    return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  succeeded();
}

void PLMGalleryTaskActions::viewAddOn(const PLMGalleryTask& task) {
  auto address = task.addOn ? PLMTaskGalleryStore::addOnAddress(task.addOn->url) : std::nullopt;
  if (!address) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(task.addOn ? task.addOn->url : ""));
  stores_.gallery->downloadText(
      *address, false, list_.whileAlive([this](std::optional<PLMError> error, std::optional<std::string> text) {
        if (!text) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
        PLMOpen(list_, PLMTo::TaskLog{.title = PLMText("PELLUMO_0372").resolved(), .log = *text});
      }));
}

void PLMGalleryTaskActions::addAll(std::vector<PLMGalleryTask> tasks, std::function<void()> done) {
  list_.withLoadingOverlay(kGalleryPause, [this, tasks = std::move(tasks), done = std::move(done)] {
    std::vector<PLMTaskRecord> records;
    for (const auto& t : tasks) records.push_back(t.task);
    const bool saved = stores_.tasks->prependAll(records);
    done();
    if (!saved) return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
    for (const auto& t : tasks) used_.insert(t.task.scriptLocation);
    usedChanged_();
    PLMAlert{.title = "TITLE_SUCCESS",
             .message = PLMText::verbatim(PLMText("PELLUMO_0561").resolved() + " " + std::to_string(tasks.size()) +
                                          " " + PLMText("PELLUMO_0562").resolved()),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(list_);
  });
}
