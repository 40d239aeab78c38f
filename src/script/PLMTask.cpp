#include "script/PLMTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "entries/PLMLineRefusal.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMCrontabHelper.h"
#include "script/PLMJSContext.h"

namespace {

constexpr const char* kKeyTag = "tag";
constexpr const char* kKeyImage = "img-url";
constexpr const char* kKeyDevices = "require-devices";
constexpr const char* kKeyEnabled = "enabled";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Positions of ", key =" (a comma, optional white space, the key, optional white
// space and "="); the position is the comma's.
std::vector<size_t> keyPositions(std::string_view line, std::string_view key) {
  std::vector<size_t> found;
  for (size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',', comma + 1)) {
    size_t i = comma + 1;
    while (i < line.size() && isSpace(line[i])) i++;
    if (line.substr(i, key.size()) != key) continue;
    i += key.size();
    while (i < line.size() && isSpace(line[i])) i++;
    if (i < line.size() && line[i] == '=') found.push_back(comma);
  }
  return found;
}

size_t characterCount(const std::string& text) {
  size_t count = 0, i = 0;
  while (i < text.size()) {
    char32_t c = plm_nextCodePoint(text, i);
    count += c > 0xFFFF ? 2 : 1;  // the script's string units
  }
  return count;
}

}  // namespace

std::shared_ptr<PLMTask> PLMTask::taskWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty()) return nullptr;
  const char* keys[] = {kKeyTag, kKeyImage, kKeyDevices, kKeyEnabled};
  std::map<std::string, size_t> positions;
  for (const char* key : keys) {
    auto found = keyPositions(line, key);
    if (found.size() > 1) return plm_refused(kPLMRefusalRepeatedOption);
    if (found.size() == 1) positions[key] = found[0];
  }
  std::vector<size_t> sorted;
  for (const auto& [key, at] : positions) sorted.push_back(at);
  std::sort(sorted.begin(), sorted.end());

  std::string mainPart = positions.empty() ? std::string(line) : plm_trimBlanks(line.substr(0, sorted.front()));
  auto valueOf = [&](const char* key) -> std::optional<std::string> {
    auto it = positions.find(key);
    if (it == positions.end()) return std::nullopt;
    size_t start = it->second;
    auto next = std::upper_bound(sorted.begin(), sorted.end(), start);
    size_t end = next == sorted.end() ? line.size() : *next;
    std::string_view segment = line.substr(start, end - start);
    return plm_trimBlanks(segment.substr(segment.find('=') + 1));
  };

  std::string tag, image;
  bool enabled = true;
  std::vector<std::string> devices;
  if (auto value = valueOf(kKeyTag)) {
    if (value->empty()) return plm_refused(kPLMRefusalOptionValue, kKeyTag);
    tag = *value;
  }
  if (auto value = valueOf(kKeyEnabled)) {
    if (*value == "true") {
      enabled = true;
    } else if (*value == "false") {
      enabled = false;
    } else {
      return plm_refused(kPLMRefusalOptionValue, kKeyEnabled);
    }
  }
  if (auto value = valueOf(kKeyDevices)) {
    if (value->empty()) return plm_refused(kPLMRefusalOptionValue, kKeyDevices);
    for (const auto& item : plm_split(*value, ",")) {
      std::string device = plm_trimBlanks(item);
      if (device.empty()) continue;
      if (std::find(devices.begin(), devices.end(), device) != devices.end())
        return plm_refused(kPLMRefusalOptionValue, kKeyDevices);
      devices.push_back(device);
    }
  }
  if (auto value = valueOf(kKeyImage)) {
    if (value->empty()) return plm_refused(kPLMRefusalOptionValue, kKeyImage);
    image = *value;
  }

  std::vector<std::string> pieces;
  for (auto& piece : plm_split(mainPart, " "))
    if (!piece.empty()) pieces.push_back(std::move(piece));
  std::string crontab, location;
  if (pieces.size() == 6 || pieces.size() == 7) {
    location = pieces.back();
    pieces.pop_back();
    crontab = plm_join(pieces, " ");
  } else if (pieces.size() == 2 && (pieces[0] == kPLMTaskEventNetwork || pieces[0] == kPLMTaskEventInteraction)) {
    crontab = pieces[0];
    location = pieces[1];
  } else {
    return plm_refused(kPLMRefusalTaskShape);
  }
  auto task = initWithCrontabString(crontab, tag, location, image, enabled);
  if (!task) return nullptr;
  task->requireDevices_ = std::move(devices);
  task->rowInConfiguration_ = row;
  return task;
}

std::shared_ptr<PLMTask> PLMTask::initWithCrontabString(const std::string& crontab, const std::string& tag,
                                                        const std::string& scriptLocation,
                                                        const std::string& imageLocation, bool enabled) {
  if (crontab.empty() || scriptLocation.empty()) return plm_refused(kPLMRefusalTaskShape);
  if (!PLMURL::URLWithString(plm_stringToHashTag(scriptLocation))) return plm_refused(kPLMRefusalURL, scriptLocation);
  std::shared_ptr<PLMTask> task(new PLMTask());
  if (crontab == kPLMTaskEventNetwork) {
    task->type_ = PLMTaskTypeEventNetwork;
  } else if (crontab == kPLMTaskEventInteraction) {
    task->type_ = PLMTaskTypeEventInteraction;
  } else if (PLMCrontabHelper::nextDateFromCrontabString(crontab) != 0) {
    task->type_ = PLMTaskTypeCron;
  } else {
    return plm_refused(kPLMRefusalCron, crontab);
  }
  task->enabled_ = enabled;
  task->crontabString_ = crontab;
  task->scriptLocation_ = scriptLocation;
  if (!tag.empty()) task->tag_ = tag;
  if (!imageLocation.empty()) task->imageLocation_ = imageLocation;
  return task;
}

std::string PLMTask::taskConfigurationString() const {
  std::string devices =
      requireDevices_.empty() ? std::string() : std::string(kKeyDevices) + "=" + plm_join(requireDevices_, ", ") + ", ";
  std::string enabled = std::string(kKeyEnabled) + "=" + (enabled_ ? "true" : "false");
  std::string line = crontabString_ + " " + scriptLocation_ + ", ";
  if (tag_) line += std::string(kKeyTag) + "=" + *tag_ + ", ";
  if (imageLocation_) line += std::string(kKeyImage) + "=" + *imageLocation_ + ", ";
  return line + devices + enabled;
}

bool PLMTask::isEqualToTask(const PLMTask& other) const {
  auto sameOptional = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    std::string x = a.value_or(""), y = b.value_or("");
    return x.size() == y.size() && (x.empty() || x == y);
  };
  if (!sameOptional(tag_, other.tag_) || !sameOptional(imageLocation_, other.imageLocation_)) return false;
  return isContentEqualToTask(other);
}

bool PLMTask::isContentEqualToTask(const PLMTask& other) const {
  if (!crontabString_.empty() && !other.crontabString_.empty() && crontabString_ != other.crontabString_) return false;
  if (!scriptLocation_.empty() && !other.scriptLocation_.empty() && scriptLocation_ != other.scriptLocation_)
    return false;
  return true;
}

std::string PLMTask::runDescription() const {
  return tag_ ? *tag_ + "\n" + scriptLocation_ : scriptLocation_;
}

std::optional<std::string> PLMTask::MD5URLString() const {
  return PLMFileManager::MD5FromString(scriptLocation_);
}

std::optional<std::string> PLMTask::javascriptCacheURL() const {
  auto md5 = MD5URLString();
  if (!md5) return std::nullopt;
  return PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *md5);
}

std::optional<std::string> PLMTask::javascript() const {
  return javascriptFromScriptLocation(scriptLocation_);
}

std::optional<std::string> PLMTask::javascriptFromScriptLocation(const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  auto md5 = PLMFileManager::MD5FromString(*location);
  if (!md5) return std::nullopt;
  return javascriptFromCachedDirectoryWithMD5String(*md5);
}

std::optional<std::string> PLMTask::javascriptFromCachedDirectoryWithMD5String(const std::string& md5) {
  if (!PLMFileManager::isPersistentStorageName(md5)) return std::nullopt;  // 32 hexadecimal digits
  auto text = PLMFiles::readText(PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), md5));
  if (!text || !plm_isValidUTF8(*text)) return std::nullopt;
  return text;
}

bool PLMTask::hasResourceToEvaluate() const {
  auto script = javascript();
  if (script && characterCount(*script) >= PLMJSEngineMinScriptLength) return true;
  PLMLogError("[PLMTask] Skipped task {} with reason {} null or invalid script.", taskConfigurationString(),
              scriptLocation_);
  return false;
}

int64_t PLMTask::nextExecuteDate() const {
  if (type_ != PLMTaskTypeCron) return 0;
  return PLMCrontabHelper::nextDateFromCrontabString(crontabString_);
}

int64_t PLMTask::prepareFireOnQueue(PLMDispatchQueuePtr queue) {
  if (!queue) return 0;
  taskQueue_ = std::move(queue);
  nextDate_ = nextExecuteDate();
  if (nextDate_ == 0) PLMLogError("[PLMTask] Invalide cron {}.", crontabString_);
  return nextDate_;
}

void PLMTask::setupScriptContext(const std::shared_ptr<PLMJSContext>& context) {
  PLMContextScriptAPI::Options options;
  options.scriptLocation = scriptLocation_;
  options.timerQueue = taskQueue_;
  PLMContextScriptAPI::install(context, std::move(options));
}

void PLMTask::fireWithContext(const std::shared_ptr<PLMJSContext>& context) {
  if (!context) return;
  setupScriptContext(context);
  auto script = javascript();
  context->evaluateScript(PLMContextScriptAPI::wrappedScript(script.value_or("")));
}

void PLMTask::evaluateScript(const std::string& script, const std::shared_ptr<PLMJSContext>& context,
                             const std::optional<std::string>& logLocation) {
  if (!context) return;
  PLMContextScriptAPI::Options options;
  options.logLocation = logLocation;
  PLMContextScriptAPI::install(context, std::move(options));
  context->evaluateScript(PLMContextScriptAPI::wrappedScript(script));
}

void PLMTask::appendLog(const std::string& message, const std::optional<std::string>& fileURL) {
  if (!fileURL) return;
  // Only an existing file is written: the log's owner made it.
  int fd = open(fileURL->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string line = message + "\n";
  PLMFiles::writeAll(fd, line.data(), line.size());
  fsync(fd);
  close(fd);
}
