#pragma once
// The request log: per tunnel run one SQLite database (TCP connections, UDP sessions,
// refused domains, script engines), one folder of script-engine log files and one
// folder of captured HTTP sessions. The tunnel writes; the application reads.
//
// The tunnel's writes run synchronously on requestLogManagerQueue, one at a time in
// call order; never call them from a block already running on that queue's work. The
// application's reads run on the caller's thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

struct sqlite3;
class PLMDateFormatter;
class PLMJSEngineInfo;
class PLMRequestInfo;
class PLMTCPRecordRow;
struct PLMRequestLogBatch;
class PLMTrafficInfo;

// Prefix of the folders the application imports into the HTTP record directory.
inline constexpr const char* PLMFileManagerImportedHTTPRecordPrefix = "O";

class PLMRequestLogManager {
 public:
  using Text = std::optional<std::string>;
  using RequestInfoPtr = std::shared_ptr<PLMRequestInfo>;
  using EngineInfoPtr = std::shared_ptr<PLMJSEngineInfo>;
  using TrafficTotals = std::map<std::string, std::shared_ptr<PLMTrafficInfo>>;

  static constexpr const char* kTableJSEngine = "request_log_database_table_js_engine";
  static constexpr const char* kTableStack = "request_log_database_table_stack";
  static constexpr const char* kTableUDP = "request_log_database_table_udp";
  static constexpr const char* kTableTCP = "request_log_database_table_tcp";
  static constexpr int kKeptRuns = 6;

  // The process's one instance, made on first use for the calling program: in the
  // tunnel it sets up this run's database; in the application it opens the newest one.
  static PLMRequestLogManager& sharedManager();
  // Another instance made the same way, as a new process would (tests act as tunnel and
  // application in one process).
  PLMRequestLogManager();
  ~PLMRequestLogManager();
  PLMRequestLogManager(const PLMRequestLogManager&) = delete;
  PLMRequestLogManager& operator=(const PLMRequestLogManager&) = delete;

  // ---- Set-up and state (tunnel) ----
  // Creates this run's database, tables, index and folders and starts the purges of
  // older runs. Two starts within one second get distinct names: the later run adds
  // "-1", "-2", ... so it never reuses an earlier run's files. Called again, it starts a
  // new run: what was written before stays in the old run's database.
  bool setupRequestDatabase();
  sqlite3* getCurrentDatabase() const;
  static std::string logFileNameWithRecordIndex(uint64_t recordIndex);
  const PLMDispatchQueuePtr& requestLogManagerQueue() const;
  // The engine's mode: writes are taken at once, in call order, into a batch that the
  // manager's queue writes in one transaction once its first row has waited 100 ms, so
  // neither a flow nor its thread waits for the database, and the queue's thread wakes
  // once per batch rather than per row; each write then answers true, and one that
  // fails is logged there. waitForQueuedWrites returns once everything handed over is
  // committed.
  void setWritesQueued(bool queued);
  void waitForQueuedWrites();
  // The queue of the purges (tunnel; nullptr before set-up).
  PLMDispatchQueuePtr requestLogManagerFileQueue() const;
  // This run's name (tunnel), e.g. "2025-03-07-100000".
  std::string runName() const;
  Text subHTTPRecordDirectory() const;
  Text eventLogDirectory() const;
  bool networkActivityDisabled() const;
  void setNetworkActivityDisabled(bool disabled);
  bool databaseWalEnabled() const;
  void setDatabaseWalEnabled(bool enabled);
  const PLMDateFormatter* milliSecondDateFormatter() const;
  const PLMDateFormatter* secondDateFormatter() const;
  const PLMDateFormatter* yearDateFormatter() const;

  // ---- Reading the current database (application) ----
  bool readOnlyDatabaseSetup();
  Text reloadForRead();
  void closeForFinishedRead();
  Text currentReadURL() const;
  Text currentRead() const { return currentReadURL(); }
  int32_t numberOfRowsInTCPRecords();
  int32_t numberOfRowsInUDPRecords();
  int32_t numberOfRowsInStackRecords();
  int32_t numberOfRowsInEngineRecords();
  // Rows by id (1 to the row count); an empty record of the kind when no row has the id,
  // nullptr without a database.
  RequestInfoPtr getTCPRecordOfIndex(int64_t rowID);
  RequestInfoPtr getUDPRecordOfIndex(int64_t rowID);
  RequestInfoPtr getStackRecordOfIndex(int64_t rowID);
  EngineInfoPtr getEngineRecordOfIndex(int64_t rowID);
  EngineInfoPtr getEngineRecordOfIdentifier(const std::string& identifier);
  bool hasRequestLogs() const;

  // ---- Reading any database ----
  // Database paths, newest first.
  std::vector<std::string> URLsOfAllDatabases() const;
  // A connection owned by the caller, or nullptr; give it back with closeDatabase.
  sqlite3* openDatabaseOfFileURL(const std::string& path) const;
  static void closeDatabase(sqlite3* database);
  int32_t numberOfRowsInEngineRecordsFromDatabase(sqlite3* database);
  int32_t numberOfRowsInStackRecordsFromDatabase(sqlite3* database);
  EngineInfoPtr getEngineRecordOfIndex(int64_t rowID, sqlite3* database);
  // An empty record when no engine has the identifier; nullptr without a database.
  EngineInfoPtr getEngineRecordOfIdentifier(const std::string& identifier, sqlite3* database);
  RequestInfoPtr getStackRecordOfIndex(int64_t rowID, sqlite3* database);
  std::optional<std::vector<RequestInfoPtr>> getReuestURLOfFetchEngineIdentifier(const std::string& identifier,
                                                                                 sqlite3* database);
  // The rows of one table with ids `first` to `last` that exist, each with its id,
  // highest id first, in one query; nullopt without a usable database.
  using RequestRows = std::vector<std::pair<int64_t, RequestInfoPtr>>;
  using EngineRows = std::vector<std::pair<int64_t, EngineInfoPtr>>;
  std::optional<RequestRows> getTCPRecords(int64_t first, int64_t last, sqlite3* database);
  std::optional<RequestRows> getUDPRecords(int64_t first, int64_t last, sqlite3* database);
  std::optional<RequestRows> getStackRecords(int64_t first, int64_t last, sqlite3* database);
  std::optional<EngineRows> getEngineRecords(int64_t first, int64_t last, sqlite3* database);
  // The row counts of the four tables in one query. The tunnel only appends and ids
  // start at 1, so a table's highest id is its row count: read from the end of the
  // table rather than by visiting every row. nullopt without a usable database.
  struct RowCounts {
    int64_t tcp = 0, udp = 0, stack = 0, engine = 0;
    bool operator==(const RowCounts&) const = default;
  };
  std::optional<RowCounts> rowCountsFromDatabase(sqlite3* database);
  std::optional<TrafficTotals> getAllTCPTrafficInfoFromDatabase(sqlite3* database);
  std::optional<TrafficTotals> getAllUDPTrafficInfoFromDatabase(sqlite3* database);
  // Removes every database older than the given one, with its companion files and its
  // script-engine log folder.
  void removeAllDatabasesEarlierThanDatabase(const std::string& path);

  // ---- HTTP session directories ----
  // The next number of a captured HTTP exchange (the first is 1): one counter for every
  // capturer of the process, so two exchanges never share a session directory.
  static uint64_t fetchHTTPRecordIndex();
  // Tunnel: the session directory of capture `index` with its five files, or nullopt
  // (also when `index` has a directory already: an existing record is never emptied).
  Text addHTTPRecord(uint64_t index, const std::string& absoluteURL, PLMDate requestTime);
  // Tunnel: append to one file of the session; false when nothing was written.
  bool updateHTTPRecordRequestHeaders(uint64_t index, const PLMData& data);
  bool updateHTTPRecordRequestBody(uint64_t index, const PLMData& data);
  bool updateHTTPRecordResponseHeaders(uint64_t index, const PLMData& data);
  bool updateHTTPRecordResponseBody(uint64_t index, const std::optional<PLMData>& data);
  // Application.
  PLMHTTPRecord getHTTPRecordOfSessionDirectory(const Text& directory) const;
  PLMHTTPRecord getFullHTTPRecordOfSessionDirectory(const Text& directory) const;
  PLMHTTPRecord getSimpleHTTPRecordOfSessionDirectory(const Text& directory) const;
  PLMHTTPRecord getHTTPRecordOfIndex(uint64_t index) const;
  PLMHTTPRecord getSimpleHTTPRecordOfIndex(uint64_t index) const;
  int64_t numberOfRowsInHTTPRecords() const;
  bool validateDumpedHTTPRecordOfURL(const Text& folder) const;
  // Copies a received dump's folders and regular files (links and anything else left
  // out) into a new session folder: at most kImportLimit bytes in all. False with the
  // reason, and nothing left behind, when it cannot.
  static constexpr uint64_t kImportLimit = uint64_t(2) << 30;
  bool importHTTPRecordFromURL(const std::string& folder, PLMError* error = nullptr);

  // ---- Writes (tunnel) ----
  // Each runs synchronously on requestLogManagerQueue and answers whether its write was
  // made (true too when recording is off and the write is skipped on purpose). The
  // TCP, UDP and refused-domain writes are skipped while networkActivityDisabled.
  bool addJSEngineRecord(uint64_t index, int32_t engineType, int64_t createdDate, const Text& engineIdentifier,
                         const Text& engineTag, const Text& engineDescription,
                         const Text& memoryFootprintDescription = std::nullopt, const Text& sourcePath = std::nullopt);
  bool updateJSEngineRecordLogMessage(uint64_t index, const std::string& message);
  bool updateJSEngineRecordForceStop(uint64_t index, bool forceStop);
  bool updateJSEngineRecordReleaseDate(uint64_t index, int64_t releaseDate, int32_t requestCount);

  bool addDomainRejectedRecordWithFilter(const Text& filter, const PLMData& policy, const Text& domain);

  bool addUDPRecord(uint64_t index, int64_t birthDate, const Text& sourceAddress, const Text& targetAddress,
                    uint16_t targetPort);
  bool addUDPRecordBlockTargetPort(uint64_t index, int64_t birthDate, const Text& sourceAddress,
                                   const Text& targetAddress, uint16_t targetPort, const Text& filter);
  bool addUDPRecordDropTargetPort(uint64_t index, int64_t birthDate, const Text& sourceAddress,
                                  const Text& targetAddress, uint16_t targetPort, const Text& filter);
  bool updateUDPRecordFilter(uint64_t index, const Text& filter, int32_t filterEvaluationMilliseconds,
                             const Text& evaluatedAddress, bool triggeredDNS, const Text& filterResourceTag,
                             const std::optional<PLMData>& policy, const Text& policyError);
  bool updateUDPPRecordRelayServerDomain(uint64_t index, const Text& domain);
  bool updateUDPPRecordPolicyError(uint64_t index, const Text& policyError);
  bool updateUDPRecordRelayAddress(uint64_t index, const Text& relayAddress, uint16_t relayPort);
  bool updateUDPRecordReceived(uint64_t index, uint64_t received, uint64_t sent);
  bool updateUDPRecordClosedReason(uint64_t index, const Text& reason);
  bool updateUDPRecordWithDestroyDate(uint64_t index, int64_t destroyDate);

  bool addTCPRecord(uint64_t index, uint64_t originalIndex, int64_t birthDate, const Text& sourceAddress,
                    const Text& targetAddress, uint16_t targetPort, const Text& host, const Text& userAgent,
                    bool mitmEnabled, const Text& mitmPattern, int32_t connectionType);
  // addTCPRecord, and the row the connection's later facts gather in (PLMTCPRecordRow);
  // in the engine's mode the insert itself waits in the row for the batch. The manager
  // outlives its rows.
  std::shared_ptr<PLMTCPRecordRow> addTCPRecordRow(uint64_t index, uint64_t originalIndex, int64_t birthDate,
                                                   const Text& sourceAddress, const Text& targetAddress,
                                                   uint16_t targetPort, const Text& host, const Text& userAgent,
                                                   bool mitmEnabled, const Text& mitmPattern, int32_t connectionType);
  // One HTTP request on the connection: the first sets the per-request columns, each
  // later one appends "\r\n" and its values (the rewritten URL's line starts empty). An
  // absent rewrite expression, action or fetch engine identifier counts as the empty text.
  bool updateTCPRecordMethodString(uint64_t index, const Text& method, const Text& absoluteURL,
                                   const Text& sessionDirectoryURLString, const Text& rewriteExpression,
                                   const Text& rewriteAction, bool firstRecord,
                                   const Text& fetchEngineIdentifier = std::nullopt);
  // The HTTP backend's request: always replaces.
  bool updateTCPRecordMethodStringHost(uint64_t index, const Text& method, const Text& host, const Text& absoluteURL,
                                       const Text& sessionDirectoryURLString, const Text& rewriteExpression,
                                       const Text& rewriteAction, bool mitmEnabled);
  // The URL the current request left with when a header rewrite changed it: on that
  // request's own line of the rewritten URLs, apart from a later request's URL on the
  // same connection. A line already filled is kept.
  bool updateTCPRecordRewrittenURL(uint64_t index, const Text& rewrittenURL);
  bool updateTCPRecordAppendRewriteExpression(uint64_t index, const Text& expression, const Text& action);
  bool updateTCPRecordResponseHeader(uint64_t index, const Text& header, bool firstRecord);
  bool updateTCPRecordFilter(uint64_t index, const Text& filter, int32_t filterEvaluationMilliseconds,
                             const Text& evaluatedAddress, bool triggeredDNS, const Text& filterResourceTag,
                             const std::optional<PLMData>& policy, const Text& policyError);
  bool updateTCPRecordPolicyError(uint64_t index, const Text& policyError);
  bool updateTCPRecordForceInterface(uint64_t index, const Text& interfaceName, const Text& address);
  bool updateTCPRecordRelayServerDomain(uint64_t index, const Text& domain);
  bool updateTCPRecordOriginalIndex(uint64_t index, uint64_t originalIndex);
  // Times in seconds since 2001-01-01.
  bool updateTCPRecordConnectingTime(uint64_t index, double connectingTime, const Text& relayAddress,
                                     const Text& preConnectAddresses, uint16_t relayPort);
  bool modifyTCPRecordRelayAddress(uint64_t index, const Text& relayAddress);
  bool updateTCPRecordConnectedTime(uint64_t index, double connectedTime, bool isFastOpenSuccess);
  // updateTCPRecordForceInterface and updateTCPRecordConnectedTime in one write: a
  // connection learns both as its socket connects.
  bool updateTCPRecordConnected(uint64_t index, const Text& interfaceName, const Text& address, double connectedTime,
                                bool isFastOpenSuccess);
  bool updateTCPRecordWithDestroyDate(uint64_t index, int64_t destroyDate);
  bool updateTCPRecordReceived(uint64_t index, uint64_t received, uint64_t sent);
  // The totals and the destroy date of a connection that ended, in one write.
  bool updateTCPRecordEnded(uint64_t index, uint64_t received, uint64_t sent, int64_t destroyDate);
  bool updateTCPRecordWithFailedMitMErrorCode(uint64_t index, int32_t code);
  bool updateTCPRecordFirstPayloadWriteTime(uint64_t index, double firstPayloadWriteTime, double firstPayloadReadTime);
  bool updateTCPRecordTLSInfo(uint64_t index, const Text& info);
  bool updateTCPRecordForwardEngineIdentifier(uint64_t index, const Text& identifier);
  bool updateTCPRecordBackwardEngineIdentifier(uint64_t index, const Text& identifier);
  bool updateTCPRecordClosedReason(uint64_t index, const Text& reason);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One TCP connection's row as its flow fills it in, on the flow's thread. In the
// engine's mode (setWritesQueued) a fact set here waits in the row itself, without a
// hand-over of its own: the row is put on the log's batch once, and the batch takes
// what changed when it is written (joined to the row's insert while that still
// waits), so a connection's row costs its loop one hand-over rather than one per fact.
// A write made by index (PLMRequestLogManager's) of a row with facts waiting takes
// them first, so writes of the row keep their order. Otherwise each fact is written
// at once, as by the manager's write of the same name.
class PLMTCPRecordRow : public std::enable_shared_from_this<PLMTCPRecordRow> {
 public:
  using Text = PLMRequestLogManager::Text;
  PLMTCPRecordRow(PLMRequestLogManager& manager, PLMRequestLogManager::Impl& d, uint64_t index)
      : manager_(manager), d_(d), index_(index) {}
  PLMTCPRecordRow(const PLMTCPRecordRow&) = delete;
  PLMTCPRecordRow& operator=(const PLMTCPRecordRow&) = delete;

  uint64_t index() const { return index_; }
  void setFilter(Text filter, int32_t filterEvaluationMilliseconds, Text evaluatedAddress, bool triggeredDNS,
                 Text filterResourceTag, std::optional<PLMData> policy, Text policyError);
  void setConnectingTime(double connectingTime, Text relayAddress, Text preConnectAddresses, uint16_t relayPort);
  // updateTCPRecordConnected.
  void setConnected(Text interfaceName, Text address, double connectedTime, bool isFastOpenSuccess);
  void setEnded(uint64_t received, uint64_t sent, int64_t destroyDate);
  void setClosedReason(Text reason);
  void setRelayServerDomain(Text domain);

  // (the batch's lock held) The facts waiting, into the batch.
  void drainInto(PLMRequestLogBatch& batch);

  // What the row holds until the batch takes it: the insert's values and the facts
  // learnt after it.
  struct Facts {
    enum : uint8_t {
      kFilter = 1,
      kConnecting = 2,
      kConnected = 4,
      kEnded = 8,
      kClosedReason = 16,
      kRelayServerDomain = 32,
      // The row's insert (addTCPRecordRow), which goes before the rest.
      kInsert = 64,
    };
    struct {
      Text filter, evaluatedAddress, resourceTag, policyError;
      std::optional<PLMData> policy;
      int32_t milliseconds = 0;
      bool triggeredDNS = false;
    } filter;
    struct {
      double time = 0;
      Text relayAddress, preConnectAddresses;
      uint16_t relayPort = 0;
    } connecting;
    struct {
      Text interfaceName, address;
      double time = 0;
      bool fastOpen = false;
    } connected;
    struct {
      uint64_t received = 0, sent = 0;
      int64_t destroyDate = 0;
    } ended;
    Text closedReason, relayServerDomain;
    struct {
      uint64_t originalIndex = 0;
      int64_t birthDate = 0;
      Text sourceAddress, targetAddress, host, userAgent, mitmPattern;
      uint16_t targetPort = 0;
      bool mitmEnabled = false;
      int32_t connectionType = 0;
    } insert;
  };

 private:
  friend class PLMRequestLogManager;
  // (engine's mode) `store` under the row's lock, the fact marked changed, and the row
  // put on the batch's list unless it is there.
  template <class Store>
  void gather(uint8_t fact, const Store& store);

  PLMRequestLogManager& manager_;
  PLMRequestLogManager::Impl& d_;
  const uint64_t index_;
  std::mutex mutex_;
  uint8_t changed_ = 0;
  bool queued_ = false;
  Facts facts_;
};
