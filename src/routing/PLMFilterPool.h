#pragma once
// One open filter database and the rule queries of every kind. Owned by the filter
// manager: its statements run on the manager's queue only; the index, once built, may
// be read from any thread (Reach::IndexOnly), which the manager's snapshot does.
//
// Every query has two equal answers: the SQL statement on the database (values always
// bound, statements prepared once) and an in-memory index built from the same rows at
// open, which answers in microseconds where the statements scan whole tables
// (wildcards, keywords, user agents). A table whose rows the index cannot answer
// exactly (ranges that overlap without nesting, say, in a file we did not write) is
// left to its statement.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/PLMFilterPoolHit.h"
#include "routing/PLMFilterPoolTables.h"

class PLMFilter;
class PLMFilterPoolIndex;
class PLMSQLiteStatement;

class PLMFilterPool {
 public:
  using FilterPtr = std::shared_ptr<const PLMFilter>;
  using Counts = std::array<int64_t, kPLMFilterPoolTableCount>;
  static constexpr int64_t kNoBound = 2147483647;

  // Opens the file read-only with the reader's settings; nullptr when it cannot be
  // opened.
  static std::unique_ptr<PLMFilterPool> open(const std::string& path);
  ~PLMFilterPool();
  PLMFilterPool(const PLMFilterPool&) = delete;
  PLMFilterPool& operator=(const PLMFilterPool&) = delete;

  const std::string& path() const { return path_; }

  // Rows of the nine tables in table order; nullopt when a count fails.
  std::optional<Counts> countRows();

  // Builds the in-memory index from the tables (after a successful count).
  void buildIndex();
  // Whether queries use the index where it exists (on by default; tests compare).
  void setIndexEnabled(bool enabled) { indexEnabled_ = enabled; }
  bool hasIndex(PLMFilterPoolTable table) const;

  using Hit = PLMFilterPoolHit;

  // Where a query may look. Any: the index where it is enabled and exists, else the
  // statement (the manager's queue only). IndexOnly: the index alone, from any thread;
  // a query that needs a table the index left out sets `unanswered` and finds nothing.
  enum class Reach { Any, IndexOnly };

  // Host rules of the four kinds. In order: the lowest order of all kinds; otherwise
  // the kinds in turn (exact host, longest suffix, wildcard, keyword), first found wins.
  FilterPtr filterForDomain(std::string_view name, bool inOrder, Reach reach = Reach::Any,
                            bool* unanswered = nullptr) const;
  FilterPtr filterForUserAgent(std::string_view userAgent, Reach reach = Reach::Any, bool* unanswered = nullptr) const;
  // IP rules below an order bound.
  std::optional<Hit> filterForCountryCode(const std::optional<std::string>& code, int64_t bound,
                                          Reach reach = Reach::Any, bool* unanswered = nullptr) const;
  std::optional<Hit> filterForASN(int64_t asn, int64_t bound, Reach reach = Reach::Any,
                                  bool* unanswered = nullptr) const;
  std::optional<Hit> filterForIPv4(uint32_t value, int64_t bound, Reach reach = Reach::Any,
                                   bool* unanswered = nullptr) const;
  std::optional<Hit> filterForIPv6String(std::string_view address, int64_t bound, Reach reach = Reach::Any,
                                         bool* unanswered = nullptr) const;

  // The suffixes a host rule may name for a (lower-cased) name: a.b.c, b.c, c.
  static std::vector<std::string_view> suffixCandidates(std::string_view name);
  static void suffixCandidates(std::string_view name, std::vector<std::string_view>& out);

 private:
  PLMFilterPool(sqlite3* db, std::string path);

  enum class Query {
    Host,
    HostBounded,
    Suffix,
    SuffixBounded,
    Wildcard,
    WildcardBounded,
    Keyword,
    KeywordBounded,
    UserAgent,
    Country,
    ASN,
    IPv4,
    IPv6,
    Count
  };
  // The manager's queue only (Reach::Any): the cache of prepared statements grows.
  PLMSQLiteStatement* statement(Query query, size_t suffixes = 0) const;
  static std::optional<Hit> step(PLMSQLiteStatement& statement);
  // Whether the index answers for the table; false with `unanswered` set when the
  // reach leaves no other way.
  bool useIndex(PLMFilterPoolTable table, Reach reach, bool* unanswered) const;

  // Per kind; a bound of nullopt leaves the order out of the statement.
  std::optional<Hit> hostRule(std::string_view name, std::optional<int64_t> bound, Reach reach, bool* unanswered) const;
  std::optional<Hit> suffixRule(const std::vector<std::string_view>& candidates, std::optional<int64_t> bound,
                                Reach reach, bool* unanswered) const;
  std::optional<Hit> wildcardRule(std::string_view name, std::optional<int64_t> bound, Reach reach,
                                  bool* unanswered) const;
  std::optional<Hit> keywordRule(std::string_view name, std::optional<int64_t> bound, Reach reach,
                                 bool* unanswered) const;

  sqlite3* db_ = nullptr;
  std::string path_;
  bool indexEnabled_ = true;
  std::unique_ptr<PLMFilterPoolIndex> index_;
  struct Statements;
  std::unique_ptr<Statements> statements_;
};
