// The tunnel's writes into this run's request-log database: one insert per TCP
// connection, UDP session, refused datagram, refused domain and script engine, and the
// updates that complete each row. Every value is bound; statements are prepared once.
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <unordered_map>

#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMRequestLogManagerImpl.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMLog.h"
#include "platform/PLMThreadKept.h"

namespace {

using Text = PLMRequestLogManager::Text;

enum class Gate { Always, Recording };

// Never destroyed: batched writes may still run on the log's queue while the process
// exits and its static destructors run.
const std::string& kTCP = *new std::string(PLMRequestLogManager::kTableTCP);
const std::string& kUDP = *new std::string(PLMRequestLogManager::kTableUDP);
const std::string& kStack = *new std::string(PLMRequestLogManager::kTableStack);
const std::string& kEngine = *new std::string(PLMRequestLogManager::kTableJSEngine);

int64_t i64(uint64_t v) {
  return static_cast<int64_t>(v);
}
std::string orEmpty(const Text& t) {
  return t.value_or(std::string());
}

// Times the original rows keep as text with six decimals, which the REAL column turns
// into numbers; kept so readers see the same microsecond rounding. The text is made
// as the row is written, on the log's thread.
struct SixDecimals {
  double value;
};

using Kind = PLMRequestLogBatch::Write::Kind;

// What a write touches (PLMRequestLogBatch::Write).
struct Touches {
  Kind kind = Kind::Other;
  const std::string* table = nullptr;
  std::optional<uint64_t> index;
  std::initializer_list<const char*> columns;
};

// One statement, on the manager's queue. A write skipped because recording is off
// counts as done.
// (The binders are the callers' lambdas, taken as they are: each write of a connection
// made a std::function of its lambda, an allocation on the connection's thread.)
template <class Binder>
bool execute(PLMRequestLogManager::Impl& d, Gate gate, const PLMRequestLogSQL& sql, const Binder& bind) {
  if (gate == Gate::Recording && d.networkActivityDisabled) return true;
  if (!d.database) return false;
  auto it = d.statements.find(&sql);
  if (it == d.statements.end()) {
    PLMSQLiteStatement s(d.database, sql.text);
    if (!s.ok()) return false;
    it = d.statements.emplace(&sql, std::move(s)).first;
  }
  PLMSQLiteStatement& s = it->second;
  bind(s);
  const bool done = s.step() == SQLITE_DONE;
  s.reset();
  return done;
}

// This thread's recorder for an update, kept for the next once the update joined its
// row's insert (its values moved out): most of a connection's writes are such updates.
// Gone once the thread's objects are destroyed, as a write may come later in its exit.
thread_local bool tScratchGone = false;
struct Scratch {
  PLMSQLiteStatement values;
  ~Scratch() { tScratchGone = true; }
};
constexpr size_t kScratchRoom = 16;
// Room an insert keeps for the columns and values of the updates that join it (a
// connection's row gains about twenty).
constexpr size_t kInsertRoom = 40;
PLMSQLiteStatement* updateScratch() {
  if (tScratchGone) return nullptr;
  thread_local Scratch scratch;
  return &scratch.values;
}

// This thread's few spare insert recorders, taken from the batch's a few at a time
// under the lock its writes take anyway.
struct Spares {
  std::vector<PLMSQLiteStatement> recorders;
};
constexpr size_t kSparesTakenAtOnce = 8;
Spares* threadSpares() {
  return PLMThreadKept<Spares>::get();
}

using Layout = PLMRequestLogBatch::Layout;
using Facts = PLMTCPRecordRow::Facts;

// A connection's row taken whole (Write::gathered): its values bound into `into` as a
// row at `offset`, and made into a recorder that updates can join.
void bindGathered(const PLMRequestLogBatch::Write& write, PLMSQLiteStatement& into, int offset);
void recordGathered(PLMRequestLogBatch::Write& write);

std::string insertText(const std::string& table, std::span<const char* const> columns);

// The layout of these columns (the batch's lock held), made once; a grown one gets the
// text of its insert.
const Layout* layoutOf(PLMRequestLogBatch& batch, const std::string* table, std::vector<const char*> columns,
                       bool grown) {
  auto& made = batch.layouts[{table, columns}];
  if (!made) {
    made = std::make_unique<Layout>();
    made->table = table;
    made->columns = std::move(columns);
    if (grown) made->sql = &plm_requestLogSQL(insertText(*table, made->columns));
  }
  return made.get();
}

// Where an update's columns go in an insert of `layout`, and the layout after it: the
// insert's column of the same name, or one added at its end.
const Layout::Step& stepOf(PLMRequestLogBatch& batch, const Layout& layout, std::initializer_list<const char*> columns,
                           Layout::Step& scratch) {
  std::array<const char*, Layout::kMostStepColumns> key{};
  const bool keyed = columns.size() <= key.size();
  if (keyed) {
    std::copy(columns.begin(), columns.end(), key.begin());
    for (const auto& [known, step] : layout.steps) {
      if (known == key) return step;
    }
  }
  std::vector<const char*> after = layout.columns;
  Layout::Step step;
  for (const char* column : columns) {
    auto at = std::find_if(after.begin(), after.end(),
                           [&](const char* name) { return name == column || std::strcmp(name, column) == 0; });
    if (at == after.end()) at = after.insert(after.end(), column);
    step.at.push_back(int(at - after.begin()) + 1);
  }
  const bool grown = after.size() != layout.columns.size();
  step.next = grown ? layoutOf(batch, layout.table, std::move(after), true) : &layout;
  if (!keyed) return scratch = std::move(step);
  // Steps are added under the batch's lock; the layout itself stays as it was made.
  return const_cast<Layout&>(layout).steps.emplace_back(key, std::move(step)).second;
}

// Queues a write into the batch (its lock held). An update of a row whose insert waits
// in the batch, under the same switch, has its values moved into the insert's, by
// column; any other write waits as it is. What a write touches closes the rows it may
// touch to the updates behind it.
void enqueue(PLMRequestLogBatch& batch, PLMRequestLogBatch::Write&& write, PLMSQLiteStatement& values,
             std::initializer_list<const char*> columns) {
  using Row = PLMRequestLogBatch::Row;
  auto& open = batch.openInserts;
  if (write.kind == Kind::Other || !write.table || !write.index) {
    if (!write.table) {
      open.clear();
    } else if (!write.index) {
      std::erase_if(open, [&](const auto& entry) { return entry.first.table == write.table; });
    } else {
      open.erase(Row{write.table, *write.index});
    }
  } else if (write.kind == Kind::Insert) {
    open[Row{write.table, *write.index}] = batch.writes.size();
    const Layout*& layout = batch.insertLayouts[write.sql];
    if (!layout) layout = layoutOf(batch, write.table, std::vector<const char*>(columns), false);
    write.layout = layout;
  } else if (const auto found = open.find(Row{write.table, *write.index}); found != open.end()) {
    auto& insert = batch.writes[found->second];
    // A value skipped while recording is off must stay out of a row written all the same.
    if (insert.recordingOnly == write.recordingOnly) {
      if (insert.gathered.values) recordGathered(insert);
      Layout::Step scratch;
      const Layout::Step& step = stepOf(batch, *insert.layout, columns, scratch);
      values.moveBindings(insert.values, step.at);
      insert.layout = step.next;
      values.clearRecorded();
      return;
    }
    open.erase(found);
  }
  write.values = std::move(values);
  batch.writes.push_back(std::move(write));
}

// (the batch's lock held) An update of a row whose insert waits in the batch, under
// the same switch, bound straight into the insert's values, by column, as enqueue would
// move them there. False when it cannot join: the update is then queued as usual.
template <class Binder>
bool joinOpenInsert(PLMRequestLogBatch& batch, bool recordingOnly, const Touches& touches, const Binder& bind) {
  const auto found = batch.openInserts.find(PLMRequestLogBatch::Row{touches.table, *touches.index});
  if (found == batch.openInserts.end()) return false;
  auto& insert = batch.writes[found->second];
  if (insert.recordingOnly != recordingOnly) return false;
  if (insert.gathered.values) recordGathered(insert);
  Layout::Step scratch;
  const Layout::Step& step = stepOf(batch, *insert.layout, touches.columns, scratch);
  PLMSQLiteStatement values = PLMSQLiteStatement::recorderInto(insert.values, step.at);
  bind(values);
  insert.layout = step.next;
  return true;
}

// (the batch's lock held) Before a write of a TCP row made by index, the facts its
// flow gathered and not yet handed over go first, so the row's writes keep their order;
// a write that names no row, or another row's insert (whose id must come after the
// rows gathered before it), takes every row's.
void takePendingRows(PLMRequestLogBatch& batch, const Touches& touches) {
  auto& pending = batch.pendingRows;
  if (pending.empty() || (touches.table && touches.table != &kTCP)) return;
  if (touches.table && touches.index && touches.kind != Kind::Insert) {
    const auto found = pending.find(*touches.index);
    if (found == pending.end()) return;
    const std::shared_ptr<PLMTCPRecordRow> row = std::move(found->second);
    pending.erase(found);
    row->drainInto(batch);
    return;
  }
  auto rows = std::move(pending);
  pending.clear();
  for (auto& [index, row] : rows) row->drainInto(batch);
}

// (the batch's lock held) An update of a row gathered by its flow, joined to the row's
// waiting insert or queued behind what waits.
template <class SQLOf, class Binder>
void queueLocked(PLMRequestLogBatch& batch, const SQLOf& sqlOf, const Binder& bind, const Touches& touches) {
  if (joinOpenInsert(batch, true, touches, bind)) return;
  const PLMRequestLogSQL& sql = sqlOf();
  PLMSQLiteStatement values = PLMSQLiteStatement::recorder(sql.parameters);
  bind(values);
  enqueue(batch, {true, &sql, {}, touches.kind, touches.table, touches.index, nullptr, {}}, values, touches.columns);
}

// The batch's write on the log's queue once its first row has waited
// PLMRequestLogBatch::kDelay.
void scheduleBatch(PLMRequestLogManager::Impl& d, const std::shared_ptr<PLMRequestLogBatch>& batch) {
  d.queue->after(PLMRequestLogBatch::kDelay, [weak = std::weak_ptr(batch)] {
    auto batch = weak.lock();
    if (!batch) return;
    PLMRequestLogManager::Impl* owner = nullptr;
    {
      std::lock_guard<std::mutex> lock(batch->mutex);
      owner = batch->owner;
    }
    if (owner) plm_writeRequestLogBatch(*owner);
  });
}

// Runs one statement on the manager's queue. Answers whether it was written; in the
// queued mode the values are taken now and the statement joins the batch, which the
// queue writes once its first row has waited PLMRequestLogBatch::kDelay.
template <class Binder>
bool write(PLMRequestLogManager::Impl& d, Gate gate, const PLMRequestLogSQL& sql, const Binder& bind,
           const Touches& touches = {}, bool joinAsked = false) {
  if (d.writesQueued) {
    // Most of a connection's writes are updates of a row still waiting in the batch:
    // their values go into the row's insert as they are bound, with no copy between.
    if (!joinAsked && touches.kind == Kind::Update && touches.table && touches.index) {
      std::lock_guard<std::mutex> lock(d.batch->mutex);
      takePendingRows(*d.batch, touches);
      if (joinOpenInsert(*d.batch, gate == Gate::Recording, touches, bind)) return true;
    }
    // One value per parameter: the values are recorded without growing their list (an
    // insert keeps room for the updates that join it).
    PLMSQLiteStatement* scratch = touches.kind == Kind::Update ? updateScratch() : nullptr;
    if (scratch && !scratch->isRecorder()) *scratch = PLMSQLiteStatement::recorder(kScratchRoom);
    Spares* spares = touches.kind == Kind::Insert ? threadSpares() : nullptr;
    PLMSQLiteStatement made;
    if (spares && !spares->recorders.empty()) {
      made = std::move(spares->recorders.back());
      spares->recorders.pop_back();
    } else if (!scratch) {
      made = PLMSQLiteStatement::recorder(touches.kind == Kind::Insert ? std::max(sql.parameters, kInsertRoom)
                                                                       : sql.parameters);
    }
    PLMSQLiteStatement& values = scratch ? *scratch : made;
    bind(values);
    PLMRequestLogBatch::Write queued{gate == Gate::Recording, &sql,          {},      touches.kind,
                                     touches.table,           touches.index, nullptr, {}};
    const std::shared_ptr<PLMRequestLogBatch>& batch = d.batch;
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(batch->mutex);
      takePendingRows(*batch, touches);
      enqueue(*batch, std::move(queued), values, touches.columns);
      if (spares && spares->recorders.empty() && !batch->spareRecorders.empty()) {
        auto& kept = batch->spareRecorders;
        const size_t taken = std::min(kept.size(), kSparesTakenAtOnce);
        std::move(kept.end() - ptrdiff_t(taken), kept.end(), std::back_inserter(spares->recorders));
        kept.resize(kept.size() - taken);
      }
      schedule = !batch->scheduled;
      batch->scheduled = true;
    }
    if (schedule) scheduleBatch(d, batch);
    return true;
  }
  bool done = false;
  d.queue->sync([&] { done = execute(d, gate, sql, bind); });
  return done;
}
// An update whose statement is found (`sqlOf()`) only when it does not join its row's
// insert, which most do: an update that joins runs no statement of its own.
template <class SQLOf, class Binder>
bool writeUpdate(PLMRequestLogManager::Impl& d, Gate gate, const SQLOf& sqlOf, const Binder& bind,
                 const Touches& touches) {
  if (d.writesQueued && touches.table && touches.index) {
    std::lock_guard<std::mutex> lock(d.batch->mutex);
    takePendingRows(*d.batch, touches);
    if (joinOpenInsert(*d.batch, gate == Gate::Recording, touches, bind)) return true;
  }
  return write(d, gate, sqlOf(), bind, touches, true);
}
// The same for a text made by the caller.
template <class Binder>
bool write(PLMRequestLogManager::Impl& d, Gate gate, std::string_view sql, const Binder& bind,
           const Touches& touches = {}) {
  return write(d, gate, plm_requestLogSQL(sql), bind, touches);
}

std::string insertText(const std::string& table, std::span<const char* const> columns) {
  std::string sql = "INSERT INTO " + table + " (", values;
  for (size_t i = 0; i < columns.size(); i++) {
    sql += i ? ", " : "";
    sql += columns[i];
    values += i ? ", ?" : "?";
  }
  return sql + ") VALUES (" + values + ");";
}

std::string updateText(const std::string& table, std::span<const char* const> columns, const char* key) {
  std::string sql = "UPDATE " + table + " SET ";
  bool first = true;
  for (const char* c : columns) {
    sql += first ? "" : ", ";
    sql += std::string(c) + " = ?";
    first = false;
  }
  return sql + " WHERE " + key + " = ?;";
}

// The statement's text, found once per thread for each set of names: the names are the
// callers' literals and the tables' constants, so their addresses name it (a connection
// updates its row several times, and building the text each time was most of the
// update's cost on the connection's thread).
const PLMRequestLogSQL& updateByIndex(const std::string& table, std::initializer_list<const char*> columns,
                                      const char* key) {
  constexpr size_t kMostColumns = 6;
  thread_local std::map<std::array<const void*, kMostColumns + 2>, const PLMRequestLogSQL*> made;
  if (columns.size() > kMostColumns) return plm_requestLogSQL(updateText(table, std::span(columns), key));
  std::array<const void*, kMostColumns + 2> names{};
  names[0] = &table;
  names[1] = key;
  std::copy(columns.begin(), columns.end(), names.begin() + 2);
  auto it = made.find(names);
  if (it == made.end()) it = made.emplace(names, &plm_requestLogSQL(updateText(table, std::span(columns), key))).first;
  return *it->second;
}

// A column's value bound by its type: integers and flags as integers, text as text
// (NULL when absent), doubles as reals.
void bindColumnValue(PLMSQLiteStatement& s, int at, const Text& v) {
  s.bindText(at, v);
}
void bindColumnValue(PLMSQLiteStatement& s, int at, const std::string& v) {
  s.bindText(at, v);
}
void bindColumnValue(PLMSQLiteStatement& s, int at, double v) {
  s.bindDouble(at, v);
}
void bindColumnValue(PLMSQLiteStatement& s, int at, SixDecimals v) {
  s.bindFixed(at, v.value, 6);
}
template <std::integral T>
void bindColumnValue(PLMSQLiteStatement& s, int at, T v) {
  s.bindInt64(at, static_cast<int64_t>(v));
}

// Columns set by record index to the values in their order; the index is the last
// parameter.
template <class... Values>
bool setColumns(PLMRequestLogManager::Impl& d, Gate gate, const std::string& table, const char* key,
                std::initializer_list<const char*> columns, uint64_t index, const Values&... values) {
  return writeUpdate(
      d, gate, [&]() -> const PLMRequestLogSQL& { return updateByIndex(table, columns, key); },
      [&](PLMSQLiteStatement& s) {
        int at = 1;
        (bindColumnValue(s, at++, values), ...);
        s.bindInt64(at, i64(index));
      },
      {Kind::Update, &table, index, columns});
}

bool setText(PLMRequestLogManager::Impl& d, const std::string& table, const char* key, const char* column,
             uint64_t index, const Text& value) {
  return setColumns(d, Gate::Recording, table, key, {column}, index, value);
}

const std::string& kFilterColumns = *new std::string(
    " SET filter = ?, policy = ?, policy_error = ?, filter_resource_tag = ?, "
    "filter_evaluation_duration = ?, filter_evaluated_address = ?, "
    "filter_triggered_dns = ? WHERE ");

// Every connection's row gets one: its text is found once per thread, when needed.
const PLMRequestLogSQL& filterSQL(const std::string& table, const char* key) {
  thread_local std::map<std::pair<const void*, const void*>, const PLMRequestLogSQL*> made;
  const PLMRequestLogSQL*& sql = made[{&table, key}];
  if (!sql) sql = &plm_requestLogSQL("UPDATE " + table + kFilterColumns + key + " = ?;");
  return *sql;
}

// The columns of filterSQL, in its order (static: a write's Touches keeps the list).
const std::initializer_list<const char*> kFilterColumnNames = {"filter",
                                                               "policy",
                                                               "policy_error",
                                                               "filter_resource_tag",
                                                               "filter_evaluation_duration",
                                                               "filter_evaluated_address",
                                                               "filter_triggered_dns"};

void bindFilter(PLMSQLiteStatement& s, uint64_t index, const Text& filter, int32_t milliseconds,
                const Text& evaluatedAddress, bool triggeredDNS, const Text& resourceTag,
                const std::optional<PLMData>& policy, const Text& policyError) {
  s.bindText(1, filter);
  s.bindBlob(2, policy);
  s.bindText(3, policyError);
  s.bindText(4, resourceTag);
  s.bindInt64(5, milliseconds);
  s.bindText(6, evaluatedAddress);
  s.bindInt64(7, triggeredDNS ? 1 : 0);
  s.bindInt64(8, i64(index));
}

bool updateFilter(PLMRequestLogManager::Impl& d, const std::string& table, const char* key, uint64_t index,
                  const Text& filter, int32_t milliseconds, const Text& evaluatedAddress, bool triggeredDNS,
                  const Text& resourceTag, const std::optional<PLMData>& policy, const Text& policyError) {
  return writeUpdate(
      d, Gate::Recording, [&]() -> const PLMRequestLogSQL& { return filterSQL(table, key); },
      [&](PLMSQLiteStatement& s) {
        bindFilter(s, index, filter, milliseconds, evaluatedAddress, triggeredDNS, resourceTag, policy, policyError);
      },
      {Kind::Update, &table, index, kFilterColumnNames});
}

bool insertUDP(PLMRequestLogManager::Impl& d, uint64_t index, int64_t birthDate, const Text& source, const Text& target,
               uint16_t port, const char* closeReason, const Text& filter) {
  return write(d, Gate::Recording,
               "INSERT INTO " + kUDP +
                   " (session_index, birth_date, close_reason, filter, target_address, target_port, "
                   "session_from_address, rx, tx) VALUES (?, ?, ?, ?, ?, ?, ?, -1, -1);",
               [&](PLMSQLiteStatement& s) {
                 s.bindInt64(1, i64(index));
                 s.bindInt64(2, birthDate);
                 if (closeReason) {
                   s.bindText(3, closeReason);
                 } else {
                   s.bindNull(3);
                 }
                 s.bindText(4, filter);
                 s.bindText(5, target);
                 s.bindInt64(6, port);
                 s.bindText(7, source);
               },
               {Kind::Other, &kUDP, index});
}

}  // namespace

const PLMRequestLogSQL& plm_requestLogSQL(std::string_view text) {
  // Never destroyed: writes may still run on the log's queue while the process exits.
  static std::mutex& mutex = *new std::mutex;
  static auto& made = *new std::unordered_map<std::string_view, const PLMRequestLogSQL*>;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = made.find(text);
  if (found != made.end()) return *found->second;
  const auto* sql = new PLMRequestLogSQL{std::string(text), size_t(std::count(text.begin(), text.end(), '?'))};
  made.emplace(sql->text, sql);
  return *sql;
}

namespace {

// Inserts of the same columns one after another in a batch go in one statement of up
// to this many rows: SQLite's work around each statement (its program's start and
// end, the table's sequence) was a third of a connection's row.
constexpr size_t kMostRowsPerInsert = 32;

// The text inserting `rows` rows of `insert`'s values, made once; nullptr for a text not
// of the form insertText makes.
const PLMRequestLogSQL* rowsInsert(PLMRequestLogManager::Impl& d, const PLMRequestLogSQL& insert, size_t rows) {
  const PLMRequestLogSQL*& made = d.rowsInserts[{&insert, rows}];
  if (made) return made;
  const std::string& text = insert.text;
  const size_t values = text.rfind(") VALUES (");
  if (values == std::string::npos || !text.ends_with(");")) return nullptr;
  const std::string row = text.substr(values + 9, text.size() - 1 - (values + 9));
  std::string sql = text.substr(0, values + 9) + row;
  for (size_t i = 1; i < rows; i++) sql += ", " + row;
  made = &plm_requestLogSQL(sql + ";");
  return made;
}

}  // namespace

void plm_writeRequestLogBatch(PLMRequestLogManager::Impl& d) {
  std::vector<PLMRequestLogBatch::Write> writes;
  // The gathered rows' facts join the batch one row at a time, so that the loops
  // handing over meanwhile wait for one row's, not for all of them.
  size_t rows = 0;
  {
    std::lock_guard<std::mutex> lock(d.batch->mutex);
    rows = d.batch->pendingRows.size();
  }
  for (; rows > 0; rows--) {
    std::lock_guard<std::mutex> lock(d.batch->mutex);
    auto& pending = d.batch->pendingRows;
    if (pending.empty()) break;
    const std::shared_ptr<PLMTCPRecordRow> row = std::move(pending.begin()->second);
    pending.erase(pending.begin());
    row->drainInto(*d.batch);
  }
  {
    std::lock_guard<std::mutex> lock(d.batch->mutex);
    takePendingRows(*d.batch, {});
    writes.swap(d.batch->writes);
    d.batch->openInserts.clear();
    d.batch->scheduled = false;
  }
  if (writes.empty()) return;
  // One transaction for the batch: one commit, not one per row (their statements kept,
  // not made again per batch).
  static const PLMRequestLogSQL& begin = plm_requestLogSQL("BEGIN;");
  static const PLMRequestLogSQL& commit = plm_requestLogSQL("COMMIT;");
  const auto none = [](PLMSQLiteStatement&) {};
  const bool inTransaction = execute(d, Gate::Always, begin, none);
  const auto bindWrite = [](const PLMRequestLogBatch::Write& write, PLMSQLiteStatement& s, int offset, int parameters) {
    if (write.gathered.values) {
      bindGathered(write, s, offset);
    } else {
      write.values.replayBindings(s, offset, parameters);
    }
  };
  // An insert whose updates added columns: the text of its columns.
  for (auto& write : writes) {
    if (write.layout && write.layout->sql) write.sql = write.layout->sql;
  }
  for (size_t i = 0; i < writes.size();) {
    const auto& first = writes[i];
    const Gate gate = first.recordingOnly ? Gate::Recording : Gate::Always;
    // A run of inserts of one text under one switch: a power of two of them in one
    // statement, so that a few texts serve any run.
    size_t run = 1;
    if (first.kind == Kind::Insert) {
      while (run < kMostRowsPerInsert && i + run < writes.size() && writes[i + run].kind == Kind::Insert &&
             writes[i + run].sql == first.sql && writes[i + run].recordingOnly == first.recordingOnly) {
        run++;
      }
      run = std::bit_floor(run);
    }
    if (run > 1) {
      const PLMRequestLogSQL* rows = rowsInsert(d, *first.sql, run);
      const int parameters = int(first.sql->parameters);
      if (rows && execute(d, gate, *rows, [&](PLMSQLiteStatement& s) {
            for (size_t r = 0; r < run; r++) bindWrite(writes[i + r], s, int(r) * parameters, parameters);
          })) {
        i += run;
        continue;
      }
      // Refused whole (a row refused takes the statement's others back with it): the
      // rows one by one, so that only a row refused on its own is lost.
    }
    for (const size_t end = i + run; i < end; i++) {
      auto& write = writes[i];
      const bool done = execute(d, gate, *write.sql, [&](PLMSQLiteStatement& s) { bindWrite(write, s, 0, -1); });
      if (!done && d.database)
        PLMLogDebug("[PLMRequestLogManager] A row was not written: {}", sqlite3_errmsg(d.database));
    }
  }
  if (inTransaction && !execute(d, Gate::Always, commit, none))
    PLMLogWarning("[PLMRequestLogManager] A batch of rows was lost.");
  // The inserts' recorders, emptied here (their texts are freed on this thread, as
  // before), go back for the next batch's inserts; spares the writers did not take
  // beyond this batch's count go.
  std::vector<PLMSQLiteStatement> spent;
  for (auto& write : writes) {
    if (write.kind != Kind::Insert || !write.values.isRecorder()) continue;
    write.values.clearRecorded();
    spent.push_back(std::move(write.values));
  }
  const size_t keep = std::min(spent.size(), PLMRequestLogBatch::kMostSpares);
  {
    std::lock_guard<std::mutex> lock(d.batch->mutex);
    auto& kept = d.batch->spareRecorders;
    while (kept.size() < keep && !spent.empty()) {
      kept.push_back(std::move(spent.back()));
      spent.pop_back();
    }
    if (kept.size() > keep) {
      std::move(kept.begin() + ptrdiff_t(keep), kept.end(), std::back_inserter(spent));
      kept.resize(keep);
    }
  }
}

// ---- Script engines (always written) ----

bool PLMRequestLogManager::addJSEngineRecord(uint64_t index, int32_t engineType, int64_t createdDate,
                                             const Text& engineIdentifier, const Text& engineTag,
                                             const Text& engineDescription, const Text& memoryFootprintDescription,
                                             const Text& sourcePath) {
  std::string logPath =
      impl_->eventLogDirectory ? *impl_->eventLogDirectory + "/" + logFileNameWithRecordIndex(index) : std::string();
  return write(*impl_, Gate::Always,
               "INSERT INTO " + kEngine +
                   " (engine_index, engine_identifier, created_date, release_date, engine_description, request_count, "
                   "engine_type, engine_log_path, force_stop, engine_tag, engine_memory_footprint, engine_source_path) "
                   "VALUES (?, ?, ?, 0, ?, 0, ?, ?, 0, ?, ?, ?);",
               [&](PLMSQLiteStatement& s) {
                 s.bindInt64(1, i64(index));
                 s.bindText(2, engineIdentifier);
                 s.bindInt64(3, createdDate);
                 s.bindText(4, engineDescription);
                 s.bindInt64(5, engineType);
                 s.bindText(6, logPath);
                 s.bindText(7, engineTag);
                 s.bindText(8, memoryFootprintDescription);
                 s.bindText(9, sourcePath);
               },
               {Kind::Other, &kEngine, index});
}

bool PLMRequestLogManager::updateJSEngineRecordLogMessage(uint64_t index, const std::string& message) {
  if (message.empty()) return true;
  bool written = false;
  impl_->queue->sync([&] {
    if (!impl_->eventLogDirectory) return;
    std::string path = *impl_->eventLogDirectory + "/" + logFileNameWithRecordIndex(index);
    written = plm_appendToFile(path, message.data(), message.size(), true);
  });
  return written;
}

bool PLMRequestLogManager::updateJSEngineRecordForceStop(uint64_t index, bool forceStop) {
  return setColumns(*impl_, Gate::Always, kEngine, "engine_index", {"force_stop"}, index, forceStop);
}

bool PLMRequestLogManager::updateJSEngineRecordReleaseDate(uint64_t index, int64_t releaseDate, int32_t requestCount) {
  return setColumns(*impl_, Gate::Always, kEngine, "engine_index", {"release_date", "request_count"}, index,
                    releaseDate, requestCount);
}

// ---- Refused domains ----

bool PLMRequestLogManager::addDomainRejectedRecordWithFilter(const Text& filter, const PLMData& policy,
                                                             const Text& domain) {
  return write(*impl_, Gate::Recording,
               "INSERT INTO " + kStack + " (birth_date, domain, filter, policy) VALUES (?, ?, ?, ?);",
               [&](PLMSQLiteStatement& s) {
                 s.bindInt64(1, static_cast<int64_t>(PLMDate::now().unixSeconds()));
                 s.bindText(2, domain);
                 s.bindText(3, filter);
                 s.bindBlob(4, policy.data(), policy.size());
               },
               {Kind::Other, &kStack});
}

// ---- UDP sessions ----

bool PLMRequestLogManager::addUDPRecord(uint64_t index, int64_t birthDate, const Text& sourceAddress,
                                        const Text& targetAddress, uint16_t targetPort) {
  return insertUDP(*impl_, index, birthDate, sourceAddress, targetAddress, targetPort, nullptr, std::nullopt);
}

bool PLMRequestLogManager::addUDPRecordBlockTargetPort(uint64_t index, int64_t birthDate, const Text& sourceAddress,
                                                       const Text& targetAddress, uint16_t targetPort,
                                                       const Text& filter) {
  return insertUDP(*impl_, index, birthDate, sourceAddress, targetAddress, targetPort, "port_block", filter);
}

bool PLMRequestLogManager::addUDPRecordDropTargetPort(uint64_t index, int64_t birthDate, const Text& sourceAddress,
                                                      const Text& targetAddress, uint16_t targetPort,
                                                      const Text& filter) {
  return insertUDP(*impl_, index, birthDate, sourceAddress, targetAddress, targetPort, "port_drop", filter);
}

bool PLMRequestLogManager::updateUDPRecordFilter(uint64_t index, const Text& filter, int32_t milliseconds,
                                                 const Text& evaluatedAddress, bool triggeredDNS,
                                                 const Text& filterResourceTag, const std::optional<PLMData>& policy,
                                                 const Text& policyError) {
  return updateFilter(*impl_, kUDP, "session_index", index, filter, milliseconds, evaluatedAddress, triggeredDNS,
                      filterResourceTag, policy, policyError);
}

bool PLMRequestLogManager::updateUDPPRecordRelayServerDomain(uint64_t index, const Text& domain) {
  if (!domain) return true;
  return setText(*impl_, kUDP, "session_index", "relay_server_domain", index, domain);
}

bool PLMRequestLogManager::updateUDPPRecordPolicyError(uint64_t index, const Text& policyError) {
  if (!policyError) return true;
  return setText(*impl_, kUDP, "session_index", "policy_error", index, policyError);
}

bool PLMRequestLogManager::updateUDPRecordRelayAddress(uint64_t index, const Text& relayAddress, uint16_t relayPort) {
  return setColumns(*impl_, Gate::Recording, kUDP, "session_index", {"relay_address", "relay_port"}, index,
                    relayAddress, relayPort);
}

bool PLMRequestLogManager::updateUDPRecordReceived(uint64_t index, uint64_t received, uint64_t sent) {
  return setColumns(*impl_, Gate::Recording, kUDP, "session_index", {"rx", "tx"}, index, received, sent);
}

bool PLMRequestLogManager::updateUDPRecordClosedReason(uint64_t index, const Text& reason) {
  return setText(*impl_, kUDP, "session_index", "close_reason", index, reason);
}

bool PLMRequestLogManager::updateUDPRecordWithDestroyDate(uint64_t index, int64_t destroyDate) {
  return setColumns(*impl_, Gate::Recording, kUDP, "session_index", {"destroy_date"}, index, destroyDate);
}

// ---- TCP connections ----

namespace {
// The columns of the facts a connection's flow may gather (PLMTCPRecordRow), shared by
// the writes of the same name (static: a write's Touches keeps the list).
const std::initializer_list<const char*> kConnectingColumns = {"connecting_date", "relay_address",
                                                               "pre_connect_addresses", "relay_port"};
const std::initializer_list<const char*> kConnectedTimeColumns = {"connected_date", "fast_open"};
const std::initializer_list<const char*> kConnectedColumns = {"via_interface", "via_address", "connected_date",
                                                              "fast_open"};
const std::initializer_list<const char*> kEndedColumns = {"rx", "tx", "destroy_date"};
const std::initializer_list<const char*> kClosedReasonColumns = {"close_reason"};
const std::initializer_list<const char*> kRelayServerDomainColumns = {"relay_server_domain"};

// Every value of a TCP row's insert is a parameter, so that the updates behind it may
// join it.
const std::initializer_list<const char*> kTCPInsertColumns = {"connection_index",
                                                              "birth_date",
                                                              "target_address",
                                                              "target_port",
                                                              "user_agent",
                                                              "host",
                                                              "rx",
                                                              "tx",
                                                              "mitm_is_on",
                                                              "ne_http_client",
                                                              "original_connection_index",
                                                              "mitm_error_code",
                                                              "mitm_pattern",
                                                              "connection_from_address"};
const PLMRequestLogSQL& tcpInsertSQL() {
  static const PLMRequestLogSQL& sql = plm_requestLogSQL(insertText(kTCP, kTCPInsertColumns));
  return sql;
}
void bindTCPInsert(PLMSQLiteStatement& s, uint64_t index, uint64_t originalIndex, int64_t birthDate,
                   const Text& sourceAddress, const Text& targetAddress, uint16_t targetPort, const Text& host,
                   const Text& userAgent, bool mitmEnabled, const Text& mitmPattern, int32_t connectionType) {
  s.bindInt64(1, i64(index));
  s.bindInt64(2, birthDate);
  s.bindText(3, targetAddress);
  s.bindInt64(4, targetPort);
  s.bindText(5, userAgent);
  s.bindText(6, host);
  s.bindInt64(7, -1);
  s.bindInt64(8, -1);
  s.bindInt64(9, mitmEnabled ? 1 : 0);
  s.bindInt64(10, connectionType);
  s.bindInt64(11, i64(originalIndex));
  s.bindInt64(12, 0);
  s.bindText(13, mitmPattern);
  s.bindText(14, sourceAddress);
}

// Each of a row's `facts` after its insert, as an update of its columns would set them:
// each(columns, the update's statement, its binder). The facts set disjoint columns, so
// their order does not matter, but it is always this one.
template <class Each>
void eachFact(const Facts& f, uint8_t facts, uint64_t index, const Each& each) {
  if (facts & Facts::kFilter) {
    const auto& v = f.filter;
    each(
        kFilterColumnNames, []() -> const PLMRequestLogSQL& { return filterSQL(kTCP, "connection_index"); },
        [&](PLMSQLiteStatement& s) {
          bindFilter(s, index, v.filter, v.milliseconds, v.evaluatedAddress, v.triggeredDNS, v.resourceTag, v.policy,
                     v.policyError);
        });
  }
  const auto columns = [&](std::initializer_list<const char*> names, const auto&... values) {
    each(
        names, [names]() -> const PLMRequestLogSQL& { return updateByIndex(kTCP, names, "connection_index"); },
        [&](PLMSQLiteStatement& s) {
          int at = 1;
          (bindColumnValue(s, at++, values), ...);
          s.bindInt64(at, i64(index));
        });
  };
  if (facts & Facts::kConnecting) {
    const auto& c = f.connecting;
    columns(kConnectingColumns, c.time, c.relayAddress, c.preConnectAddresses, c.relayPort);
  }
  if (facts & Facts::kConnected) {
    const auto& c = f.connected;
    if (c.address) {
      columns(kConnectedColumns, c.interfaceName, c.address, SixDecimals{c.time}, c.fastOpen);
    } else {
      columns(kConnectedTimeColumns, SixDecimals{c.time}, c.fastOpen);
    }
  }
  if (facts & Facts::kEnded) columns(kEndedColumns, f.ended.received, f.ended.sent, f.ended.destroyDate);
  if (facts & Facts::kClosedReason) columns(kClosedReasonColumns, f.closedReason);
  if (facts & Facts::kRelayServerDomain) columns(kRelayServerDomainColumns, f.relayServerDomain);
}

// (the batch's lock held) A row's insert with the facts gathered with it, queued as one
// insert of the columns they set together. Where each fact's values go is worked out
// once per set of facts, as the updates joining the insert one by one would put them.
std::unique_ptr<PLMRequestLogBatch::RowPlan>& planOf(PLMRequestLogBatch& batch, uint8_t facts, const Facts& f) {
  const bool bare = (facts & Facts::kConnected) && !f.connected.address;
  return batch.rowPlans[facts | (bare ? 0x80 : 0)];
}

void queueGatheredRow(PLMRequestLogBatch& batch, uint64_t index, uint8_t facts, std::unique_ptr<Facts> f) {
  std::unique_ptr<PLMRequestLogBatch::RowPlan>& plan = planOf(batch, facts, *f);
  if (!plan) {
    plan = std::make_unique<PLMRequestLogBatch::RowPlan>();
    const Layout*& first = batch.insertLayouts[&tcpInsertSQL()];
    if (!first) first = layoutOf(batch, &kTCP, std::vector<const char*>(kTCPInsertColumns), false);
    const Layout* layout = first;
    eachFact(*f, facts, index, [&](std::initializer_list<const char*> columns, const auto&, const auto&) {
      Layout::Step scratch;
      const Layout::Step& step = stepOf(batch, *layout, columns, scratch);
      plan->at.push_back(step.at);
      layout = step.next;
    });
    plan->layout = layout;
  }
  PLMSQLiteStatement none;
  enqueue(batch, {true, &tcpInsertSQL(), {}, Kind::Insert, &kTCP, index, nullptr, {}}, none, kTCPInsertColumns);
  PLMRequestLogBatch::Write& write = batch.writes.back();
  write.layout = plan->layout;
  write.gathered = {std::move(f), facts, plan.get()};
}

// (the batch's lock held) Facts of a row whose insert went before, queued as one update
// of all their columns, its statement made once per set of facts.
void queueGatheredUpdate(PLMRequestLogBatch& batch, uint64_t index, uint8_t facts, std::unique_ptr<Facts> f) {
  std::unique_ptr<PLMRequestLogBatch::RowPlan>& plan = planOf(batch, facts, *f);
  if (!plan) {
    plan = std::make_unique<PLMRequestLogBatch::RowPlan>();
    std::vector<const char*> columns;
    eachFact(*f, facts, index, [&](std::initializer_list<const char*> names, const auto&, const auto&) {
      std::vector<int>& at = plan->at.emplace_back();
      for (const char* name : names) {
        columns.push_back(name);
        at.push_back(int(columns.size()));
      }
    });
    plan->sql = &plm_requestLogSQL(updateText(kTCP, columns, "connection_index"));
  }
  batch.writes.push_back({true, plan->sql, {}, Kind::Update, &kTCP, index, nullptr, {std::move(f), facts, plan.get()}});
}

void bindGathered(const PLMRequestLogBatch::Write& write, PLMSQLiteStatement& into, int offset) {
  // The insert's values in their places; with the end's totals to come, not its
  // placeholders for them (a value the end binds again at once).
  static const auto& kInsertParameters = *new std::array<std::vector<int>, 2>([] {
    std::array<std::vector<int>, 2> at;
    for (const char* column : kTCPInsertColumns) {
      at[0].push_back(int(at[0].size()) + 1);
      const bool ended = std::any_of(kEndedColumns.begin(), kEndedColumns.end(),
                                     [&](const char* name) { return std::strcmp(name, column) == 0; });
      at[1].push_back(ended ? 0 : at[0].back());
    }
    return at;
  }());
  const Facts& f = *write.gathered.values;
  const auto& i = f.insert;
  const uint64_t index = *write.index;
  if (write.kind == Kind::Insert) {
    const bool ended = write.gathered.facts & Facts::kEnded;
    PLMSQLiteStatement s = PLMSQLiteStatement::bindingInto(into, kInsertParameters[ended ? 1 : 0], offset);
    bindTCPInsert(s, index, i.originalIndex, i.birthDate, i.sourceAddress, i.targetAddress, i.targetPort, i.host,
                  i.userAgent, i.mitmEnabled, i.mitmPattern, i.connectionType);
  } else {
    // (an update) The row's index after the columns.
    into.bindInt64(int(write.gathered.plan->sql->parameters) + offset, i64(index));
  }
  size_t fact = 0;
  eachFact(f, write.gathered.facts, index, [&](std::initializer_list<const char*>, const auto&, const auto& bind) {
    PLMSQLiteStatement s = PLMSQLiteStatement::bindingInto(into, write.gathered.plan->at[fact++], offset);
    bind(s);
  });
}

void recordGathered(PLMRequestLogBatch::Write& write) {
  PLMSQLiteStatement values = PLMSQLiteStatement::recorder(kInsertRoom);
  bindGathered(write, values, 0);
  write.values = std::move(values);
  write.gathered = {};
}
}  // namespace

bool PLMRequestLogManager::addTCPRecord(uint64_t index, uint64_t originalIndex, int64_t birthDate,
                                        const Text& sourceAddress, const Text& targetAddress, uint16_t targetPort,
                                        const Text& host, const Text& userAgent, bool mitmEnabled,
                                        const Text& mitmPattern, int32_t connectionType) {
  return write(*impl_, Gate::Recording, tcpInsertSQL(),
               [&](PLMSQLiteStatement& s) {
                 bindTCPInsert(s, index, originalIndex, birthDate, sourceAddress, targetAddress, targetPort, host,
                               userAgent, mitmEnabled, mitmPattern, connectionType);
               },
               {Kind::Insert, &kTCP, index, kTCPInsertColumns});
}

bool PLMRequestLogManager::updateTCPRecordMethodString(uint64_t index, const Text& method, const Text& absoluteURL,
                                                       const Text& sessionDirectoryURLString,
                                                       const Text& rewriteExpression, const Text& rewriteAction,
                                                       bool firstRecord, const Text& fetchEngineIdentifier) {
  // The rewritten URL gets its empty line here; a header rewrite fills it later.
  static const char* kColumns[] = {"request_method",     "absolute_url",   "session_directory",
                                   "rewrite_expression", "rewrite_action", "fetch_engine_identifier",
                                   "rewritten_url"};
  constexpr int kCount = std::size(kColumns);
  std::string sql = "UPDATE " + kTCP + " SET ";
  for (int i = 0; i < kCount; i++) {
    std::string c = kColumns[i];
    sql += i ? ", " : "";
    // A later request appends its line; a column still NULL from an absent first value
    // counts as empty, so the lines of all the columns stay aligned.
    sql += firstRecord ? c + " = ?" : c + " = IFNULL(" + c + ", '') || ?";
  }
  sql += " WHERE connection_index = ?;";
  return write(*impl_, Gate::Recording, sql,
               [&](PLMSQLiteStatement& s) {
                 const Text values[kCount] = {method,
                                              absoluteURL,
                                              sessionDirectoryURLString,
                                              orEmpty(rewriteExpression),
                                              orEmpty(rewriteAction),
                                              orEmpty(fetchEngineIdentifier),
                                              std::string()};
                 for (int i = 0; i < kCount; i++) {
                   if (firstRecord) {
                     s.bindText(i + 1, values[i]);
                   } else {
                     s.bindText(i + 1, "\r\n" + orEmpty(values[i]));
                   }
                 }
                 s.bindInt64(kCount + 1, i64(index));
               },
               {Kind::Other, &kTCP, index});
}

bool PLMRequestLogManager::updateTCPRecordMethodStringHost(uint64_t index, const Text& method, const Text& host,
                                                           const Text& absoluteURL,
                                                           const Text& sessionDirectoryURLString,
                                                           const Text& rewriteExpression, const Text& rewriteAction,
                                                           bool mitmEnabled) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index",
                    {"request_method", "host", "mitm_is_on", "absolute_url", "session_directory", "rewrite_expression",
                     "rewrite_action"},
                    index, method, host, mitmEnabled, absoluteURL, sessionDirectoryURLString,
                    orEmpty(rewriteExpression), orEmpty(rewriteAction));
}

bool PLMRequestLogManager::updateTCPRecordRewrittenURL(uint64_t index, const Text& rewrittenURL) {
  // Only into an empty last line: the request's own, never a line already filled.
  return write(*impl_, Gate::Recording,
               "UPDATE " + kTCP +
                   " SET rewritten_url = IFNULL(rewritten_url, '') || ? WHERE connection_index = ? AND "
                   "(rewritten_url IS NULL OR rewritten_url = '' OR substr(rewritten_url, -2) = char(13, 10));",
               [&](PLMSQLiteStatement& s) {
                 s.bindText(1, orEmpty(rewrittenURL));
                 s.bindInt64(2, i64(index));
               },
               {Kind::Other, &kTCP, index});
}

bool PLMRequestLogManager::updateTCPRecordAppendRewriteExpression(uint64_t index, const Text& expression,
                                                                  const Text& action) {
  return write(*impl_, Gate::Recording,
               "UPDATE " + kTCP +
                   " SET rewrite_expression = IFNULL(rewrite_expression, '') || ?, "
                   "rewrite_action = IFNULL(rewrite_action, '') || ? WHERE connection_index = ?;",
               [&](PLMSQLiteStatement& s) {
                 s.bindText(1, "\n\n" + orEmpty(expression));
                 s.bindText(2, "\n\n" + orEmpty(action));
                 s.bindInt64(3, i64(index));
               },
               {Kind::Other, &kTCP, index});
}

bool PLMRequestLogManager::updateTCPRecordResponseHeader(uint64_t index, const Text& header, bool firstRecord) {
  if (firstRecord) return setText(*impl_, kTCP, "connection_index", "response_header", index, header);
  return write(*impl_, Gate::Recording,
               "UPDATE " + kTCP + " SET response_header = IFNULL(response_header, '') || ? WHERE connection_index = ?;",
               [&](PLMSQLiteStatement& s) {
                 s.bindText(1, orEmpty(header));
                 s.bindInt64(2, i64(index));
               },
               {Kind::Other, &kTCP, index});
}

bool PLMRequestLogManager::updateTCPRecordFilter(uint64_t index, const Text& filter, int32_t milliseconds,
                                                 const Text& evaluatedAddress, bool triggeredDNS,
                                                 const Text& filterResourceTag, const std::optional<PLMData>& policy,
                                                 const Text& policyError) {
  return updateFilter(*impl_, kTCP, "connection_index", index, filter, milliseconds, evaluatedAddress, triggeredDNS,
                      filterResourceTag, policy, policyError);
}

bool PLMRequestLogManager::updateTCPRecordPolicyError(uint64_t index, const Text& policyError) {
  if (!policyError) return true;
  return setText(*impl_, kTCP, "connection_index", "policy_error", index, policyError);
}

bool PLMRequestLogManager::updateTCPRecordForceInterface(uint64_t index, const Text& interfaceName,
                                                         const Text& address) {
  if (!address) return true;
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"via_interface", "via_address"}, index,
                    interfaceName, address);
}

bool PLMRequestLogManager::updateTCPRecordRelayServerDomain(uint64_t index, const Text& domain) {
  if (!domain) return true;
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kRelayServerDomainColumns, index, domain);
}

bool PLMRequestLogManager::updateTCPRecordOriginalIndex(uint64_t index, uint64_t originalIndex) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"original_connection_index"}, index,
                    originalIndex);
}

bool PLMRequestLogManager::updateTCPRecordConnectingTime(uint64_t index, double connectingTime,
                                                         const Text& relayAddress, const Text& preConnectAddresses,
                                                         uint16_t relayPort) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kConnectingColumns, index, connectingTime,
                    relayAddress, preConnectAddresses, relayPort);
}

bool PLMRequestLogManager::modifyTCPRecordRelayAddress(uint64_t index, const Text& relayAddress) {
  return setText(*impl_, kTCP, "connection_index", "relay_address", index, relayAddress);
}

bool PLMRequestLogManager::updateTCPRecordConnectedTime(uint64_t index, double connectedTime, bool isFastOpenSuccess) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kConnectedTimeColumns, index,
                    SixDecimals{connectedTime}, isFastOpenSuccess);
}

bool PLMRequestLogManager::updateTCPRecordConnected(uint64_t index, const Text& interfaceName, const Text& address,
                                                    double connectedTime, bool isFastOpenSuccess) {
  if (!address) return updateTCPRecordConnectedTime(index, connectedTime, isFastOpenSuccess);
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kConnectedColumns, index, interfaceName, address,
                    SixDecimals{connectedTime}, isFastOpenSuccess);
}

bool PLMRequestLogManager::updateTCPRecordWithDestroyDate(uint64_t index, int64_t destroyDate) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"destroy_date"}, index, destroyDate);
}

bool PLMRequestLogManager::updateTCPRecordReceived(uint64_t index, uint64_t received, uint64_t sent) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"rx", "tx"}, index, received, sent);
}

bool PLMRequestLogManager::updateTCPRecordEnded(uint64_t index, uint64_t received, uint64_t sent, int64_t destroyDate) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kEndedColumns, index, received, sent,
                    destroyDate);
}

bool PLMRequestLogManager::updateTCPRecordWithFailedMitMErrorCode(uint64_t index, int32_t code) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"mitm_error_code"}, index, code);
}

bool PLMRequestLogManager::updateTCPRecordFirstPayloadWriteTime(uint64_t index, double firstPayloadWriteTime,
                                                                double firstPayloadReadTime) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", {"payload_write_date", "payload_read_date"},
                    index, SixDecimals{firstPayloadWriteTime}, SixDecimals{firstPayloadReadTime});
}

bool PLMRequestLogManager::updateTCPRecordTLSInfo(uint64_t index, const Text& info) {
  return setText(*impl_, kTCP, "connection_index", "tls_info", index, info);
}

bool PLMRequestLogManager::updateTCPRecordForwardEngineIdentifier(uint64_t index, const Text& identifier) {
  return setText(*impl_, kTCP, "connection_index", "forward_engine_identifier", index, identifier);
}

bool PLMRequestLogManager::updateTCPRecordBackwardEngineIdentifier(uint64_t index, const Text& identifier) {
  return setText(*impl_, kTCP, "connection_index", "backward_engine_identifier", index, identifier);
}

bool PLMRequestLogManager::updateTCPRecordClosedReason(uint64_t index, const Text& reason) {
  return setColumns(*impl_, Gate::Recording, kTCP, "connection_index", kClosedReasonColumns, index, reason);
}

// ---- A connection's row gathered by its flow ----

template <class Store>
void PLMTCPRecordRow::gather(uint8_t fact, const Store& store) {
  bool wasQueued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store();
    changed_ |= fact;
    wasQueued = std::exchange(queued_, true);
  }
  if (wasQueued) return;
  const std::shared_ptr<PLMRequestLogBatch>& batch = d_.batch;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    if (!batch->owner) return;
    std::shared_ptr<PLMTCPRecordRow>& slot = batch->pendingRows[index_];
    // An earlier row of the same index (a row made anew) goes first.
    if (slot && slot.get() != this) slot->drainInto(*batch);
    slot = shared_from_this();
    schedule = !batch->scheduled;
    batch->scheduled = true;
  }
  if (schedule) scheduleBatch(d_, batch);
}

void PLMTCPRecordRow::setFilter(Text filter, int32_t milliseconds, Text evaluatedAddress, bool triggeredDNS,
                                Text resourceTag, std::optional<PLMData> policy, Text policyError) {
  if (!d_.writesQueued) {
    manager_.updateTCPRecordFilter(index_, filter, milliseconds, evaluatedAddress, triggeredDNS, resourceTag, policy,
                                   policyError);
    return;
  }
  gather(Facts::kFilter, [&] {
    facts_.filter.filter = std::move(filter);
    facts_.filter.milliseconds = milliseconds;
    facts_.filter.evaluatedAddress = std::move(evaluatedAddress);
    facts_.filter.triggeredDNS = triggeredDNS;
    facts_.filter.resourceTag = std::move(resourceTag);
    facts_.filter.policy = std::move(policy);
    facts_.filter.policyError = std::move(policyError);
  });
}

void PLMTCPRecordRow::setConnectingTime(double connectingTime, Text relayAddress, Text preConnectAddresses,
                                        uint16_t relayPort) {
  if (!d_.writesQueued) {
    manager_.updateTCPRecordConnectingTime(index_, connectingTime, relayAddress, preConnectAddresses, relayPort);
    return;
  }
  gather(Facts::kConnecting, [&] {
    facts_.connecting.time = connectingTime;
    facts_.connecting.relayAddress = std::move(relayAddress);
    facts_.connecting.preConnectAddresses = std::move(preConnectAddresses);
    facts_.connecting.relayPort = relayPort;
  });
}

void PLMTCPRecordRow::setConnected(Text interfaceName, Text address, double connectedTime, bool isFastOpenSuccess) {
  if (!d_.writesQueued) {
    manager_.updateTCPRecordConnected(index_, interfaceName, address, connectedTime, isFastOpenSuccess);
    return;
  }
  gather(Facts::kConnected, [&] {
    facts_.connected.interfaceName = std::move(interfaceName);
    facts_.connected.address = std::move(address);
    facts_.connected.time = connectedTime;
    facts_.connected.fastOpen = isFastOpenSuccess;
  });
}

void PLMTCPRecordRow::setEnded(uint64_t received, uint64_t sent, int64_t destroyDate) {
  if (!d_.writesQueued) {
    manager_.updateTCPRecordEnded(index_, received, sent, destroyDate);
    return;
  }
  gather(Facts::kEnded, [&] { facts_.ended = {received, sent, destroyDate}; });
}

void PLMTCPRecordRow::setClosedReason(Text reason) {
  if (!d_.writesQueued) {
    manager_.updateTCPRecordClosedReason(index_, reason);
    return;
  }
  gather(Facts::kClosedReason, [&] { facts_.closedReason = std::move(reason); });
}

void PLMTCPRecordRow::setRelayServerDomain(Text domain) {
  if (!domain) return;
  if (!d_.writesQueued) {
    manager_.updateTCPRecordRelayServerDomain(index_, domain);
    return;
  }
  gather(Facts::kRelayServerDomain, [&] { facts_.relayServerDomain = std::move(domain); });
}

void PLMTCPRecordRow::drainInto(PLMRequestLogBatch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_ = false;
  const uint8_t facts = std::exchange(changed_, 0);
  // With its insert the row goes whole, its values moved out rather than recorded; a
  // fact is set anew before the row takes it again.
  if (facts & Facts::kInsert) return queueGatheredRow(batch, index_, facts, std::make_unique<Facts>(std::move(facts_)));
  // Facts of a row inserted before (a connection still open when its insert went) go in
  // one update, unless an insert of the row waits for them to join it.
  if (std::popcount(facts) > 1 && !batch.openInserts.contains({&kTCP, index_}))
    return queueGatheredUpdate(batch, index_, facts, std::make_unique<Facts>(std::move(facts_)));
  eachFact(facts_, facts, index_, [&](std::initializer_list<const char*> columns, const auto& sqlOf, const auto& bind) {
    queueLocked(batch, sqlOf, bind, {Kind::Update, &kTCP, index_, columns});
  });
}

std::shared_ptr<PLMTCPRecordRow> PLMRequestLogManager::addTCPRecordRow(uint64_t index, uint64_t originalIndex,
                                                                       int64_t birthDate, const Text& sourceAddress,
                                                                       const Text& targetAddress, uint16_t targetPort,
                                                                       const Text& host, const Text& userAgent,
                                                                       bool mitmEnabled, const Text& mitmPattern,
                                                                       int32_t connectionType) {
  auto row = std::make_shared<PLMTCPRecordRow>(*this, *impl_, index);
  if (!impl_->writesQueued) {
    addTCPRecord(index, originalIndex, birthDate, sourceAddress, targetAddress, targetPort, host, userAgent,
                 mitmEnabled, mitmPattern, connectionType);
    return row;
  }
  row->gather(Facts::kInsert, [&] {
    row->facts_.insert = {originalIndex, birthDate,   sourceAddress, targetAddress, host,
                          userAgent,     mitmPattern, targetPort,    mitmEnabled,   connectionType};
  });
  return row;
}
