#pragma once
// State of PLMRequestLogManager shared by its implementation files.
#include <atomic>
#include <map>
#include <mutex>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "platform/PLMProcessInfo.h"

struct PLMRequestLogManager::Impl {
  PLMProcessKind role = PLMProcessKind::Other;
  sqlite3* database = nullptr;  // tunnel: this run's; application: the one being read
  std::optional<std::string> subHTTPRecordDirectory;
  std::optional<std::string> eventLogDirectory;
  std::string runName;
  bool networkActivityDisabled = false;
  bool databaseWalEnabled = true;
  PLMDispatchQueuePtr queue;
  PLMDispatchQueuePtr fileQueue;
  std::unique_ptr<PLMDateFormatter> milliSecondFormatter, secondFormatter, yearFormatter;
  std::optional<std::string> currentReadURL;
  // The application's screens read from the main thread and from work queues.
  mutable std::recursive_mutex readerMutex;
  // Writer statements, prepared once (used only on `queue`).
  std::map<std::string, PLMSQLiteStatement, std::less<>> statements;
  // Writes go to `queue` without waiting, committed in batches (setWritesQueued).
  std::atomic<bool> writesQueued{false};
  bool inTransaction = false;  // on `queue`
};

// Removes a run's database with its companion files and its script-engine log folder.
void plm_removeRequestLogRun(const std::string& databasePath);
