#include "foundation/PLMRequestLogManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManagerImpl.h"
#include "foundation/PLMStoreSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

namespace {

constexpr const char* kCreateJSEngine =
    "CREATE TABLE IF NOT EXISTS request_log_database_table_js_engine ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, engine_index INTEGER UNIQUE, engine_identifier TEXT, "
    "created_date INTEGER, release_date INTEGER, engine_description TEXT, request_count INTEGER, "
    "engine_type INTEGER, engine_log_path TEXT, force_stop INTEGER, engine_tag TEXT, "
    "engine_memory_footprint TEXT, engine_source_path TEXT);";

constexpr const char* kCreateStack =
    "CREATE TABLE IF NOT EXISTS request_log_database_table_stack ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, birth_date INTEGER, domain TEXT, filter TEXT, policy BLOB);";

constexpr const char* kCreateUDP =
    "CREATE TABLE IF NOT EXISTS request_log_database_table_udp ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, session_index INTEGER UNIQUE, birth_date INTEGER, "
    "first_send_date REAL, destroy_date INTEGER, close_reason TEXT, target_address TEXT, target_port INTEGER, "
    "relay_address TEXT, relay_port INTEGER, rx INTEGER, tx INTEGER, filter TEXT, policy BLOB, "
    "policy_error TEXT, via_interface TEXT, filter_resource_tag TEXT, filter_evaluation_duration INTEGER, "
    "filter_evaluated_address TEXT, filter_triggered_dns INTEGER, relay_server_domain TEXT, "
    "session_from_address TEXT);";

constexpr const char* kCreateTCP =
    "CREATE TABLE IF NOT EXISTS request_log_database_table_tcp ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, connection_index INTEGER UNIQUE, birth_date INTEGER, "
    "connecting_date REAL, connected_date REAL, destroy_date INTEGER, close_reason TEXT, "
    "target_address TEXT, target_port INTEGER, relay_address TEXT, relay_port INTEGER, rx INTEGER, "
    "tx INTEGER, filter TEXT, policy BLOB, host TEXT, user_agent TEXT, absolute_url TEXT, "
    "response_header TEXT, fast_open INTEGER, policy_error TEXT, rewrite_expression TEXT, "
    "rewrite_action TEXT, session_directory TEXT, pre_connect_addresses TEXT, mitm_is_on INTEGER, "
    "request_method TEXT, ne_http_client INTEGER, original_connection_index INTEGER, "
    "mitm_error_code INTEGER, mitm_pattern TEXT, via_interface TEXT, via_address TEXT, "
    "filter_resource_tag TEXT, tls_info TEXT, payload_read_date REAL, payload_write_date REAL, "
    "forward_engine_identifier TEXT, backward_engine_identifier TEXT, filter_evaluation_duration INTEGER, "
    "filter_evaluated_address TEXT, filter_triggered_dns INTEGER, relay_server_domain TEXT, "
    "fetch_engine_identifier TEXT, connection_from_address TEXT, rewritten_url TEXT);";

constexpr const char* kCreateFetchIndex =
    "CREATE INDEX IF NOT EXISTS idx_tcp_fetch_engine_identifier ON request_log_database_table_tcp "
    "(fetch_engine_identifier) WHERE fetch_engine_identifier != '';";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Removes the oldest entries so that `kept` of the listed ones stay. Databases go with
// their companion files and the run's script-engine log folder; other entries whole.
void purge(const std::vector<PLMDatedEntry>& listing, size_t kept, bool databases) {
  if (listing.size() <= kept) return;
  for (size_t i = 0; i < listing.size() - kept; i++) {
    const std::string& path = listing[i].path;
    if (!databases) {
      PLMFiles::removeItem(path);
      continue;
    }
    plm_removeRequestLogRun(path);
  }
}

// Claims "<base>.db" (or "<base>-1.db", ...) so that no earlier run's database, engine
// log folder or HTTP session folder is reused. Answers the name, or nullopt.
std::optional<std::string> claimRunName(const std::string& base, const std::string& logDirectory,
                                        const std::string& recordDirectory) {
  for (int attempt = 0; attempt < 1000; attempt++) {
    std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    std::string db = logDirectory + "/" + name + ".db";
    if (PLMFiles::exists(logDirectory + "/" + name) || PLMFiles::exists(recordDirectory + "/" + name)) continue;
    int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void plm_removeRequestLogRun(const std::string& databasePath) {
  plm_removeDatabaseFiles(databasePath);
  // Each run's engine logs sit in a folder named like its database without ".db".
  if (databasePath.ends_with(".db")) {
    std::string folder = databasePath.substr(0, databasePath.size() - 3);
    if (PLMFiles::isDirectory(folder)) PLMFiles::removeItem(folder);
  }
}

uint64_t PLMRequestLogManager::fetchHTTPRecordIndex() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

PLMRequestLogManager& PLMRequestLogManager::sharedManager() {
  static PLMRequestLogManager* manager = new PLMRequestLogManager();
  return *manager;
}

PLMRequestLogManager::PLMRequestLogManager() : impl_(std::make_unique<Impl>()) {
  impl_->batch->owner = impl_.get();
  impl_->role = PLMProcessInfo::kind();
  impl_->databaseWalEnabled = true;
  impl_->queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.request-log-manager.request-log-manager-queue",
                                          PLMQos::UserInitiated);
  if (impl_->role == PLMProcessKind::Tunnel) {
    setupRequestDatabase();
    return;
  }
  readOnlyDatabaseSetup();
  impl_->milliSecondFormatter = std::make_unique<PLMDateFormatter>("HH:mm:ss.SSS");
  impl_->secondFormatter =
      std::make_unique<PLMDateFormatter>(PLMSystemInfo::hasBigScreen() ? "MM/dd HH:mm:ss" : "HH:mm:ss");
  impl_->yearFormatter = std::make_unique<PLMDateFormatter>("yyyy/MM/dd HH:mm:ss");
}

PLMRequestLogManager::~PLMRequestLogManager() {
  // Purges still queued only touch files listed before this run; let them finish, and
  // the queued writes too.
  if (impl_->fileQueue) impl_->fileQueue->sync([] {});
  waitForQueuedWrites();
  impl_->queue->sync([this] {
    impl_->statements.clear();
    // A hand-over still on its way finds no manager.
    std::lock_guard<std::mutex> lock(impl_->batch->mutex);
    impl_->batch->owner = nullptr;
  });
  PLMSQLite::close(impl_->database);
}

bool PLMRequestLogManager::setupRequestDatabase() {
  auto& d = *impl_;
  d.networkActivityDisabled = !PLMUserDefaults::group()->boolForKey(kPLMVPNNetworkActivityIsOn);
  if (d.networkActivityDisabled) PLMLogWarning("[PLMRequestLogManager] Network activity has been disabled.");

  d.fileQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.request-log-manager.request-log-manager-file-queue",
                                         PLMQos::UserInitiated);
  size_t kept = PLMSystemInfo::isRunningOnMac() ? 2 : kKeptRuns;

  PLMDate now = PLMDate::now();
  std::string logDirectory = PLMFileManager::requestLogCacheDatabaseURL();
  std::string recordDirectory = PLMFileManager::HTTPRecordDirectoryURL();
  // Listed before anything of this run exists, so the purge never touches it.
  if (auto listing = plm_entriesByCreationDate(logDirectory, "db")) {
    d.fileQueue->async([listing = std::move(*listing), kept] {
      PLMLogDebug("[PLMRequestLogManager] Start purging regular records.");
      auto start = std::chrono::steady_clock::now();
      purge(listing, kept, true);
      PLMLogDebug("[PLMRequestLogManager] Purging regular records takes {:f} s.", secondsSince(start));
    });
  }

  auto t = plm_localDate(now);
  char base[64];
  std::snprintf(base, sizeof base, "%04ld-%02ld-%02ld-%02ld%02ld%02ld", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  auto name = claimRunName(base, logDirectory, recordDirectory);
  if (!name) {
    PLMLogError("[PLMRequestLogManager] Cannot create the request log database in {}.", logDirectory);
    return false;
  }
  d.runName = *name;

  std::string events = logDirectory + "/" + *name;
  if (!PLMFiles::createDirectories(events, 0700)) return false;
  d.eventLogDirectory = events;

  // An instance made as the application opened the newest database for reading first;
  // one set up again ends the old run's writes there and prepares its own anew (a
  // statement kept would go on writing into the old run's file).
  if (d.database) {
    waitForQueuedWrites();
    d.queue->sync([&d] { d.statements.clear(); });
  }
  PLMSQLite::close(d.database);
  // Only the log's queue uses this connection (getCurrentDatabase's callers too, on the
  // queue or with no write on its way), so SQLite need not lock it around each call.
  d.database = PLMSQLite::open(logDirectory + "/" + *name + ".db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!d.database) return false;
  PLMSQLite::applyPragmas(d.database,
                          {.cacheSize = 4000, .mmapSize = std::nullopt, .writeAheadLog = d.databaseWalEnabled});
  for (const char* create : {kCreateJSEngine, kCreateStack, kCreateUDP, kCreateTCP}) {
    if (!PLMSQLite::exec(d.database, create)) {
      PLMSQLite::close(d.database);
      return false;
    }
  }
  PLMSQLite::exec(d.database, kCreateFetchIndex);

  if (auto listing = plm_entriesByCreationDate(recordDirectory)) {
    d.fileQueue->async([listing = std::move(*listing), kept] {
      PLMLogDebug("[PLMRequestLogManager] Start purging HTTP records.");
      auto start = std::chrono::steady_clock::now();
      purge(listing, kept, false);
      PLMLogDebug("[PLMRequestLogManager] Purging HTTP records takes {:f} s.", secondsSince(start));
    });
  }
  std::string sessions = recordDirectory + "/" + *name;
  if (PLMFiles::createDirectories(sessions, 0700)) d.subHTTPRecordDirectory = sessions;
  return d.subHTTPRecordDirectory.has_value();
}

sqlite3* PLMRequestLogManager::getCurrentDatabase() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->readerMutex);
  return impl_->database;
}

std::string PLMRequestLogManager::logFileNameWithRecordIndex(uint64_t recordIndex) {
  return std::to_string(recordIndex) + ".log";
}

const PLMDispatchQueuePtr& PLMRequestLogManager::requestLogManagerQueue() const {
  return impl_->queue;
}
PLMDispatchQueuePtr PLMRequestLogManager::requestLogManagerFileQueue() const {
  return impl_->fileQueue;
}
std::string PLMRequestLogManager::runName() const {
  return impl_->runName;
}

PLMRequestLogManager::Text PLMRequestLogManager::subHTTPRecordDirectory() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->readerMutex);
  return impl_->subHTTPRecordDirectory;
}

PLMRequestLogManager::Text PLMRequestLogManager::eventLogDirectory() const {
  return impl_->eventLogDirectory;
}
bool PLMRequestLogManager::networkActivityDisabled() const {
  return impl_->networkActivityDisabled;
}

void PLMRequestLogManager::setNetworkActivityDisabled(bool disabled) {
  // Rows written before the switch are kept or skipped as recording was then.
  impl_->queue->sync([&] {
    plm_writeRequestLogBatch(*impl_);
    impl_->networkActivityDisabled = disabled;
  });
}

void PLMRequestLogManager::setWritesQueued(bool queued) {
  impl_->writesQueued = queued;
}

void PLMRequestLogManager::waitForQueuedWrites() {
  impl_->queue->sync([this] { plm_writeRequestLogBatch(*impl_); });
}

bool PLMRequestLogManager::databaseWalEnabled() const {
  return impl_->databaseWalEnabled;
}
void PLMRequestLogManager::setDatabaseWalEnabled(bool enabled) {
  impl_->databaseWalEnabled = enabled;
}
const PLMDateFormatter* PLMRequestLogManager::milliSecondDateFormatter() const {
  return impl_->milliSecondFormatter.get();
}
const PLMDateFormatter* PLMRequestLogManager::secondDateFormatter() const {
  return impl_->secondFormatter.get();
}
const PLMDateFormatter* PLMRequestLogManager::yearDateFormatter() const {
  return impl_->yearFormatter.get();
}
