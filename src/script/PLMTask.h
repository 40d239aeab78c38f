#pragma once
// One line of the [task_local] section: a cron expression or an event word, the
// location of a script, and the keyed options tag, img-url, require-devices and
// enabled. Parses its line (nothing for a line it does not accept), prints the line
// back in one canonical order, finds its script in the script cache and computes its
// next fire date.
//
// The parser, printer and comparisons touch only the task and run on the caller's
// thread. nextDate and taskQueue belong to the task manager's queue once the task is
// pooled.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/PLMTaskEntry.h"
#include "platform/PLMDispatch.h"

class PLMJSContext;

enum PLMTaskType : uint32_t {
  PLMTaskTypeCron = 0,
  PLMTaskTypeEventNetwork = 1,
  PLMTaskTypeEventInteraction = 2,
};

inline constexpr const char* kPLMTaskEventNetwork = "event-network";
inline constexpr const char* kPLMTaskEventInteraction = "event-interaction";
// A script text shorter than this counts as missing.
inline constexpr size_t PLMJSEngineMinScriptLength = 7;

class PLMTask : public PLMTaskEntry {
 public:
  // The configuration's parser: a task, or nullptr for a line it does not accept.
  static std::shared_ptr<PLMTask> taskWithConfigurationString(std::string_view line, int32_t row);
  // nullptr unless the crontab (an expression with a next date, or an event word) and
  // a script location whose text before "#" is a URL are given.
  static std::shared_ptr<PLMTask> initWithCrontabString(const std::string& crontab, const std::string& tag,
                                                        const std::string& scriptLocation,
                                                        const std::string& imageLocation, bool enabled);

  // ---- PLMTaskEntry
  int32_t rowInConfiguration() const override { return rowInConfiguration_; }
  std::vector<std::string> requireDevices() const override { return requireDevices_; }
  void setRequireDevices(std::vector<std::string> devices) { requireDevices_ = std::move(devices); }
  std::string configurationString() const override { return taskConfigurationString(); }

  std::string taskConfigurationString() const;
  std::string description() const { return taskConfigurationString(); }
  bool isEqualToTask(const PLMTask& other) const;
  bool isContentEqualToTask(const PLMTask& other) const;

  void setRowInConfiguration(int32_t row) { rowInConfiguration_ = row; }
  const std::optional<std::string>& tag() const { return tag_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  PLMTaskType type() const { return type_; }
  const std::string& scriptLocation() const { return scriptLocation_; }
  const std::string& crontabString() const { return crontabString_; }
  const std::optional<std::string>& imageLocation() const { return imageLocation_; }
  // "tag\nlocation", or the location alone: how runs describe the task.
  std::string runDescription() const;

  // ---- the script
  std::optional<std::string> javascript() const;
  std::optional<std::string> javascriptCacheURL() const;
  std::optional<std::string> MD5URLString() const;
  static std::optional<std::string> javascriptFromScriptLocation(const std::optional<std::string>& location);
  static std::optional<std::string> javascriptFromCachedDirectoryWithMD5String(const std::string& md5);
  // The cached script has at least PLMJSEngineMinScriptLength characters; logs the skip
  // otherwise.
  bool hasResourceToEvaluate() const;
  bool hasTheCapacityToFire() const { return true; }

  // ---- the schedule
  int64_t nextExecuteDate() const;
  // Keeps the queue and sets the first next date; 0 (logged) when the expression has
  // none, and 0 without a change for a null queue.
  int64_t prepareFireOnQueue(PLMDispatchQueuePtr queue);
  int64_t nextDate() const { return nextDate_; }
  void setNextDate(int64_t date) { nextDate_ = date; }
  const PLMDispatchQueuePtr& taskQueue() const { return taskQueue_; }

  // ---- running in a JavaScript context
  // Installs the context script API and evaluates the script as the body of a function.
  void fireWithContext(const std::shared_ptr<PLMJSContext>& context);
  void setupScriptContext(const std::shared_ptr<PLMJSContext>& context);
  static void evaluateScript(const std::string& script, const std::shared_ptr<PLMJSContext>& context,
                             const std::optional<std::string>& logLocation);
  // Appends the message and a line feed to an existing log file; silent on failure.
  static void appendLog(const std::string& message, const std::optional<std::string>& fileURL);

 private:
  PLMTask() = default;
  int32_t rowInConfiguration_ = 0;
  std::optional<std::string> tag_;
  bool enabled_ = true;
  std::vector<std::string> requireDevices_;
  PLMTaskType type_ = PLMTaskTypeCron;
  std::string scriptLocation_;
  std::string crontabString_;
  std::optional<std::string> imageLocation_;
  int64_t nextDate_ = 0;
  PLMDispatchQueuePtr taskQueue_;
};
