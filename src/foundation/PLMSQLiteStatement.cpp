#include "foundation/PLMSQLiteStatement.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

PLMSQLiteStatement::PLMSQLiteStatement(sqlite3* db, const std::string& sql) {
  if (!db) return;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

PLMSQLiteStatement::~PLMSQLiteStatement() {
  sqlite3_finalize(stmt_);
}

PLMSQLiteStatement::PLMSQLiteStatement(PLMSQLiteStatement&& other) noexcept
    : stmt_(other.stmt_),
      recorded_(std::move(other.recorded_)),
      into_(other.into_),
      to_(other.to_),
      offset_(other.offset_),
      intoStatement_(other.intoStatement_) {
  other.stmt_ = nullptr;
  other.into_ = nullptr;
  other.intoStatement_ = nullptr;
}

PLMSQLiteStatement& PLMSQLiteStatement::operator=(PLMSQLiteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
    recorded_ = std::move(other.recorded_);
    into_ = other.into_;
    to_ = other.to_;
    offset_ = other.offset_;
    intoStatement_ = other.intoStatement_;
    other.into_ = nullptr;
    other.intoStatement_ = nullptr;
  }
  return *this;
}

PLMSQLiteStatement PLMSQLiteStatement::recorder(size_t expected) {
  PLMSQLiteStatement s;
  s.recorded_ = std::make_unique<std::vector<std::pair<int, Value>>>();
  s.recorded_->reserve(expected);
  return s;
}

namespace {

// Room for any double's integer digits, its sign and 20 decimals.
constexpr size_t kFixedRoom = 400;

// A value below 9.007e9 (2^53 / 10^6) with up to 9 decimals in integers: the exact
// binary fraction times 10^decimals, rounded half to even as to_chars does, in half of
// to_chars's instructions (a connection's row has a time or two of them). False for
// anything else.
bool fixedByIntegers(char (&buf)[kFixedRoom], double value, int decimals, size_t* length) {
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (!(std::fabs(value) < 9007199254.0) || decimals < 0 || decimals > 9) return false;
  const auto bits = std::bit_cast<uint64_t>(value);
  const int exponent = int((bits >> 52) & 0x7ff);
  // |value| = mantissa / 2^shift exactly; below 2^34 the shift is at least 19.
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (exponent ? uint64_t(1) << 52 : 0);
  const int shift = 1075 - (exponent ? exponent : 1);
  uint64_t units = shift < 64 ? mantissa >> shift : 0;
  const uint64_t fraction = shift < 64 ? mantissa & ((uint64_t(1) << shift) - 1) : mantissa;
  uint64_t scaled = 0;
  // (A fraction shifted 127 places or more is far below half a unit.)
  if (fraction != 0 && shift < 127) {
    const unsigned __int128 product = static_cast<unsigned __int128>(fraction) * kPowers[decimals];
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
    const unsigned __int128 rest = product & (one - 1), half = one >> 1;
    scaled = uint64_t(product >> shift);
    if (rest > half || (rest == half && (scaled & 1))) scaled++;
    if (scaled == kPowers[decimals]) {
      scaled = 0;
      units++;
    }
  }
  char* p = buf;
  if (bits >> 63) *p++ = '-';
  p = std::to_chars(p, buf + kFixedRoom, units).ptr;
  if (decimals > 0) {
    *p++ = '.';
    for (int i = decimals - 1; i >= 0; i--) {
      p[i] = char('0' + scaled % 10);
      scaled /= 10;
    }
    p += decimals;
  }
  *length = size_t(p - buf);
  return true;
}

// (to_chars rounds as printf's "%f" does, without its locale and stream machinery.)
std::string_view fixedText(char (&buf)[kFixedRoom], double value, int decimals) {
  if (size_t length = 0; fixedByIntegers(buf, value, decimals, &length)) return std::string_view(buf, length);
  const auto made = std::to_chars(buf, buf + kFixedRoom, value, std::chars_format::fixed, std::clamp(decimals, 0, 20));
  if (made.ec != std::errc()) return "0";
  return std::string_view(buf, size_t(made.ptr - buf));
}

}  // namespace

PLMSQLiteStatement PLMSQLiteStatement::recorderInto(PLMSQLiteStatement& into, std::span<const int> to) {
  PLMSQLiteStatement s;
  s.into_ = into.recorded_.get();
  s.to_ = to;
  return s;
}

PLMSQLiteStatement PLMSQLiteStatement::bindingInto(PLMSQLiteStatement& into, std::span<const int> to, int offset) {
  PLMSQLiteStatement s = into.recorded_ ? recorderInto(into, to) : PLMSQLiteStatement();
  if (!into.recorded_) s.intoStatement_ = into.stmt_;
  s.to_ = to;
  s.offset_ = offset;
  return s;
}

void PLMSQLiteStatement::record(int index, Value value) {
  if (!into_) {
    recorded_->emplace_back(index, std::move(value));
  } else if (index >= 1 && size_t(index) <= to_.size() && to_[size_t(index) - 1] != 0) {
    into_->emplace_back(to_[size_t(index) - 1] + offset_, std::move(value));
  }
}

void PLMSQLiteStatement::replayBindings(PLMSQLiteStatement& into, int offset, int parameters) const {
  if (!recorded_) return;
  // SQLite keeps the recorder's own bytes (SQLITE_STATIC) rather than a copy of each.
  static const uint8_t kEmpty = 0;
  for (const auto& [recordedIndex, value] : *recorded_) {
    if (parameters >= 0 && (recordedIndex < 1 || recordedIndex > parameters)) continue;
    const int index = recordedIndex + offset;
    if (into.recorded_) {
      into.record(index, value);
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      sqlite3_bind_int64(into.stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      sqlite3_bind_double(into.stmt_, index, *d);
    } else if (const auto* t = std::get_if<std::string>(&value)) {
      sqlite3_bind_text64(into.stmt_, index, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<PLMData>(&value)) {
      sqlite3_bind_blob64(into.stmt_, index, b->empty() ? &kEmpty : b->data(), b->size(), SQLITE_STATIC);
    } else if (const auto* z = std::get_if<Zeroes>(&value)) {
      sqlite3_bind_zeroblob64(into.stmt_, index, static_cast<sqlite3_uint64>(z->size));
    } else if (const auto* f = std::get_if<Fixed>(&value)) {
      char buf[kFixedRoom];
      const std::string_view text = fixedText(buf, f->value, f->decimals);
      sqlite3_bind_text64(into.stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_bind_null(into.stmt_, index);
    }
  }
}

void PLMSQLiteStatement::moveBindings(PLMSQLiteStatement& into, std::span<const int> to) {
  if (!recorded_ || !into.recorded_) return;
  for (auto& [index, value] : *recorded_) {
    if (index >= 1 && size_t(index) <= to.size()) into.record(to[size_t(index) - 1], std::move(value));
  }
}

void PLMSQLiteStatement::bindNull(int index) {
  if (recording()) return record(index, std::monostate{});
  // (bindingInto) The parameter is NULL already.
  if (intoStatement_) return;
  sqlite3_bind_null(stmt_, index);
}
void PLMSQLiteStatement::bindInt64(int index, int64_t value) {
  if (recording()) return record(index, value);
  if (auto* s = target(index)) sqlite3_bind_int64(s, index, value);
}
void PLMSQLiteStatement::bindDouble(int index, double value) {
  if (recording()) return record(index, value);
  if (auto* s = target(index)) sqlite3_bind_double(s, index, value);
}

void PLMSQLiteStatement::bindFixed(int index, double value, int decimals) {
  if (recording()) return record(index, Fixed{value, decimals});
  char buf[kFixedRoom];
  const std::string_view text = fixedText(buf, value, decimals);
  // (The text is this frame's: always copied.)
  if (auto* s = target(index)) sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void PLMSQLiteStatement::bindText(int index, std::string_view text) {
  if (recording()) return record(index, std::string(text));
  // Bound into another statement, the caller keeps the bytes until it is reset.
  if (auto* s = target(index))
    sqlite3_bind_text64(s, index, text.data(), text.size(), intoStatement_ ? SQLITE_STATIC : SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void PLMSQLiteStatement::bindText(int index, const std::optional<std::string>& text) {
  if (text) {
    bindText(index, std::string_view(*text));
  } else {
    bindNull(index);
  }
}

void PLMSQLiteStatement::bindBlob(int index, const std::optional<PLMData>& bytes) {
  if (bytes) {
    bindBlob(index, bytes->data(), bytes->size());
  } else {
    bindNull(index);
  }
}

void PLMSQLiteStatement::bindBlob(int index, const void* bytes, size_t size) {
  if (recording()) {
    const auto* first = static_cast<const uint8_t*>(bytes);
    return record(index, PLMData(first, first + size));
  }
  // A zero-length blob is still a blob, not NULL.
  static const uint8_t kEmpty = 0;
  if (auto* s = target(index))
    sqlite3_bind_blob64(s, index, size ? bytes : &kEmpty, size, intoStatement_ ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

void PLMSQLiteStatement::bindZeroBlob(int index, int64_t size) {
  if (recording()) return record(index, Zeroes{size});
  if (auto* s = target(index)) sqlite3_bind_zeroblob64(s, index, static_cast<sqlite3_uint64>(size));
}

int PLMSQLiteStatement::step() {
  return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE;
}

void PLMSQLiteStatement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int PLMSQLiteStatement::columnCount() const {
  return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

int PLMSQLiteStatement::columnIndex(std::string_view name) const {
  int n = columnCount();
  for (int i = 0; i < n; i++) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return -1;
}

bool PLMSQLiteStatement::isNull(int column) const {
  return column < 0 || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t PLMSQLiteStatement::int64(int column) const {
  return column < 0 ? 0 : sqlite3_column_int64(stmt_, column);
}

double PLMSQLiteStatement::real(int column) const {
  return column < 0 ? 0 : sqlite3_column_double(stmt_, column);
}

std::optional<std::string> PLMSQLiteStatement::text(int column) const {
  if (isNull(column)) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::optional<PLMData> PLMSQLiteStatement::blob(int column) const {
  if (isNull(column)) return std::nullopt;
  auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? PLMData(p, p + n) : PLMData();
}

namespace PLMSQLite {

bool exec(sqlite3* db, const std::string& sql) {
  return db && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool disableMemoryStatistics() {
  return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

sqlite3* open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

void close(sqlite3*& db) {
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

std::string URIForPath(const std::string& path, std::string_view query) {
  std::string out = "file:";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  return out;
}

bool applyPragmas(sqlite3* db, const Pragmas& pragmas) {
  exec(db, "PRAGMA synchronous = NORMAL;");
  if (pragmas.mmapSize) exec(db, "PRAGMA mmap_size = " + std::to_string(*pragmas.mmapSize) + ";");
  exec(db, "PRAGMA cache_size = " + std::to_string(pragmas.cacheSize) + ";");
  exec(db, "PRAGMA page_size = 4096;");
  if (!pragmas.writeAheadLog || !exec(db, "PRAGMA journal_mode = WAL;")) return false;
  exec(db, "PRAGMA wal_autocheckpoint = 1000;");
  return true;
}

}  // namespace PLMSQLite
