#pragma once
// State of PLMRequestLogManager shared by its implementation files.
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "platform/PLMProcessInfo.h"

// A writer statement's text, made once per process and never freed: a write carries
// its address, and the prepared statements are found by that address, not by their text.
struct PLMRequestLogSQL {
  std::string text;
  size_t parameters = 0;  // its '?'
};
// The one entry for this text (any thread).
const PLMRequestLogSQL& plm_requestLogSQL(std::string_view text);

// Rows written in the engine's mode wait here, in call order, and go to the queue
// together: a flow's loop hands over its writes without waking the log's thread for
// each (one block per batch, not per row).
struct PLMRequestLogBatch {
  // The columns of a waiting insert, in the order of its values. The updates joined to
  // it take it from one layout to the next; each step is worked out once per layout and
  // update columns (names compared as text), then only looked up. Made and read under
  // `mutex`; a layout, once made, stays as it is (but for its steps) while the batch lives.
  struct Layout {
    const std::string* table = nullptr;
    std::vector<const char*> columns;
    // The statement that inserts these columns; nullptr for the insert's own.
    const PLMRequestLogSQL* sql = nullptr;
    struct Step {
      std::vector<int> at;  // the insert's parameter of each of the update's values
      const Layout* next = nullptr;
    };
    // By the update's column names' addresses (up to kMostStepColumns, nullptr after).
    // A layout has a few, looked at in turn; a step stays where it is as others are added.
    static constexpr size_t kMostStepColumns = 8;
    std::deque<std::pair<std::array<const char*, kMostStepColumns>, Step>> steps;
  };
  // Where a connection's row taken whole puts the values of each of its facts (in the
  // order PLMTCPRecordRow's take them) and the layout after them all, by the facts
  // (kConnected's bit 0x80 when the connection named no address); made once each.
  // A row whose insert went before has its facts in one update of their columns instead
  // (`sql`; no insert among the facts).
  struct RowPlan {
    const Layout* layout = nullptr;
    std::vector<std::vector<int>> at;
    const PLMRequestLogSQL* sql = nullptr;
  };
  struct Write {
    bool recordingOnly = false;  // skipped while recording is off
    const PLMRequestLogSQL* sql = nullptr;
    PLMSQLiteStatement values;  // a recorder
    // What the write touches. An insert of a row's plain columns or an update that
    // sets plain columns to values names, for each of its values (parameter 1 on), the
    // column it sets: such an update of a row whose insert waits in the same batch
    // joins the insert, so a connection's row is one statement, not one per event. Any
    // other write of the row (or of its table with no row named, or of anything with
    // no table named) keeps the updates behind it from joining an insert before it.
    enum class Kind { Other, Insert, Update };
    Kind kind = Kind::Other;
    const std::string* table = nullptr;
    std::optional<uint64_t> index;
    // (inserts) The columns the insert sets now, with the updates joined to it.
    const Layout* layout = nullptr;
    // (a connection's row taken whole, with its insert) The values, bound from here
    // straight into the statement that writes them rather than recorded first, and
    // where each of its facts' go; made into `values` should an update join the insert.
    struct Gathered {
      std::unique_ptr<PLMTCPRecordRow::Facts> values;
      uint8_t facts = 0;
      const RowPlan* plan = nullptr;
    } gathered;
  };
  std::array<std::unique_ptr<RowPlan>, 256> rowPlans;
  // A row's insert that the updates behind it may still join, by table and row: the
  // update's values then go straight into the insert's, as it is queued, and the
  // update is no write of its own.
  struct Row {
    const std::string* table;
    uint64_t index;
    bool operator==(const Row&) const = default;
  };
  struct RowHash {
    size_t operator()(const Row& r) const { return std::hash<uint64_t>()(r.index) ^ std::hash<const void*>()(r.table); }
  };
  // How long the first row of a batch waits for the rows behind it.
  static constexpr std::chrono::milliseconds kDelay{100};

  std::mutex mutex;
  std::vector<Write> writes;
  // Where in `writes` each open row's insert waits.
  std::unordered_map<Row, size_t, RowHash> openInserts;
  // Every layout made, by its table and columns; the first of each insert by its statement.
  std::map<std::pair<const std::string*, std::vector<const char*>>, std::unique_ptr<Layout>> layouts;
  std::unordered_map<const PLMRequestLogSQL*, const Layout*> insertLayouts;
  // Inserts' recorders written and emptied, their room kept for the next inserts: an
  // insert's room is above what the allocator keeps at hand per thread, so each new one
  // took its slow road. As many as the last batch's inserts, at most kMostSpares.
  static constexpr size_t kMostSpares = 512;
  std::vector<PLMSQLiteStatement> spareRecorders;
  // TCP rows with facts gathered on their flows' threads, by index: taken when the
  // batch is written, in the order of their indices (the order the connections came,
  // which their inserts' ids keep), or before any other write of the row
  // (PLMTCPRecordRow).
  std::map<uint64_t, std::shared_ptr<PLMTCPRecordRow>> pendingRows;
  // A hand-over is on its way to the queue.
  bool scheduled = false;
  // Cleared on the queue when the manager goes: a late hand-over then does nothing.
  PLMRequestLogManager::Impl* owner = nullptr;
};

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
  std::unordered_map<const PLMRequestLogSQL*, PLMSQLiteStatement> statements;
  // (on `queue`) The text inserting several rows of an insert's columns at once, by
  // the insert's text and the number of rows.
  std::map<std::pair<const PLMRequestLogSQL*, size_t>, const PLMRequestLogSQL*> rowsInserts;
  // Writes go to `queue` without waiting, committed in batches (setWritesQueued).
  std::atomic<bool> writesQueued{false};
  std::shared_ptr<PLMRequestLogBatch> batch = std::make_shared<PLMRequestLogBatch>();
};

// On `queue`: the rows waiting in the batch, written in one transaction.
void plm_writeRequestLogBatch(PLMRequestLogManager::Impl& d);

// Removes a run's database with its companion files and its script-engine log folder.
void plm_removeRequestLogRun(const std::string& databasePath);
