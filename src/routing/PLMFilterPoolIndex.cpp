#include "routing/PLMFilterPoolIndex.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/PLMSQLiteStatement.h"
#include "routing/PLMKeywordAutomaton.h"
#include "routing/PLMLikePattern.h"

namespace {

using u128 = unsigned __int128;

enum class Shape { Exact, Number, Contained, Liked, Range4, Range6 };

Shape shapeOf(PLMFilterPoolTable table) {
  switch (table) {
    case PLMFilterPoolTable::HostWildcard:
    case PLMFilterPoolTable::UserAgent:
      return Shape::Liked;
    case PLMFilterPoolTable::HostKeyword:
      return Shape::Contained;
    case PLMFilterPoolTable::IPv4CIDR:
      return Shape::Range4;
    case PLMFilterPoolTable::IPv6CIDR:
      return Shape::Range6;
    case PLMFilterPoolTable::IPASN:
      return Shape::Number;
    default:
      return Shape::Exact;
  }
}

// Lookups by string_view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Block {
  u128 min, max;
  int64_t order;
  uint32_t row;
  int32_t parent = -1;
};

}  // namespace

struct PLMFilterPoolIndex::Row {
  int64_t order = 0;
  std::optional<std::string> description, resourceTag;
  // Parsed on first use, once, under the table's flag for the row: several threads
  // read one index (the manager's queue and the shards' lookups of a snapshot).
  mutable std::optional<PLMFilterPoolHit> hit;
};

struct PLMFilterPoolIndex::Table {
  bool indexed = false;
  std::vector<Row> rows;                     // table order
  std::unique_ptr<std::once_flag[]> parsed;  // one per row
  // Exact and number shapes: row positions sorted by (order, table order).
  std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>> byText;
  // One bit per hash of every parameter: most names hold no rule, and this small
  // table tells so without touching the map (which lies mostly outside the cache).
  std::vector<uint64_t> textBits;
  uint64_t textBitMask = 0;
  std::unordered_map<int64_t, std::vector<uint32_t>> byNumber;
  // Contained and liked shapes.
  PLMKeywordAutomaton automaton;
  std::vector<std::string> patterns;  // liked: the LIKE pattern of each row ("" for NULL)
  std::vector<bool> hasPattern;
  std::vector<uint32_t> alwaysCheck;  // liked rows without a literal to search for
  // Range shapes: sorted by (min asc, max desc, order desc).
  std::vector<Block> blocks;
};

PLMFilterPoolIndex::PLMFilterPoolIndex() = default;
PLMFilterPoolIndex::~PLMFilterPoolIndex() = default;

namespace {

using Table = PLMFilterPoolIndex::Table;
using Row = PLMFilterPoolIndex::Row;

void sortByOrder(Table& t, std::vector<uint32_t>& positions) {
  std::sort(positions.begin(), positions.end(), [&](uint32_t a, uint32_t b) {
    return t.rows[a].order != t.rows[b].order ? t.rows[a].order < t.rows[b].order : a < b;
  });
}

// Whether every two blocks nest or are apart, an inner block having the lower order;
// fills each block's parent.
bool nestBlocks(std::vector<Block>& blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (a.min != b.min) return a.min < b.min;
    if (a.max != b.max) return a.max > b.max;
    return a.order > b.order;
  });
  std::vector<int32_t> open;
  for (size_t i = 0; i < blocks.size(); i++) {
    Block& b = blocks[i];
    while (!open.empty() && blocks[static_cast<size_t>(open.back())].max < b.min) open.pop_back();
    if (!open.empty()) {
      const Block& outer = blocks[static_cast<size_t>(open.back())];
      if (b.max > outer.max || b.order >= outer.order) return false;
      b.parent = open.back();
    }
    open.push_back(static_cast<int32_t>(i));
  }
  return true;
}

u128 fromBigEndian(const uint8_t* bytes) {
  u128 v = 0;
  for (int i = 0; i < 16; i++) v = (v << 8) | bytes[i];
  return v;
}

// A text parameter: found exactly, contained, or matched as a LIKE pattern.
bool addTextRow(PLMSQLiteStatement& select, Shape shape, int likeLimit, uint32_t position, Table& t) {
  const int paramType = sqlite3_column_type(select.handle(), 3);
  if (paramType != SQLITE_TEXT && paramType != SQLITE_NULL) return false;
  if (paramType == SQLITE_NULL) {
    if (shape == Shape::Liked) {
      t.patterns.emplace_back();
      t.hasPattern.push_back(false);
    }
    return true;  // compares as NULL: never found
  }
  std::string param = *select.text(3);
  if (shape == Shape::Exact) {
    t.byText[param].push_back(position);
  } else if (shape == Shape::Contained) {
    t.automaton.add(param, position);
  } else {
    // The statement fails on a pattern over SQLite's limit; leave that to it.
    if (param.size() > static_cast<size_t>(likeLimit)) return false;
    std::string_view literal = PLMLikePattern::requiredLiteral(param);
    if (literal.empty()) {
      t.alwaysCheck.push_back(position);
    } else {
      t.automaton.add(literal, position);
    }
    t.patterns.push_back(std::move(param));
    t.hasPattern.push_back(true);
  }
  return true;
}

// An IPv4 range (integers) or an IPv6 range (16-byte big-endian blobs).
bool addRangeRow(PLMSQLiteStatement& select, Shape shape, int64_t order, uint32_t position, Table& t) {
  sqlite3_stmt* s = select.handle();
  Block b{};
  if (shape == Shape::Range4) {
    if (sqlite3_column_type(s, 4) != SQLITE_INTEGER || sqlite3_column_type(s, 5) != SQLITE_INTEGER) return false;
    int64_t min = select.int64(4), max = select.int64(5);
    if (min < 0 || max < 0) return false;
    b.min = static_cast<u128>(min);
    b.max = static_cast<u128>(max);
  } else {
    if (sqlite3_column_type(s, 4) != SQLITE_BLOB || sqlite3_column_type(s, 5) != SQLITE_BLOB ||
        sqlite3_column_bytes(s, 4) != 16 || sqlite3_column_bytes(s, 5) != 16) {
      return false;
    }
    b.min = fromBigEndian(static_cast<const uint8_t*>(sqlite3_column_blob(s, 4)));
    b.max = fromBigEndian(static_cast<const uint8_t*>(sqlite3_column_blob(s, 5)));
  }
  b.order = order;
  b.row = position;
  if (b.min <= b.max) t.blocks.push_back(b);  // an empty range holds nothing
  return true;
}

// The lookup structures built once every row is in.
void finishTable(Shape shape, Table& t) {
  for (auto& [param, positions] : t.byText) sortByOrder(t, positions);
  if (!t.byText.empty()) {
    size_t bits = 64;
    while (bits < t.byText.size() * 16) bits <<= 1;
    t.textBits.assign(bits / 64, 0);
    t.textBitMask = bits - 1;
    for (const auto& [param, positions] : t.byText) {
      uint64_t bit = TextHash{}(param)&t.textBitMask;
      t.textBits[bit / 64] |= uint64_t(1) << (bit % 64);
    }
  }
  for (auto& [param, positions] : t.byNumber) sortByOrder(t, positions);
  if (shape == Shape::Contained || shape == Shape::Liked) t.automaton.build();
}

// Reads one table; false when a row has a shape the index cannot answer exactly.
bool load(sqlite3* db, const PLMFilterPoolTableInfo& info, Table& t) {
  Shape shape = shapeOf(info.table);
  PLMSQLiteStatement select(
      db, fmt::format("SELECT {}, {}, {}, {}, {}, {} FROM {} ORDER BY rowid", PLMFilterPoolDataBaseColumnOrderID,
                      PLMFilterPoolDataBaseColumnFilterDescription, PLMFilterPoolDataBaseColumnResourceTag,
                      PLMFilterPoolDataBaseColumnParam, PLMFilterPoolDataBaseColumnMinIPv4,
                      PLMFilterPoolDataBaseColumnMaxIPv4, info.name));
  if (!select.ok()) return false;
  sqlite3_stmt* s = select.handle();
  int likeLimit = sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) return false;
    auto position = static_cast<uint32_t>(t.rows.size());
    Row row;
    row.order = select.int64(0);
    row.description = select.text(1);
    row.resourceTag = select.text(2);
    switch (shape) {
      case Shape::Exact:
      case Shape::Contained:
      case Shape::Liked:
        if (!addTextRow(select, shape, likeLimit, position, t)) return false;
        break;
      case Shape::Number: {
        const int paramType = sqlite3_column_type(s, 3);
        if (paramType == SQLITE_NULL) break;
        if (paramType != SQLITE_INTEGER) return false;
        t.byNumber[select.int64(3)].push_back(position);
        break;
      }
      case Shape::Range4:
      case Shape::Range6:
        if (!addRangeRow(select, shape, row.order, position, t)) return false;
        break;
    }
    t.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return false;
  t.parsed = std::make_unique<std::once_flag[]>(t.rows.size());
  finishTable(shape, t);
  if ((shape == Shape::Range4 || shape == Shape::Range6) && !nestBlocks(t.blocks)) return false;
  return true;
}

// Whether the table may hold the parameter (false: it surely does not).
const std::vector<uint32_t>* findText(const Table& t, std::string_view param) {
  if (t.textBits.empty()) return nullptr;
  uint64_t bit = TextHash{}(param)&t.textBitMask;
  if (!(t.textBits[bit / 64] & (uint64_t(1) << (bit % 64)))) return nullptr;
  auto it = t.byText.find(param);
  return it == t.byText.end() ? nullptr : &it->second;
}

// The first position of a list sorted by order whose order is below the bound.
std::optional<uint32_t> firstBelow(const Table& t, const std::vector<uint32_t>& positions,
                                   std::optional<int64_t> bound) {
  if (positions.empty()) return std::nullopt;
  uint32_t first = positions.front();
  if (bound && t.rows[first].order >= *bound) return std::nullopt;
  return first;
}

// The row of the innermost block holding the value, when its order is below the bound.
std::optional<uint32_t> rangeLookup(const Table& t, u128 value, int64_t bound) {
  const auto& blocks = t.blocks;
  auto after = std::upper_bound(blocks.begin(), blocks.end(), value, [](u128 v, const Block& b) { return v < b.min; });
  if (after == blocks.begin()) return std::nullopt;
  auto i = static_cast<int32_t>(after - blocks.begin()) - 1;
  // Every block that holds the value encloses the last block starting at or before it.
  while (i >= 0 && blocks[static_cast<size_t>(i)].max < value) i = blocks[static_cast<size_t>(i)].parent;
  if (i < 0) return std::nullopt;
  const Block& innermost = blocks[static_cast<size_t>(i)];
  if (innermost.order >= bound) return std::nullopt;  // the blocks around it have higher orders
  return innermost.row;
}

}  // namespace

std::unique_ptr<PLMFilterPoolIndex> PLMFilterPoolIndex::build(sqlite3* db) {
  std::unique_ptr<PLMFilterPoolIndex> index(new PLMFilterPoolIndex());
  for (const auto& info : kPLMFilterPoolTables) {
    auto table = std::make_unique<Table>();
    table->indexed = load(db, info, *table);
    if (!table->indexed) table = std::make_unique<Table>();  // free what was read
    index->tables_.push_back(std::move(table));
  }
  return index;
}

bool PLMFilterPoolIndex::has(PLMFilterPoolTable table) const {
  return tables_[static_cast<size_t>(table)]->indexed;
}

PLMFilterPoolHit PLMFilterPoolIndex::hitFor(const Table& t, uint32_t position) const {
  const Row& row = t.rows[position];
  std::call_once(t.parsed[position],
                 [&row] { row.hit = PLMFilterPoolHit::fromRow(row.order, row.description, row.resourceTag); });
  return *row.hit;
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::exact(PLMFilterPoolTable table, std::string_view param,
                                                          std::optional<int64_t> bound) const {
  const Table& t = *tables_[static_cast<size_t>(table)];
  auto* positions = findText(t, param);
  if (!positions) return std::nullopt;
  auto first = firstBelow(t, *positions, bound);
  if (!first) return std::nullopt;
  return hitFor(t, *first);
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::exactNumber(PLMFilterPoolTable table, int64_t param,
                                                                int64_t bound) const {
  const Table& t = *tables_[static_cast<size_t>(table)];
  auto it = t.byNumber.find(param);
  if (it == t.byNumber.end()) return std::nullopt;
  auto first = firstBelow(t, it->second, bound);
  if (!first) return std::nullopt;
  return hitFor(t, *first);
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::suffix(const std::vector<std::string_view>& candidates,
                                                           std::optional<int64_t> bound) const {
  const Table& t = *tables_[static_cast<size_t>(PLMFilterPoolTable::HostSuffix)];
  std::optional<uint32_t> best;
  for (std::string_view candidate : candidates) {
    auto* positions = findText(t, candidate);
    if (!positions) continue;
    if (!bound) {
      best = positions->front();  // candidates come longest first
      break;
    }
    auto first = firstBelow(t, *positions, bound);
    if (!first) continue;
    const Row& row = t.rows[*first];
    if (!best || row.order < t.rows[*best].order || (row.order == t.rows[*best].order && *first < *best)) {
      best = first;
    }
  }
  if (!best) return std::nullopt;
  return hitFor(t, *best);
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::contained(PLMFilterPoolTable table, std::string_view subject,
                                                              std::optional<int64_t> bound) const {
  const Table& t = *tables_[static_cast<size_t>(table)];
  std::optional<uint32_t> best;
  t.automaton.search(subject, [&](uint32_t position) {
    if (best && position >= *best) return;
    if (bound && t.rows[position].order >= *bound) return;
    best = position;
  });
  if (!best) return std::nullopt;
  return hitFor(t, *best);
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::liked(PLMFilterPoolTable table, std::string_view subject,
                                                          std::optional<int64_t> bound) const {
  const Table& t = *tables_[static_cast<size_t>(table)];
  thread_local std::vector<uint32_t> candidates;  // kept between lookups: no allocation each time
  candidates.assign(t.alwaysCheck.begin(), t.alwaysCheck.end());
  t.automaton.search(subject, [&](uint32_t position) { candidates.push_back(position); });
  std::sort(candidates.begin(), candidates.end());
  for (size_t i = 0; i < candidates.size(); i++) {
    uint32_t position = candidates[i];
    if (i > 0 && candidates[i - 1] == position) continue;
    if (bound && t.rows[position].order >= *bound) continue;
    if (t.hasPattern[position] && PLMLikePattern::matches(subject, t.patterns[position])) {
      return hitFor(t, position);
    }
  }
  return std::nullopt;
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::ipv4(uint32_t value, int64_t bound) const {
  const Table& t = *tables_[static_cast<size_t>(PLMFilterPoolTable::IPv4CIDR)];
  auto row = rangeLookup(t, value, bound);
  if (!row) return std::nullopt;
  return hitFor(t, *row);
}

std::optional<PLMFilterPoolHit> PLMFilterPoolIndex::ipv6(const uint8_t (&address)[16], int64_t bound) const {
  const Table& t = *tables_[static_cast<size_t>(PLMFilterPoolTable::IPv6CIDR)];
  auto row = rangeLookup(t, fromBigEndian(address), bound);
  if (!row) return std::nullopt;
  return hitFor(t, *row);
}
