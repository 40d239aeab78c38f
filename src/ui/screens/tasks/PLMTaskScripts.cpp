#include "ui/screens/tasks/PLMTaskScripts.h"

#include "hub/PLMEngineControl.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMRelativeDate.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"

PLMTaskScripts::PLMTaskScripts(PLMListSheetViewController& list, std::shared_ptr<PLMEngineControl> engine,
                               std::shared_ptr<PLMTaskStore> tasks, std::shared_ptr<PLMResourceUpdater> resources,
                               std::shared_ptr<PLMImageCache> images)
    : list_(list),
      engine_(std::move(engine)),
      tasks_(std::move(tasks)),
      resources_(std::move(resources)),
      images_(std::move(images)) {}

bool PLMTaskScripts::isUpdating(const PLMTaskRecord& task) const {
  return resources_->updatingScriptResourceURLMutableSet().count(task.scriptLocation) > 0;
}

std::string PLMTaskScripts::timeText(const PLMTaskRecord& task) const {
  if (isUpdating(task)) return "";
  if (PLMTaskStore::isRemote(task.scriptLocation)) {
    if (!PLMTaskStore::cachedScript(task.scriptLocation)) return PLMText("PELLUMO_0208").resolved();
    auto date = resources_->lastUpdatedDateForScriptResource(PLMTaskStore::cacheName(task.scriptLocation));
    return plm_relativeDateText(date).value_or("");
  }
  return PLMFiles::exists(PLMTaskStore::localScriptPath(task.scriptLocation)) ? "" : PLMText("PELLUMO_0207").resolved();
}

std::string PLMTaskScripts::errorText(const PLMTaskRecord& task) const {
  const auto& errors = resources_->scriptResourceErrorMutableDictionary();
  auto error = errors.find(task.scriptLocation);
  return error == errors.end() ? "" : error->second;
}

void PLMTaskScripts::forgetError(const PLMTaskRecord& task) {
  resources_->scriptResourceErrorMutableDictionary().erase(task.scriptLocation);
  resources_->setUpdatingCount(resources_->updatingCount());
}

void PLMTaskScripts::run(const PLMTaskRecord& task, bool withLog) {
  resources_->updateLocalScriptResource(
      task.scriptLocation, PLMResourceUpdater::kTaskScript,
      [this, alive = list_.weak_from_this(), task, withLog](bool) {
        if (!alive.lock()) return;
        if (engine_->tunnelStatus() != PLMEngineStatus::Connected ||
            PLMTaskStore::cachedScript(task.scriptLocation).value_or("").empty())
          return;
        std::optional<std::string> log;
        if (withLog) {
          log = engine_->newLogFile();
          if (!log) return PLMAlert::tell(list_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
          PLMUIImagePtr icon;
          if (!task.imageLocation.empty())
            if (auto image = images_->imageForTaskImagePath(task.imageLocation)) icon = plm_imageFromIconImage(*image);
          PLMOpen(list_, PLMTo::TaskLog{.title = task.tag, .logFile = *log, .icon = icon});
        }
        auto overlay = PLMLoadingIndicatorView::initWithTop();
        overlay->showHud();
        const double pause = withLog ? 0.1 : 0.36;
        engine_->testTask(task.line, log, [this, alive, overlay, pause](bool answered) {
          PLMUIClock::shared().after(pause, [this, alive, overlay, answered] {
            overlay->removeHud();
            if (alive.lock() && !answered) PLMAlert::tell(list_, "TITLE_ERROR", "PELLUMO_0375");
          });
        });
      });
}

void PLMTaskScripts::editFile(const PLMTaskRecord& task) {
  const std::string path = PLMTaskStore::localScriptPath(task.scriptLocation);
  auto text = PLMFiles::readText(path);
  if (!text) {
    resources_->scriptResourceErrorMutableDictionary()[task.scriptLocation] = PLMText("PELLUMO_0371").resolved();
    list_.reload();
    return PLMAlert::tell(list_, "TITLE_ERROR",
                          PLMText::verbatim(PLMText("PELLUMO_0371").resolved() + "\n" + task.scriptLocation));
  }
  // The cache follows the file, as the engine reads the cache.
  resources_->scriptResourceErrorMutableDictionary().erase(task.scriptLocation);
  tasks_->updateScriptCache(*text, PLMTaskStore::cacheName(task.scriptLocation));
  list_.reload();
  PLMOpen(list_, PLMTo::ScriptEditor{.path = path, .cachedMD5 = PLMTaskStore::cacheName(task.scriptLocation)});
}

void PLMTaskScripts::viewFile(const PLMTaskRecord& task) {
  auto script = PLMTaskStore::cachedScript(task.scriptLocation);
  if (!script) return PLMAlert::tell(list_, "TITLE_TIPS", "PELLUMO_0208");
  PLMOpen(list_, PLMTo::ScriptEditor{.script = *script, .saveDisabled = true});
}

void PLMTaskScripts::update(const std::vector<PLMTaskRecord>& tasks, bool disabledToo) {
  const auto inFlight = resources_->updatingScriptResourceURLMutableSet();
  std::vector<std::string> locations;
  for (const auto& task : tasks)
    if ((disabledToo || task.enabled) && !inFlight.count(task.scriptLocation)) locations.push_back(task.scriptLocation);
  if (locations.empty()) return;
  resources_->updateScriptResources(locations, PLMResourceUpdater::kTaskScript);
  list_.reload();
}
