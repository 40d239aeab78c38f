// The application's side of the request log: picking and opening databases, counting
// and fetching rows, turning rows into records and summing traffic per target.
#include <sqlite3.h>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMRequestLogManagerImpl.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

using Text = PLMRequestLogManager::Text;
using Lock = std::lock_guard<std::recursive_mutex>;

std::vector<PLMDatedEntry> databasesOldestFirst() {
  return plm_entriesByCreationDate(PLMFileManager::requestLogCacheDatabaseURL(), "db")
      .value_or(std::vector<PLMDatedEntry>{});
}

// One row of a `SELECT *`, read by column name.
class Row {
 public:
  explicit Row(const PLMSQLiteStatement& s) : s_(s) {}
  int col(const char* name) const { return s_.columnIndex(name); }
  int64_t integer(const char* name) const { return s_.int64(col(name)); }
  double real(const char* name) const { return s_.real(col(name)); }
  // NULL and text that is not UTF-8 give nothing.
  Text text(const char* name) const {
    auto t = s_.text(col(name));
    if (t && !plm_isValidUTF8(*t)) return std::nullopt;
    return t;
  }
  Text nonEmpty(const char* name) const {
    auto t = text(name);
    return t && !t->empty() ? t : std::nullopt;
  }
  std::optional<PLMData> blob(const char* name) const { return s_.blob(col(name)); }

 private:
  const PLMSQLiteStatement& s_;
};

Text unixText(const PLMDateFormatter* f, int64_t seconds) {
  if (!f || seconds == 0) return std::nullopt;
  return f->stringFromDate(PLMDate::fromUnix(double(seconds)));
}

Text referenceText(const PLMDateFormatter* f, double seconds) {
  if (!f || seconds == 0) return std::nullopt;
  return f->stringFromDate(PLMDate{seconds});
}

std::optional<std::vector<std::string>> policyRouteFromBlob(const std::optional<PLMData>& blob) {
  if (!blob || blob->empty()) return std::nullopt;
  auto value = PLMFoundation::unarchiveObjectWithData(*blob);
  if (!value || !value->array()) return std::nullopt;
  std::vector<std::string> route;
  for (auto& v : *value->array()) {
    if (v.string()) route.push_back(*v.string());
  }
  return route;
}

// "\n\n" once at the start is the marker of a rewrite made during the first request.
std::vector<std::string> rewriteEntries(const Text& text) {
  if (!text) return {};
  std::string_view v = *text;
  if (v.starts_with("\n\n")) v.remove_prefix(2);
  return plm_split(v, "\r\n");
}

void fillCommon(PLMRequestInfo& r, const Row& row, const PLMDateFormatter* seconds) {
  r.setBirthDate(unixText(seconds, row.integer("birth_date")));
  r.destroyDate = unixText(seconds, row.integer("destroy_date"));
  r.closeReason = row.text("close_reason");
  r.targetAddress = row.text("target_address");
  r.relayAddress = row.text("relay_address");
  r.filterEvaluatedAddress = row.text("filter_evaluated_address");
  r.relayServerDomain = row.text("relay_server_domain");
  r.policyError = row.text("policy_error");
  if (auto port = static_cast<uint16_t>(row.integer("target_port") & 0xFFFF)) r.targetPort = port;
  if (auto port = static_cast<uint16_t>(row.integer("relay_port") & 0xFFFF)) r.relayPort = port;
  r.receivedBytes = row.integer("rx");
  r.sentBytes = row.integer("tx");
  r.filterEvaluationDuration = static_cast<int32_t>(row.integer("filter_evaluation_duration"));
  r.filterTriggeredDNS = row.integer("filter_triggered_dns") == 1;
  r.filter = row.text("filter");
  if (r.filter) r.filterResourceTag = row.text("filter_resource_tag");
  r.policyRoute = policyRouteFromBlob(row.blob("policy"));
}

void fillTCP(PLMRequestInfo& r, const Row& row, const PLMDateFormatter* seconds, const PLMDateFormatter* millis) {
  fillCommon(r, row, seconds);
  r.index = row.integer("connection_index");
  r.originalIndex = row.integer("original_connection_index");
  if (r.originalIndex <= 0) r.originalIndex = r.index;
  r.mitmEnabled = row.integer("mitm_is_on") == 1;
  r.mitmErrorCode = row.integer("mitm_error_code");
  r.applicationType = static_cast<uint64_t>(row.integer("ne_http_client"));
  double connecting = row.real("connecting_date"), connected = row.real("connected_date");
  r.connectingDate = referenceText(millis, connecting);
  if (connected != 0) {
    r.connectedDate = referenceText(millis, connected);
    r.handshake = connected - connecting;
  }
  double read = row.real("payload_read_date"), write = row.real("payload_write_date");
  r.payloadReadDate = referenceText(millis, read);
  if (write != 0) {
    r.payloadWriteDate = referenceText(millis, write);
    r.httpHandshake = read - write;
  }
  r.TLSInfo = row.text("tls_info");
  r.forwardEngineIdentifier = row.text("forward_engine_identifier");
  r.backwardEngineIdentifier = row.text("backward_engine_identifier");
  r.fetchEngineIdentifier = row.nonEmpty("fetch_engine_identifier");
  r.boundInterface = row.text("via_interface");
  r.boundAddress = row.text("via_address");
  r.mitmPattern = row.text("mitm_pattern");
  r.connectonFromAddress = row.nonEmpty("connection_from_address");
  r.preConnectAddresses = row.text("pre_connect_addresses");
  r.host = row.text("host");
  r.userAgent = row.text("user_agent");
  r.fastOpenSuccess = row.integer("fast_open") == 1;
  // One line per request, as the URLs: a request without a capture keeps its empty line,
  // so the n-th URL opens the n-th request's capture.
  r.sessionDirectories = plm_lines(row.text("session_directory").value_or(""));
  r.requestMethods = plm_lines(row.text("request_method").value_or(""));
  r.absoluteURLs = plm_lines(row.text("absolute_url").value_or(""));
  // A database written before the column existed has none: no request was rewritten.
  r.rewrittenURLs = plm_lines(row.text("rewritten_url").value_or(""));
  r.rewriteExpressions = rewriteEntries(row.text("rewrite_expression"));
  r.rewriteActions = rewriteEntries(row.text("rewrite_action"));
}

void fillUDP(PLMRequestInfo& r, const Row& row, const PLMDateFormatter* seconds) {
  fillCommon(r, row, seconds);
  r.index = row.integer("session_index");
  r.connectonFromAddress = row.nonEmpty("session_from_address");
}

void fillStack(PLMRequestInfo& r, const Row& row, const PLMDateFormatter* seconds) {
  r.setBirthDate(unixText(seconds, row.integer("birth_date")));
  r.domain = row.text("domain");
  r.filter = row.text("filter");
  r.policyRoute = policyRouteFromBlob(row.blob("policy"));
}

void fillEngine(PLMJSEngineInfo& e, const Row& row, const PLMDateFormatter* years) {
  e.engineIndex = row.integer("engine_index");
  e.requestCount = static_cast<int32_t>(row.integer("request_count"));
  e.forceStopped = row.integer("force_stop") == 1;
  e.engineType = static_cast<int32_t>(row.integer("engine_type"));
  if (int64_t created = row.integer("created_date")) {
    e.createdDate = unixText(years, created);
    e.createdTimestamp = created;
  }
  if (int64_t released = row.integer("release_date")) {
    e.releaseDate = unixText(years, released);
    e.releaseTimestamp = released;
  }
  e.engineIdentifier = row.text("engine_identifier");
  e.engineDescription = row.text("engine_description");
  e.engineTag = row.text("engine_tag");
  e.engineMemoryFootprintDescription = row.text("engine_memory_footprint");
  e.engineSourcePath = row.text("engine_source_path");
  if (auto logs = row.text("engine_log_path")) {
    // A path names the engine's log file; older rows hold the text itself.
    if (logs->empty() || logs->find('\n') != std::string::npos) {
      e.engineLogs = logs;
    } else if (auto content = PLMFiles::readText(*logs); content && plm_isValidUTF8(*content)) {
      e.engineLogs = content;
    }
  }
}

int32_t countRows(sqlite3* db, const char* table, bool* prepareFailed = nullptr) {
  if (prepareFailed) *prepareFailed = false;
  if (!db) return 0;
  PLMSQLiteStatement s(db, std::string("SELECT COUNT(*) FROM ") + table);
  if (!s.ok()) {
    if (prepareFailed) *prepareFailed = true;
    return 0;
  }
  return s.step() == SQLITE_ROW ? static_cast<int32_t>(s.int64(0)) : 0;
}

}  // namespace

bool PLMRequestLogManager::readOnlyDatabaseSetup() {
  Lock lock(impl_->readerMutex);
  auto& d = *impl_;
  auto databases = databasesOldestFirst();
  if (!databases.empty()) {
    const std::string& newest = databases.back().path;
    d.currentReadURL = newest;
    PLMSQLite::close(d.database);
    d.database = openDatabaseOfFileURL(newest);
    if (!d.database) return false;
  }
  d.subHTTPRecordDirectory.reset();
  auto records = plm_entriesByCreationDate(PLMFileManager::HTTPRecordDirectoryURL());
  if (records && !records->empty()) d.subHTTPRecordDirectory = records->back().path;
  return true;
}

PLMRequestLogManager::Text PLMRequestLogManager::reloadForRead() {
  Lock lock(impl_->readerMutex);
  auto& d = *impl_;
  auto databases = databasesOldestFirst();
  if (!databases.empty() && d.currentReadURL && databases.back().path == *d.currentReadURL) {
    return d.currentReadURL;
  }
  PLMSQLite::close(d.database);
  d.subHTTPRecordDirectory.reset();
  readOnlyDatabaseSetup();
  return d.currentReadURL;
}

void PLMRequestLogManager::closeForFinishedRead() {
  Lock lock(impl_->readerMutex);
  PLMSQLite::close(impl_->database);
  impl_->subHTTPRecordDirectory.reset();
  impl_->currentReadURL.reset();
}

PLMRequestLogManager::Text PLMRequestLogManager::currentReadURL() const {
  Lock lock(impl_->readerMutex);
  return impl_->currentReadURL;
}

int32_t PLMRequestLogManager::numberOfRowsInTCPRecords() {
  Lock lock(impl_->readerMutex);
  return countRows(impl_->database, kTableTCP);
}

namespace {
// The UDP, stack and engine counts drop a current connection they cannot use.
int32_t countClosingOnFailure(sqlite3*& db, const char* table) {
  bool failed = false;
  int32_t n = countRows(db, table, &failed);
  if (failed) PLMSQLite::close(db);
  return n;
}
}  // namespace

int32_t PLMRequestLogManager::numberOfRowsInUDPRecords() {
  Lock lock(impl_->readerMutex);
  return countClosingOnFailure(impl_->database, kTableUDP);
}

int32_t PLMRequestLogManager::numberOfRowsInStackRecords() {
  Lock lock(impl_->readerMutex);
  return countClosingOnFailure(impl_->database, kTableStack);
}

int32_t PLMRequestLogManager::numberOfRowsInEngineRecords() {
  Lock lock(impl_->readerMutex);
  return countClosingOnFailure(impl_->database, kTableJSEngine);
}

namespace {
// Fetches the row with the id into a new record of the table's kind; the empty record
// when no row has the id, nullptr without a usable database.
template <class Record, class Fill>
std::shared_ptr<Record> fetch(sqlite3* db, const char* table, int64_t rowID, std::shared_ptr<Record> empty, Fill fill) {
  if (!db) return nullptr;
  PLMSQLiteStatement s(db, std::string("SELECT * FROM ") + table + " WHERE id=?");
  if (!s.ok()) return nullptr;
  s.bindInt64(1, rowID);
  if (s.step() == SQLITE_ROW) fill(*empty, Row(s));
  return empty;
}
}  // namespace

PLMRequestLogManager::RequestInfoPtr PLMRequestLogManager::getTCPRecordOfIndex(int64_t rowID) {
  Lock lock(impl_->readerMutex);
  return fetch(
      impl_->database, kTableTCP, rowID, PLMRequestInfo::initWithType(1),
      [&](PLMRequestInfo& r, const Row& row) { fillTCP(r, row, secondDateFormatter(), milliSecondDateFormatter()); });
}

PLMRequestLogManager::RequestInfoPtr PLMRequestLogManager::getUDPRecordOfIndex(int64_t rowID) {
  Lock lock(impl_->readerMutex);
  return fetch(impl_->database, kTableUDP, rowID, PLMRequestInfo::initWithType(2),
               [&](PLMRequestInfo& r, const Row& row) { fillUDP(r, row, secondDateFormatter()); });
}

PLMRequestLogManager::RequestInfoPtr PLMRequestLogManager::getStackRecordOfIndex(int64_t rowID) {
  Lock lock(impl_->readerMutex);
  return getStackRecordOfIndex(rowID, impl_->database);
}

PLMRequestLogManager::EngineInfoPtr PLMRequestLogManager::getEngineRecordOfIndex(int64_t rowID) {
  Lock lock(impl_->readerMutex);
  return getEngineRecordOfIndex(rowID, impl_->database);
}

PLMRequestLogManager::EngineInfoPtr PLMRequestLogManager::getEngineRecordOfIdentifier(const std::string& identifier) {
  Lock lock(impl_->readerMutex);
  return getEngineRecordOfIdentifier(identifier, impl_->database);
}

PLMRequestLogManager::EngineInfoPtr PLMRequestLogManager::getEngineRecordOfIdentifier(const std::string& identifier,
                                                                                      sqlite3* database) {
  if (!database) return nullptr;
  PLMSQLiteStatement s(database, std::string("SELECT * FROM ") + kTableJSEngine + " WHERE engine_identifier = ?");
  if (!s.ok()) return nullptr;
  s.bindText(1, identifier);
  auto e = std::make_shared<PLMJSEngineInfo>();
  if (s.step() == SQLITE_ROW) fillEngine(*e, Row(s), yearDateFormatter());
  return e;
}

bool PLMRequestLogManager::hasRequestLogs() const {
  return !databasesOldestFirst().empty();
}

std::vector<std::string> PLMRequestLogManager::URLsOfAllDatabases() const {
  std::vector<std::string> out;
  auto databases = databasesOldestFirst();
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) out.push_back(it->path);
  return out;
}

sqlite3* PLMRequestLogManager::openDatabaseOfFileURL(const std::string& path) const {
  // No "create": a database removed meanwhile must not come back empty.
  std::string uri = PLMSQLite::URIForPath(path, impl_->databaseWalEnabled ? "" : "mode=ro&nolock=1");
  sqlite3* db = PLMSQLite::open(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  if (db) sqlite3_busy_timeout(db, 1000);
  return db;
}

void PLMRequestLogManager::closeDatabase(sqlite3* database) {
  if (database) sqlite3_close_v2(database);
}

int32_t PLMRequestLogManager::numberOfRowsInEngineRecordsFromDatabase(sqlite3* database) {
  return countRows(database, kTableJSEngine);
}

int32_t PLMRequestLogManager::numberOfRowsInStackRecordsFromDatabase(sqlite3* database) {
  return countRows(database, kTableStack);
}

PLMRequestLogManager::EngineInfoPtr PLMRequestLogManager::getEngineRecordOfIndex(int64_t rowID, sqlite3* database) {
  return fetch(database, kTableJSEngine, rowID, std::make_shared<PLMJSEngineInfo>(),
               [&](PLMJSEngineInfo& e, const Row& row) { fillEngine(e, row, yearDateFormatter()); });
}

PLMRequestLogManager::RequestInfoPtr PLMRequestLogManager::getStackRecordOfIndex(int64_t rowID, sqlite3* database) {
  return fetch(database, kTableStack, rowID, PLMRequestInfo::initWithType(0),
               [&](PLMRequestInfo& r, const Row& row) { fillStack(r, row, secondDateFormatter()); });
}

std::optional<std::vector<PLMRequestLogManager::RequestInfoPtr>>
PLMRequestLogManager::getReuestURLOfFetchEngineIdentifier(const std::string& identifier, sqlite3* database) {
  if (!database) return std::nullopt;
  PLMSQLiteStatement s(database, std::string("SELECT absolute_url, request_method FROM ") + kTableTCP +
                                     " WHERE fetch_engine_identifier=?");
  if (!s.ok()) return std::nullopt;
  s.bindText(1, identifier);
  std::vector<RequestInfoPtr> out;
  while (s.step() == SQLITE_ROW) {
    auto r = PLMRequestInfo::initWithType(1);
    r->absoluteURLs = plm_lines(s.text(0).value_or(""));
    r->requestMethods = plm_lines(s.text(1).value_or(""));
    out.push_back(std::move(r));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {
// The rows with ids `first` to `last` of one table that exist, highest id first, in one
// query.
template <class Record, class Make, class Fill>
std::optional<std::vector<std::pair<int64_t, std::shared_ptr<Record>>>> fetchRange(sqlite3* db, const char* table,
                                                                                   int64_t first, int64_t last,
                                                                                   Make make, Fill fill) {
  if (!db) return std::nullopt;
  std::vector<std::pair<int64_t, std::shared_ptr<Record>>> out;
  if (last < first) return out;
  PLMSQLiteStatement s(db, std::string("SELECT * FROM ") + table + " WHERE id BETWEEN ? AND ? ORDER BY id DESC");
  if (!s.ok()) return std::nullopt;
  s.bindInt64(1, first);
  s.bindInt64(2, last);
  const int idColumn = s.columnIndex("id");
  while (s.step() == SQLITE_ROW) {
    auto record = make();
    fill(*record, Row(s));
    out.emplace_back(s.int64(idColumn), std::move(record));
  }
  return out;
}
}  // namespace

std::optional<PLMRequestLogManager::RequestRows> PLMRequestLogManager::getTCPRecords(int64_t first, int64_t last,
                                                                                     sqlite3* database) {
  return fetchRange<PLMRequestInfo>(
      database, kTableTCP, first, last, [] { return PLMRequestInfo::initWithType(1); },
      [&](PLMRequestInfo& r, const Row& row) { fillTCP(r, row, secondDateFormatter(), milliSecondDateFormatter()); });
}

std::optional<PLMRequestLogManager::RequestRows> PLMRequestLogManager::getUDPRecords(int64_t first, int64_t last,
                                                                                     sqlite3* database) {
  return fetchRange<PLMRequestInfo>(
      database, kTableUDP, first, last, [] { return PLMRequestInfo::initWithType(2); },
      [&](PLMRequestInfo& r, const Row& row) { fillUDP(r, row, secondDateFormatter()); });
}

std::optional<PLMRequestLogManager::RequestRows> PLMRequestLogManager::getStackRecords(int64_t first, int64_t last,
                                                                                       sqlite3* database) {
  return fetchRange<PLMRequestInfo>(
      database, kTableStack, first, last, [] { return PLMRequestInfo::initWithType(0); },
      [&](PLMRequestInfo& r, const Row& row) { fillStack(r, row, secondDateFormatter()); });
}

std::optional<PLMRequestLogManager::EngineRows> PLMRequestLogManager::getEngineRecords(int64_t first, int64_t last,
                                                                                       sqlite3* database) {
  return fetchRange<PLMJSEngineInfo>(
      database, kTableJSEngine, first, last, [] { return std::make_shared<PLMJSEngineInfo>(); },
      [&](PLMJSEngineInfo& e, const Row& row) { fillEngine(e, row, yearDateFormatter()); });
}

std::optional<PLMRequestLogManager::RowCounts> PLMRequestLogManager::rowCountsFromDatabase(sqlite3* database) {
  if (!database) return std::nullopt;
  const std::string sql = std::string("SELECT (SELECT MAX(id) FROM ") + kTableTCP + "), (SELECT MAX(id) FROM " +
                          kTableUDP + "), (SELECT MAX(id) FROM " + kTableStack + "), (SELECT MAX(id) FROM " +
                          kTableJSEngine + ")";
  PLMSQLiteStatement s(database, sql);
  if (!s.ok() || s.step() != SQLITE_ROW) return std::nullopt;
  // An empty table has no highest id (NULL): none of its rows.
  return RowCounts{.tcp = s.int64(0), .udp = s.int64(1), .stack = s.int64(2), .engine = s.int64(3)};
}

namespace {
std::optional<PLMRequestLogManager::TrafficTotals> trafficTotals(sqlite3* db, bool tcp) {
  if (!db) return std::nullopt;
  PLMRequestLogManager::TrafficTotals totals;
  std::string sql =
      tcp ? std::string("SELECT target_address, rx, tx, connection_index, original_connection_index FROM ") +
                PLMRequestLogManager::kTableTCP
          : std::string("SELECT target_address, rx, tx FROM ") + PLMRequestLogManager::kTableUDP;
  PLMSQLiteStatement s(db, sql);
  if (!s.ok()) return totals;
  while (s.step() == SQLITE_ROW) {
    auto target = s.text(0);
    if (!target || !plm_isValidUTF8(*target)) continue;
    int64_t rx = s.int64(1), tx = s.int64(2);
    if (rx < 0 && tx < 0) continue;
    auto& entry = totals[*target];
    if (!entry) entry = std::make_shared<PLMTrafficInfo>(*target, tcp ? 0 : 1);
    // A count that is still -1 adds nothing (never a wrap-around).
    if (rx > 0) entry->download += static_cast<uint64_t>(rx);
    if (tx > 0) entry->upload += static_cast<uint64_t>(tx);
    if (!tcp) {
      entry->connectionCount++;
    } else {
      int64_t index = s.int64(3), original = s.int64(4);
      if (original > 0 && original == index) entry->connectionCount++;
    }
  }
  return totals;
}
}  // namespace

std::optional<PLMRequestLogManager::TrafficTotals> PLMRequestLogManager::getAllTCPTrafficInfoFromDatabase(
    sqlite3* database) {
  return trafficTotals(database, true);
}

std::optional<PLMRequestLogManager::TrafficTotals> PLMRequestLogManager::getAllUDPTrafficInfoFromDatabase(
    sqlite3* database) {
  return trafficTotals(database, false);
}

void PLMRequestLogManager::removeAllDatabasesEarlierThanDatabase(const std::string& path) {
  auto newestFirst = URLsOfAllDatabases();
  auto it = std::find(newestFirst.begin(), newestFirst.end(), path);
  if (it == newestFirst.end()) return;
  for (++it; it != newestFirst.end(); ++it) plm_removeRequestLogRun(*it);
}
