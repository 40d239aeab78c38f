#include "ui/screens/tasks/PLMScriptRun.h"

#include "hub/PLMEngineControl.h"
#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

// The engine did not take the run (or no log file could be made).
void sayRunFailed(PLMUIViewController& at) {
  PLMAlert{.title = "TITLE_ERROR",
           .message = "PELLUMO_0375",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(at);
}

}  // namespace

void plm_runScriptWithLog(PLMUIViewController& from, const std::shared_ptr<PLMEngineControl>& engine,
                          const std::string& script) {
  if (script.empty()) return;
  std::weak_ptr<PLMUIViewController> weak = from.weak_from_this();
  if (engine->tunnelStatus() != PLMEngineStatus::Connected) {
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0375",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true},
                         {"ACTION_RUN_IN_APP", PLMUIAlertActionStyle::Default, false,
                          [weak, script] {
                            if (auto opener = weak.lock()) PLMOpen(*opener, PLMTo::TaskLog{.script = script});
                          }}}}
        .present(from);
    return;
  }
  auto log = engine->newLogFile();
  if (!log) return sayRunFailed(from);
  auto sheet = PLMScreenTable::application().make(PLMTo::TaskLog{.logFile = *log});
  if (!sheet) return;
  std::weak_ptr<PLMUIViewController> weakSheet = sheet;
  // The opener stays until the script is on its way to the engine.
  from.presentViewController(sheet, true,
                             [opener = from.shared_from_this(), weak, weakSheet, engine, script, log = *log] {
                               auto overlay = PLMLoadingIndicatorView::initWithTop();
                               overlay->showHud();
                               engine->evaluateScript(script, log, [weak, weakSheet, overlay](bool answered) {
                                 PLMUIClock::shared().after(0.1, [weak, weakSheet, overlay, answered] {
                                   overlay->removeHud();
                                   if (answered || !weak.lock()) return;
                                   // Said over the log sheet when it still shows.
                                   if (auto sheet = weakSheet.lock(); sheet && sheet->presentingViewController())
                                     return sayRunFailed(*sheet);
                                   if (auto opener = weak.lock()) sayRunFailed(*opener);
                                 });
                               });
                             });
}
