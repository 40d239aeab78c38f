#pragma once
// Where the main screen's failed-updates button leads: the first configured entry whose
// resource last failed to download, looked for kind by kind (server lists, filter lists,
// rewrite lists, then rewrite bodies and scripts). A failure whose resource no entry
// names any more is dropped from its table when it is looked for, and the updating count
// is set again so its observers redraw the button.
//
// Main queue only, like the resource updater it reads.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PLMResourceUpdater;

struct PLMFailedUpdate {
  enum class Target {
    Nothing,
    RemoteResources,  // the remote-resource selection of `type` (0 server, 1 filter, 2 rewrite) at `row`
    RewriteSearch,    // the rewrite list at `row`
    TaskList,         // the task list at `row`
    BackendList,      // the HTTP backend list at `row`
    ScriptRetry,      // an alert with `message`; its retry downloads `retries` again
  };
  Target target = Target::Nothing;
  int64_t type = 0;
  int64_t row = 0;
  std::string message;
  // (resource string, script type) of what a retry asks for.
  std::vector<std::pair<std::string, int64_t>> retries;
};

// The hub owns one (hub->failedUpdates()), on its resource updater.
class PLMFailedUpdates {
 public:
  explicit PLMFailedUpdates(std::shared_ptr<PLMResourceUpdater> updater) : updater_(std::move(updater)) {}
  // Nothing while an update runs.
  PLMFailedUpdate next();
  // The retry of a ScriptRetry answer.
  void retry(const PLMFailedUpdate& failure);

 private:
  std::shared_ptr<PLMResourceUpdater> updater_;
};
