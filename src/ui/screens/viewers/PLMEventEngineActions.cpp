#include "ui/screens/viewers/PLMEventEngineActions.h"

#include "foundation/PLMJSEngineInfo.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"

PLMEventEngineActions::PLMEventEngineActions(PLMListSheetViewController& viewer,
                                             std::shared_ptr<PLMEngineControl> engine)
    : viewer_(viewer), engine_(std::move(engine)) {}

bool PLMEventEngineActions::engineConnected() const {
  return engine_->tunnelStatus() == PLMEngineStatus::Connected;
}

std::optional<std::string> PLMEventEngineActions::javascriptOfTask(const std::string& location) {
  const std::string path = location.substr(0, location.find('#'));
  auto script = PLMTaskStore::isRemote(location) ? PLMTaskStore::cachedScript(location)
                                                 : PLMFiles::readText(PLMTaskStore::localScriptPath(path));
  if (!script || script->empty()) return std::nullopt;
  return script;
}

bool PLMEventEngineActions::canEvaluate(const PLMJSEngineInfo& r) const {
  return r.releaseTimestamp != 0 && r.engineType == 0 && r.engineSourcePath && !r.engineSourcePath->empty() &&
         engineConnected() && javascriptOfTask(*r.engineSourcePath);
}

void PLMEventEngineActions::evaluate(const PLMJSEngineInfo& record, std::function<void()> ran) {
  auto task = PLMTaskStore::make(PLMText("PELLUMO_0622").resolved(), record.engineTag.value_or(""),
                                 record.engineSourcePath.value_or(""), "", false);
  if (!task) return;
  auto log = engine_->newLogFile();
  if (!log) return;
  auto alive = viewer_.weak_from_this();
  PLMOpen(viewer_, PLMTo::TaskLog{.title = task->tag, .logFile = *log}, true,
          [this, alive, line = task->line, log, ran = std::move(ran)] {
            if (!alive.lock()) return;
            auto overlay = PLMLoadingIndicatorView::initWithTop();
            overlay->showHud();
            engine_->testTask(line, log, [this, alive, overlay, ran](bool answered) {
              PLMUIClock::shared().after(0.1, [this, alive, overlay, ran, answered] {
                overlay->removeHud();
                if (!alive.lock()) return;
                if (answered) return ran();
                PLMAlert{.title = "TITLE_ERROR",
                         .message = "PELLUMO_0375",
                         .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
                    .present(viewer_);
              });
            });
          });
}

void PLMEventEngineActions::confirmStop(const PLMJSEngineInfo& record, std::function<void()> stopped) {
  PLMAlert{.title = "PELLUMO_0604",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this, id = record.engineIdentifier.value_or(""), stopped = std::move(stopped)] {
                          auto overlay = PLMLoadingIndicatorView::initWithTop();
                          overlay->showHud();
                          engine_->terminateActiveEngine(
                              id, [this, alive = viewer_.weak_from_this(), overlay, stopped](bool confirmed) {
                                PLMUIClock::shared().after(
                                    PLMTimingPanel::animationInterval(), [this, alive, overlay, stopped, confirmed] {
                                      if (alive.lock()) {
                                        stopped();
                                        if (!confirmed)
                                          PLMAlert{.title = "TITLE_ERROR",
                                                   .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
                                                   .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
                                              .present(viewer_);
                                      }
                                      overlay->removeHud();
                                    });
                              });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(viewer_);
}
