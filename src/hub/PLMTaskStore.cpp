#include "hub/PLMTaskStore.h"

#include <algorithm>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMLineRefusal.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"
#include "script/PLMCrontabHelper.h"
#include "script/PLMTask.h"

namespace {

PLMTaskRecord recordOf(const PLMTask& task) {
  return {.line = task.taskConfigurationString(),
          .row = task.rowInConfiguration(),
          .tag = task.tag().value_or(""),
          .crontab = task.crontabString(),
          .type = static_cast<uint32_t>(task.type()),
          .scriptLocation = task.scriptLocation(),
          .imageLocation = task.imageLocation().value_or(""),
          .enabled = task.enabled(),
          .requireDevices = task.requireDevices()};
}

std::shared_ptr<PLMTask> taskOf(const PLMTaskRecord& record) {
  return PLMTask::taskWithConfigurationString(record.line, record.row);
}

bool lowerEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

PLMTaskStore::PLMTaskStore(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}

PLMConfigurationEditor& PLMTaskStore::editor() const {
  return configuration_.manager().editor();
}

std::vector<PLMTaskRecord> PLMTaskStore::tasks() const {
  std::vector<PLMTaskRecord> out;
  auto list = configuration_.manager().entries().tasks();
  if (!list) return out;
  for (const auto& entry : *list) {
    if (auto task = std::dynamic_pointer_cast<const PLMTask>(entry))
      out.push_back(recordOf(*task));
    else if (auto parsed =
                 PLMTask::taskWithConfigurationString(entry->configurationString(), entry->rowInConfiguration()))
      out.push_back(recordOf(*parsed));
  }
  return out;
}

std::optional<PLMTaskRecord> PLMTaskStore::parse(std::string_view line, int32_t row) {
  auto task = PLMTask::taskWithConfigurationString(line, row);
  if (!task) return std::nullopt;
  return recordOf(*task);
}

std::string PLMTaskStore::refusalOf(std::string_view line) {
  PLMLineRefusalScope scope;
  if (PLMTask::taskWithConfigurationString(line, 0)) return {};
  return PLMConfigurationError::reasonText(scope.refusal().value_or(PLMLineRefusal{kPLMRefusalTaskShape, ""}));
}

std::optional<PLMTaskRecord> PLMTaskStore::make(const std::string& crontab, const std::string& tag,
                                                const std::string& scriptLocation, const std::string& imageLocation,
                                                bool enabled) {
  auto task = PLMTask::initWithCrontabString(crontab, tag, scriptLocation, imageLocation, enabled);
  if (!task) return std::nullopt;
  return recordOf(*task);
}

std::optional<PLMTaskRecord> PLMTaskStore::edited(const PLMTaskRecord& original, const std::string& crontab,
                                                  const std::string& tag, const std::string& scriptLocation,
                                                  const std::string& imageLocation) {
  auto task = PLMTask::initWithCrontabString(crontab, tag, scriptLocation, imageLocation, original.enabled);
  if (!task) return std::nullopt;
  task->setRequireDevices(original.requireDevices);
  task->setRowInConfiguration(original.row);
  return recordOf(*task);
}

bool PLMTaskStore::acceptsNewSchedule(const std::string& text) {
  return text == kPLMTaskEventNetwork || PLMCrontabHelper::nextDateFromCrontabString(text) != 0;
}

bool PLMTaskStore::isEqual(const PLMTaskRecord& a, const PLMTaskRecord& b) {
  return a.tag == b.tag && a.imageLocation == b.imageLocation && isContentEqual(a, b);
}

bool PLMTaskStore::isContentEqual(const PLMTaskRecord& a, const PLMTaskRecord& b) {
  return a.crontab == b.crontab && a.scriptLocation == b.scriptLocation;
}

bool PLMTaskStore::isRemote(const std::string& location) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(location));
  return url && url->scheme().has_value();
}

std::string PLMTaskStore::localScriptPath(const std::string& location) {
  return PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), location);
}

std::string PLMTaskStore::cacheName(const std::string& location) {
  return PLMFileManager::MD5FromString(location).value_or("");
}

std::optional<std::string> PLMTaskStore::cachedScript(const std::string& location) {
  return PLMTask::javascriptFromScriptLocation(location);
}

bool PLMTaskStore::updateScriptCache(const std::string& text, const std::string& md5) {
  bool changed = false;
  return configuration_.manager().caches().updateJSCache(text, md5, &changed);
}

std::vector<std::string> PLMTaskStore::localScriptNames() {
  const std::string folder = PLMFileManager::sharedScriptsDirectoryURL();
  std::vector<std::string> names;
  for (const auto& name : PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{})) {
    if (name.empty() || name[0] == '.') continue;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !lowerEquals(std::string_view(name).substr(dot + 1), "js")) continue;
    if (PLMFiles::isDirectory(PLMFiles::joinPath(folder, name))) continue;
    if (!PLMURL::URLWithString(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string PLMTaskStore::logHeaderLine() {
  // The engine runs the script; it adds the memory free to this line when it starts.
  return PLMSystemInfo::scriptLogHeader("pellumo-tunnel");
}

bool PLMTaskStore::prepend(const PLMTaskRecord& task) {
  auto entry = taskOf(task);
  return saved(entry && editor().updateDefaultConfigurationByPrependingTask(entry), PLMConfigurationEdit::TaskAdded,
               PLMTaskChange::Added);
}

bool PLMTaskStore::prependAll(const std::vector<PLMTaskRecord>& tasks) {
  std::vector<std::shared_ptr<const PLMTaskEntry>> entries;
  for (const auto& task : tasks) {
    auto entry = taskOf(task);
    if (!entry) return false;
    entries.push_back(entry);
  }
  return saved(!entries.empty() && editor().updateDefaultConfigurationByPrependingMultipleTasks(entries),
               PLMConfigurationEdit::TaskAdded, PLMTaskChange::Added);
}

bool PLMTaskStore::replace(const PLMTaskRecord& original, const PLMTaskRecord& replacement) {
  auto from = taskOf(original), to = taskOf(replacement);
  PLMConfigurationEdit edit = PLMConfigurationEdit::BesideEngine;
  if (original.enabled != replacement.enabled)
    edit = PLMConfigurationEdit::Saved;
  else if (replacement.enabled && !isContentEqual(original, replacement))
    edit = PLMConfigurationEdit::TaskAdded;
  return saved(from && to && editor().updateDefaultConfigurationByReplacingOriginalTask(from, to), edit,
               PLMTaskChange::Edited);
}

bool PLMTaskStore::remove(const PLMTaskRecord& task) {
  auto entry = taskOf(task);
  return saved(entry && editor().updateDefaultConfigurationByDeletingTask(entry), PLMConfigurationEdit::Saved,
               PLMTaskChange::Removed);
}

bool PLMTaskStore::move(const PLMTaskRecord& task, int64_t pace) {
  auto entry = taskOf(task);
  return saved(entry && editor().updateDefaultConfigurationByMovingTask(entry, pace), PLMConfigurationEdit::TaskOrder,
               PLMTaskChange::Moved);
}

std::optional<PLMTaskRecord> PLMTaskStore::toggled(const PLMTaskRecord& task) {
  auto flipped = taskOf(task);
  if (!flipped) return std::nullopt;
  flipped->setEnabled(!task.enabled);
  return recordOf(*flipped);
}

bool PLMTaskStore::saved(bool ok, PLMConfigurationEdit edit, PLMTaskChange change) {
  if (!ok) return false;
  configuration_.reloadAndAnnounce(edit);
  changed.emit(change);
  return true;
}

std::string PLMTaskRecord::shownName() const {
  if (!tag.empty()) return tag;
  std::string_view name = scriptLocation;
  name = name.substr(0, name.find_first_of("?#"));
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name.empty() ? scriptLocation : std::string(name);
}
