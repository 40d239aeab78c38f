#pragma once
// The scripts the rewrites, the HTTP backends and the tasks name, as the screens reach
// them: a remote script's cached copy, a local script's file in the shared Scripts
// folder (opened for its editor, which writes the cached copy the engine runs from as
// well), and the local scripts there are to pick from.
//
// Contract: main queue. The hub owns one (hub->scripts()). A location is remote when
// its text before the first "#" is a URL with a scheme, else one name in the Scripts
// folder.
#include <optional>
#include <string>
#include <vector>

class PLMScriptFiles {
 public:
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
  // The ".js" files (any letter case) directly in the Scripts folder, sorted by name.
  std::vector<std::string> localNames() const;
};
