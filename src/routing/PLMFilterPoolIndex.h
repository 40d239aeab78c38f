#pragma once
// The rows of a filter database held in memory, arranged so each rule query is
// answered without scanning a table, with exactly the row the SQL statement returns:
// - host, suffix, country and AS tables: a map from the parameter to its rows, lowest
//   order first (the statements walk the (param, order_id) index);
// - wildcard, keyword and user-agent tables: a keyword automaton over each row's
//   keyword or the longest literal of its pattern; among the rows that match, the
//   first in table order (the statements scan the table);
// - range tables: blocks sorted by start with the block each lies in; a lookup takes
//   the innermost block holding the address. Built only when every two blocks nest or
//   are apart and an inner block has the lower order, which is what makes the
//   innermost block the statement's answer (the builder guarantees it).
// A table whose rows break an assumption is not indexed; has() tells. Once built, the
// index is read-only but for each row's rule, parsed once on first use: any number of
// threads may look up at once.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/PLMFilterPoolHit.h"
#include "routing/PLMFilterPoolTables.h"

class PLMFilterPoolIndex {
 public:
  static std::unique_ptr<PLMFilterPoolIndex> build(sqlite3* db);
  ~PLMFilterPoolIndex();

  bool has(PLMFilterPoolTable table) const;

  // A bound of nullopt means the statement carries no order condition.
  std::optional<PLMFilterPoolHit> exact(PLMFilterPoolTable table, std::string_view param,
                                        std::optional<int64_t> bound) const;
  std::optional<PLMFilterPoolHit> exactNumber(PLMFilterPoolTable table, int64_t param, int64_t bound) const;
  // Suffix rows: longest candidate first, or (with a bound) the lowest order.
  std::optional<PLMFilterPoolHit> suffix(const std::vector<std::string_view>& candidates,
                                         std::optional<int64_t> bound) const;
  // Rows whose keyword the subject contains, or whose LIKE pattern matches it.
  std::optional<PLMFilterPoolHit> contained(PLMFilterPoolTable table, std::string_view subject,
                                            std::optional<int64_t> bound) const;
  std::optional<PLMFilterPoolHit> liked(PLMFilterPoolTable table, std::string_view subject,
                                        std::optional<int64_t> bound) const;
  std::optional<PLMFilterPoolHit> ipv4(uint32_t value, int64_t bound) const;
  std::optional<PLMFilterPoolHit> ipv6(const uint8_t (&address)[16], int64_t bound) const;

  struct Row;
  struct Table;

 private:
  PLMFilterPoolIndex();
  PLMFilterPoolHit hitFor(const Table& table, uint32_t position) const;
  std::vector<std::unique_ptr<Table>> tables_;
};
