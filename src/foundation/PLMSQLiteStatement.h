#pragma once
// A prepared SQLite statement that finalizes itself, and the connection helpers the
// stores share (request log, fake-address pool, persistent store). Values always go
// in as bound parameters; only fixed table and column names are written into the
// statement text.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/PLMValue.h"

class PLMSQLiteStatement {
 public:
  PLMSQLiteStatement() = default;
  PLMSQLiteStatement(sqlite3* db, const std::string& sql);
  ~PLMSQLiteStatement();
  PLMSQLiteStatement(PLMSQLiteStatement&& other) noexcept;
  PLMSQLiteStatement& operator=(PLMSQLiteStatement&& other) noexcept;
  PLMSQLiteStatement(const PLMSQLiteStatement&) = delete;
  PLMSQLiteStatement& operator=(const PLMSQLiteStatement&) = delete;

  // A statement with no query that only keeps what is bound to it, so that the values
  // can be taken now and bound to a prepared statement later (replayBindings); room for
  // `expected` values is made at once.
  static PLMSQLiteStatement recorder(size_t expected = 0);
  bool isRecorder() const { return recorded_ != nullptr; }
  // Binds what was recorded to `into`, a prepared statement, without copying texts and
  // blobs: this recorder must stay as it is until `into` is reset. With an offset (one
  // row of several in one statement, `parameters` each) the value recorded for
  // parameter i (1 to `parameters`) goes to i + offset, and a value past them is left
  // out, as a statement of that row alone would refuse it.
  void replayBindings(PLMSQLiteStatement& into) const { replayBindings(into, 0, -1); }
  void replayBindings(PLMSQLiteStatement& into, int offset, int parameters) const;
  // (recorders) Each value bound to parameter i (1 on) of this one moved to parameter
  // to[i - 1] of `into`, in the order bound; values of parameters past `to` stay.
  void moveBindings(PLMSQLiteStatement& into, std::span<const int> to);
  // A recorder whose values go straight into `into`'s (a recorder), as moveBindings
  // would move them there: parameter i (1 on) to to[i - 1], parameters past `to`
  // dropped, and those whose entry is 0. `into` and `to` must outlive it.
  static PLMSQLiteStatement recorderInto(PLMSQLiteStatement& into, std::span<const int> to);
  // The same into a prepared statement, each value bound at once to parameter
  // to[i - 1] + offset of `into` (a recorder: recorderInto, the offset added). Texts and
  // blobs are not copied: they, `into` and `to` must stay as they are until `into` is
  // reset. A NULL is not bound: the parameter must still be NULL (`into` just prepared
  // or reset, and the parameter not bound since).
  static PLMSQLiteStatement bindingInto(PLMSQLiteStatement& into, std::span<const int> to, int offset = 0);
  // (recorders) Forgets what was recorded, keeping the room.
  void clearRecorded() {
    if (recorded_) recorded_->clear();
  }

  // Whether the statement was prepared.
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

  // Parameters are 1-based. An absent text binds NULL.
  void bindNull(int index);
  void bindInt64(int index, int64_t value);
  void bindDouble(int index, double value);
  // A real as text with `decimals` decimals (0 to 20), rounded as printf's "%.*f" does,
  // for a REAL column that is to keep the text's rounding. A recorder keeps the number
  // and makes the text as its values are replayed, on the statement's thread.
  void bindFixed(int index, double value, int decimals);
  void bindText(int index, std::string_view text);
  void bindText(int index, const std::string& text) { bindText(index, std::string_view(text)); }
  void bindText(int index, const char* text) { bindText(index, std::string_view(text)); }
  void bindText(int index, const std::optional<std::string>& text);
  void bindBlob(int index, const void* bytes, size_t size);
  // NULL when there are none.
  void bindBlob(int index, const std::optional<PLMData>& bytes);
  void bindZeroBlob(int index, int64_t size);

  // SQLITE_ROW, SQLITE_DONE or the error; run() is step() == SQLITE_DONE.
  int step();
  bool run() { return step() == SQLITE_DONE; }
  // Ready to run again with fresh bindings.
  void reset();

  // Columns are 0-based.
  int columnCount() const;
  // The position of a named column of the result, or -1.
  int columnIndex(std::string_view name) const;
  bool isNull(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  // The text, or nullopt when NULL.
  std::optional<std::string> text(int column) const;
  // The bytes, or nullopt when NULL.
  std::optional<PLMData> blob(int column) const;

 private:
  struct Zeroes {
    int64_t size;
  };
  struct Fixed {
    double value;
    int decimals;
  };
  using Value = std::variant<std::monostate, int64_t, double, std::string, PLMData, Zeroes, Fixed>;
  void record(int index, Value value);

  bool recording() const { return recorded_ || into_; }
  // The statement and parameter a value goes to (bindingInto maps it); nullptr when it
  // is dropped.
  sqlite3_stmt* target(int& index) const {
    if (!intoStatement_) return stmt_;
    if (index < 1 || size_t(index) > to_.size() || to_[size_t(index) - 1] == 0) return nullptr;
    index = to_[size_t(index) - 1] + offset_;
    return intoStatement_;
  }

  sqlite3_stmt* stmt_ = nullptr;
  std::unique_ptr<std::vector<std::pair<int, Value>>> recorded_;
  // (recorderInto) Where the values go, and at which parameters.
  std::vector<std::pair<int, Value>>* into_ = nullptr;
  std::span<const int> to_;
  int offset_ = 0;
  // (bindingInto a prepared statement) Where the values go; not this one's to finalize.
  sqlite3_stmt* intoStatement_ = nullptr;
};

namespace PLMSQLite {

// Runs statements without results; answers whether they ran without error.
bool exec(sqlite3* db, const std::string& sql);

// Turns off SQLite's count of its heap (sqlite3_memory_used and the like, which nothing
// reads): the count takes one process-wide lock around every allocation of every
// connection. Only before SQLite's first use (the first database opened); answers
// whether it was taken.
bool disableMemoryStatistics();

// Opens a file; nullptr (and the handle closed) when it cannot be opened.
sqlite3* open(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
void close(sqlite3*& db);

// The "file:" URI of a path, with the bytes a URI cannot hold percent-encoded, and
// an optional query ("mode=ro&nolock=1").
std::string URIForPath(const std::string& path, std::string_view query = {});

struct Pragmas {
  int64_t cacheSize = 4000;
  std::optional<int64_t> mmapSize;
  bool writeAheadLog = true;  // when false the journal mode is left as it is
};
// synchronous NORMAL, the memory map (when given), cache and 4096-byte pages, then
// (unless turned off) write-ahead logging and, only when that statement succeeded, a
// checkpoint every 1000 pages. Errors of the other pragmas are ignored. Answers whether
// write-ahead logging was asked for and the switch to it reported no error.
bool applyPragmas(sqlite3* db, const Pragmas& pragmas);

}  // namespace PLMSQLite
