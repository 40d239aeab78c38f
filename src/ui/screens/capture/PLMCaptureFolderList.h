#pragma once
// The folders of captured sessions as they stand on disk, newest first, and the newest
// entry of the record directory (the folder the engine writes into, listed once it holds
// an exchange). While followed, the record directory and the newest folder are watched:
// a burst of writes is read once, and `changed` runs when a folder came, went or its
// number of exchanges moved.
//
// Contract: main thread only; `changed` runs there, never after the list is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PLMFolderWatch;
class PLMRequestRecords;

class PLMCaptureFolderList : public std::enable_shared_from_this<PLMCaptureFolderList> {
 public:
  explicit PLMCaptureFolderList(std::shared_ptr<PLMRequestRecords> records);
  ~PLMCaptureFolderList();

  // Reads the folders again.
  void scan();
  const std::vector<std::string>& folders() const { return folders_; }
  const std::optional<std::string>& latest() const { return latest_; }
  void follow(std::function<void()> changed);

  // Removes a folder other than the newest; false when it stays.
  bool remove(const std::string& folder);
  // Removes every folder but the newest.
  void removeAllButNewest();

 private:
  using Counts = std::vector<std::pair<std::string, int64_t>>;
  Counts counts() const;
  void watch();
  void written();

  std::shared_ptr<PLMRequestRecords> records_;
  std::vector<std::string> folders_;
  std::optional<std::string> latest_;
  std::function<void()> changed_;
  std::shared_ptr<PLMFolderWatch> recordsWatch_, newestWatch_;
  Counts shown_;
  bool pending_ = false;
};
