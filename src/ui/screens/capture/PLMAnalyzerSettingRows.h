#pragma once
// The analyzer's two sections as data: the captured sessions' folders (newest first, the
// newest without a delete action) and the extra inspected host names, each row known by
// what it shows (a folder's name, a host name).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"

namespace PLMAnalyzerSettingRows {

inline constexpr const char* kFoldersId = "folders";
inline constexpr const char* kHostnamesId = "hostnames";

// A folder row's id: the folder's name.
std::string folderId(const std::string& folder);

// What a folder row does, each with the folder's path.
struct FolderActions {
  std::function<void(const std::string&)> open, remove, share, exportHAR, details;
};
PLMListSection folders(const std::vector<std::string>& folders, const std::optional<std::string>& latest,
                       const FolderActions& actions);

// What a host name row does, each with the name's place in the list. `cell` runs on each
// filled cell (the screen's long press to reorder).
struct HostnameActions {
  std::function<void(int64_t)> edit, remove;
  std::function<void(int64_t from, int64_t to)> move;
  std::function<void()> add;
  std::function<void(PLMUITableViewCell&)> cell;
  // While reordering: the drop that ends it (and no add button).
  std::function<void()> drop;
};
PLMListSection hostnames(const std::vector<std::string>& hostnames, const HostnameActions& actions);

}  // namespace PLMAnalyzerSettingRows
