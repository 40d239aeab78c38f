#pragma once
// Watches one folder with inotify: an entry added, written, removed or renamed, or
// the folder itself removed or moved, runs the handler on the queue it names (several
// events read together give one call). watchWrites watches one file's writes the same
// way. watchSettled reports only files that a writer closed or that were renamed
// into the folder, so a file still being written is never read half-way. The descriptor is closed only once the source
// finished cancelling, so a number the system hands out again is never read by a watch that is going.
#include <functional>
#include <memory>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

class PLMFolderWatch : public std::enable_shared_from_this<PLMFolderWatch> {
 public:
  // nullptr with the reason when the folder cannot be watched.
  static std::shared_ptr<PLMFolderWatch> watch(const std::string& folder, PLMDispatchQueuePtr queue,
                                               std::function<void()> handler, PLMError* error = nullptr);
  static std::shared_ptr<PLMFolderWatch> watchSettled(const std::string& folder, PLMDispatchQueuePtr queue,
                                                      std::function<void()> handler, PLMError* error = nullptr);
  static std::shared_ptr<PLMFolderWatch> watchWrites(const std::string& file, PLMDispatchQueuePtr queue,
                                                     std::function<void()> handler, PLMError* error = nullptr);
  ~PLMFolderWatch();
  void cancel();
  const std::string& folder() const { return folder_; }

 private:
  PLMFolderWatch() = default;
  static std::shared_ptr<PLMFolderWatch> start(const std::string& path, uint32_t events, PLMDispatchQueuePtr queue,
                                               std::function<void()> handler, PLMError* error);
  std::string folder_;
  std::shared_ptr<PLMDispatchSource> source_;
};
