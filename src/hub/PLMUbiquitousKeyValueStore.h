#pragma once
// The key-value store the user's devices share: one property-list file in the sync
// folder the user chose (key-value-store.plist), written with a lock and an atomic
// rename. A change the folder's sync brings in from elsewhere is reported as a server
// change with the keys whose values differ; the first look after the start is the
// initial synchronisation, with every key the file holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMPlistFileStore;
class PLMFolderWatch;

class PLMUbiquitousKeyValueStore : public std::enable_shared_from_this<PLMUbiquitousKeyValueStore> {
 public:
  // The platform's change reasons.
  enum Reason : int64_t { kServerChange = 0, kInitialSyncChange = 1, kQuotaViolationChange = 2, kAccountChange = 3 };
  using Handler = std::function<void(int64_t reason, const std::vector<std::string>& keys)>;

  // The store in `folder` (the sync folder); nullptr without a folder.
  static std::shared_ptr<PLMUbiquitousKeyValueStore> storeInFolder(const std::string& folder);
  ~PLMUbiquitousKeyValueStore();

  PLMValue objectForKey(const std::string& key);
  void setObject(const std::string& key, const PLMValue& value);
  // Reports the initial synchronisation on `queue`, then follows the file.
  void observe(PLMDispatchQueuePtr queue, Handler handler);
  const std::string& path() const { return path_; }

 private:
  PLMUbiquitousKeyValueStore() = default;
  void fileChanged();

  std::string path_;
  std::unique_ptr<PLMPlistFileStore> store_;
  std::shared_ptr<PLMFolderWatch> watch_;
  PLMDictionary last_;
  PLMDispatchQueuePtr queue_;
  Handler handler_;
};
