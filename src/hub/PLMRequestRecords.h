#pragma once
// The request log as the screens read it: the counts of the database the engine writes
// now, its rows and those of older databases by id, a kind's newest records as a list,
// the script engines of a database, and the engine's live byte counts merged into the
// connections it hands out. PLMRequestLogManager is the database underneath; the
// activity list, the request search, the refused requests, the request detail, the
// event viewer and the traffic per name read through this store.
//
// Contract
// --------
// * Queue. Every query runs on the store's own serial queue (queue()), through
//   read-only connections the store keeps there; the main queue never runs one. The
//   store is called on the main queue, and every answer and signal arrives there.
// * What is read how. Rows are read a page at a time: kPageRows ids, one range query.
//   record() and engineRecord() answer from the pages read so far and ask for a missing
//   page (rowsRead announces it); a page read before the newest database's last
//   refresh is handed out as it was and read again. At most about kKeptRows rows are
//   kept. The counts are the tables' highest ids, one query for all four. A list of a
//   kind's newest records comes a page at a time, newest first.
// * Records in and out. Records handed out are the store's: a caller changes none of
//   them. A TCP or UDP record whose counts the engine has not written yet (negative)
//   comes with the live counts of the engine's last statistics, when it lists the
//   connection (a copy); the list of a kind's newest records sets a count still
//   negative to 0.
// * Signals, sent by the store itself: rowsRead (rows of a database came in),
//   recordsWillBeCleared (older databases are about to be removed by this store).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMSignal.h"

class PLMRequestInfo;
class PLMJSEngineInfo;
class PLMTrafficInfo;
class PLMRequestLogManager;
class PLMStatisticsStore;

// The tables of a request-log database.
enum class PLMRecordKind { TCP, UDP, Stack, Engine };

class PLMRequestRecords : public std::enable_shared_from_this<PLMRequestRecords> {
 public:
  using Record = std::shared_ptr<PLMRequestInfo>;
  using EngineRecord = std::shared_ptr<PLMJSEngineInfo>;
  static constexpr int64_t kPageRows = 50;
  static constexpr size_t kKeptRows = 2000;

  struct Counts {
    int64_t engine = 0, stack = 0, tcp = 0, udp = 0;
    int64_t of(PLMRecordKind kind) const;
    bool operator==(const Counts&) const = default;
  };
  // The newest database as the last refresh read it.
  struct State {
    // Its path; the last one read while the folder holds none.
    std::optional<std::string> database;
    // 0 without a database, or when it cannot be read.
    Counts counts;
    bool hasDatabases = false;
  };
  // One page of a list of a kind's newest records.
  struct Page {
    // The database read; empty when there is none.
    std::string database;
    // The kind's rows when the list began: the list covers ids `count` downward.
    int64_t count = 0;
    // This page's records, newest first; an id without a row gives an empty record.
    std::vector<Record> records;
    bool last = false;
  };
  // A list being read: it stops once this handle goes.
  class Listing {
   public:
    explicit Listing(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    ~Listing() { *stopped_ = true; }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

   private:
    std::shared_ptr<std::atomic<bool>> stopped_;
  };

  // `log` outlives the store; `statistics` (may be empty) gives the live counts.
  static std::shared_ptr<PLMRequestRecords> create(PLMRequestLogManager& log,
                                                   std::shared_ptr<PLMStatisticsStore> statistics);
  ~PLMRequestRecords();
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // ---- the databases
  // Every request-log database, newest first (a listing of the folder, no query).
  std::vector<std::string> databases() const;
  // Removes every database older than `newest`, after the announcement; `done` follows.
  void removeDatabasesOlderThan(const std::string& newest, std::function<void()> done = {});

  // ---- the newest database, the one the engine writes
  // Reads its path and counts; `done` runs with them. A refresh asked for while one is
  // being read is answered by the next read.
  void refresh(std::function<void(const State&)> done);
  const State& state() const { return state_; }

  // ---- rows by id (1 to the table's count)
  // The row as its page was last read; nullptr until then (the page is asked for and
  // rowsRead follows), and for an id above the table's rows.
  Record record(const std::string& database, PLMRecordKind kind, int64_t id);
  EngineRecord engineRecord(const std::string& database, int64_t id);
  // Reads again the pages holding ids `first` to `last` (one range query).
  void reread(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last);
  // One record of the newest database, read for the caller (an empty record for an id
  // without a row; nullptr without a database).
  void readRecord(PLMRecordKind kind, int64_t id, std::function<void(Record)> done);

  // ---- lists
  // The newest `limit` records of a kind (TCP, UDP or Stack) of the newest database,
  // newest first: `page` runs with each page, the last one flagged (an empty list gives
  // one empty last page). Nothing more is read once the handle goes.
  std::shared_ptr<Listing> listNewest(PLMRecordKind kind, int64_t limit, std::function<void(const Page&)> page);
  // The ids of the script engines of `database` that `keep` takes (it runs on the
  // store's queue and must touch nothing else), newest first.
  void findEngines(const std::string& database, std::function<bool(const PLMJSEngineInfo&)> keep,
                   std::function<void(std::vector<int64_t>)> done);
  // The script engine of that identifier in the newest database, with that database's
  // path; an empty record when none has it, nullptr without a database.
  void readEngine(const std::string& identifier, std::function<void(EngineRecord, const std::string& database)> done);
  // The requests a fetching engine made (their methods and URLs); none when it made none.
  void engineRequests(const std::string& database, const std::string& identifier,
                      std::function<void(std::optional<std::vector<Record>>)> done);
  // The traffic of each database by target name, over TCP and over UDP, in the order
  // given; a database that cannot be read adds none.
  using TrafficTotals = std::map<std::string, std::shared_ptr<PLMTrafficInfo>>;
  struct Traffic {
    TrafficTotals tcp, udp;
  };
  void traffic(std::vector<std::string> databases, std::function<void(std::vector<Traffic>)> done);

  // ---- captured exchanges (the capture's folders, no database)
  // The HTTP exchange captured in `directory`, its sizes read from its files; the caller's
  // queue.
  PLMHTTPRecord capturedExchange(const std::string& directory) const;
  // The analyzer's capture folders (PLMFileManager::HTTPRecordDirectoryURL()) by
  // creation date, newest first; the newest entry is taken before empty folders are
  // dropped.
  struct CaptureFolders {
    std::optional<std::string> latest;  // the newest entry, listed or not
    std::vector<std::string> folders;   // non-empty folders, newest first
  };
  CaptureFolders captureFolders() const;
  // Bytes under a path, hidden entries included; 0 for what cannot be read.
  static int64_t folderSize(const std::string& path);
  // The visible entries of a folder (the exchanges of a capture folder).
  static int64_t entryCount(const std::string& folder);

  // ---- live byte counts
  // The record with the counts the engine has not written yet taken from its live
  // entry: received negative takes both live counts, sent alone the live sent count.
  // The record itself when nothing is taken.
  Record withLiveByteCounts(PLMRecordKind kind, const Record& record) const;
  // Whether the engine's last statistics list the connection.
  bool isLive(PLMRecordKind kind, int64_t index) const;

  // Rows `first` to `last` of a kind of `database` were read (the rows above the
  // table's end are not included).
  PLMSignal<std::string, PLMRecordKind, int64_t, int64_t> rowsRead;
  PLMSignal<> recordsWillBeCleared;

  struct Reader;

 private:
  PLMRequestRecords(PLMRequestLogManager& log, std::shared_ptr<PLMStatisticsStore> statistics);
  struct Entry {
    Record request;
    EngineRecord engine;
    uint64_t generation = 0;
    uint64_t tick = 0;
  };
  struct Table {
    std::unordered_map<int64_t, Entry> rows;
    std::vector<std::pair<int64_t, int64_t>> pending;
    uint64_t generation = 1;
    // A read that failed is not tried again before the next refresh.
    uint64_t failedGeneration = 0;
  };
  using Key = std::pair<std::string, PLMRecordKind>;
  struct Read;
  Table& table(const std::string& database, PLMRecordKind kind);
  const Entry* lookup(const std::string& database, PLMRecordKind kind, int64_t id);
  void readPages(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last, bool force);
  void keep(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last, uint64_t generation,
            const Read& read, bool requested);
  void evict();
  void startRefresh();
  void applyRefresh(const State& state);
  const PLMRequestInfo* liveEntry(PLMRecordKind kind, int64_t index) const;

  PLMRequestLogManager& log_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<Reader> reader_;
  State state_;
  std::map<Key, Table> tables_;
  size_t keptRows_ = 0;
  uint64_t tick_ = 0;
  bool refreshing_ = false;
  std::vector<std::function<void(const State&)>> waiting_, answering_;
};
