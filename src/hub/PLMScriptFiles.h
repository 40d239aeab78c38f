#pragma once
// The scripts the rewrites, the HTTP backends and the tasks name, as the screens reach
// them: a remote script's cached copy, a local script's file in the shared Scripts
// folder (opened for its editor, which writes the cached copy the engine runs from as
// well), and the local scripts there are to pick from.
//
// Contract: main queue. The hub owns one (hub->scripts()). A location is remote when
// its text before the first "#" is a URL with a scheme, else one name in the Scripts
// folder.
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMTaskStore;

class PLMScriptFiles {
 public:
  // `tasks`: whose configuration's caches keep the copies the engine runs from.
  explicit PLMScriptFiles(std::shared_ptr<PLMTaskStore> tasks) : tasks_(std::move(tasks)) {}

  static bool isRemote(const std::string& location);
  // A remote script's cached copy; none when missing or not UTF-8.
  std::optional<std::string> cached(const std::string& location) const;
  // A local script opened for editing: its file and the name of its cached copy, which
  // now holds the file's text; none when the file cannot be read.
  struct Local {
    std::string path;
    std::string cacheName;
  };
  std::optional<Local> openLocal(const std::string& location);
  // The cached copy named `cacheName` holds `text` now (an editor's save of the file).
  bool updateCache(const std::string& text, const std::string& cacheName);
  // The ".js" files (any letter case) directly in the Scripts folder, sorted by name.
  std::vector<std::string> localNames() const;

 private:
  std::shared_ptr<PLMTaskStore> tasks_;
};
