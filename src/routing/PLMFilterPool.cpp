#include "routing/PLMFilterPool.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMSQLiteStatement.h"
#include "platform/PLMIPHelper.h"
#include "routing/PLMFilterPoolIndex.h"

namespace {

constexpr const char* kColumns = "order_id, description, resource_tag";

std::string select(const char* table, const std::string& where) {
  return fmt::format("SELECT {} FROM {} WHERE {}", kColumns, table, where);
}

std::string placeholders(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) out += i ? ",?" : "?";
  return out;
}

}  // namespace

struct PLMFilterPool::Statements {
  std::map<int, PLMSQLiteStatement> fixed;
  std::map<size_t, PLMSQLiteStatement> suffix, suffixBounded;  // by number of candidates
};

PLMFilterPool::PLMFilterPool(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), statements_(std::make_unique<Statements>()) {}

PLMFilterPool::~PLMFilterPool() {
  statements_.reset();  // finalised before the connection closes
  PLMSQLite::close(db_);
}

std::unique_ptr<PLMFilterPool> PLMFilterPool::open(const std::string& path) {
  sqlite3* db = PLMSQLite::open(path, SQLITE_OPEN_READONLY);
  if (!db) return nullptr;
  // Errors are ignored: a pool that cannot take a setting still answers.
  PLMSQLite::exec(db, "PRAGMA mmap_size = 268435456;");
  PLMSQLite::exec(db, "PRAGMA cache_size = 4000;");
  PLMSQLite::exec(db, "PRAGMA page_size = 4096;");
  PLMSQLite::exec(db, "PRAGMA case_sensitive_like = true;");
  return std::unique_ptr<PLMFilterPool>(new PLMFilterPool(db, path));
}

std::optional<PLMFilterPool::Counts> PLMFilterPool::countRows() {
  Counts counts{};
  for (const auto& info : kPLMFilterPoolTables) {
    PLMSQLiteStatement count(db_, fmt::format("SELECT COUNT(*) FROM {}", info.name));
    if (!count.ok() || count.step() != SQLITE_ROW) return std::nullopt;
    counts[static_cast<size_t>(info.table)] = count.int64(0);
  }
  return counts;
}

void PLMFilterPool::buildIndex() {
  index_ = PLMFilterPoolIndex::build(db_);
}

bool PLMFilterPool::hasIndex(PLMFilterPoolTable table) const {
  return index_ && index_->has(table);
}

bool PLMFilterPool::useIndex(PLMFilterPoolTable table, Reach reach, bool* unanswered) const {
  if (reach == Reach::IndexOnly) {
    if (hasIndex(table)) return true;
    if (unanswered) *unanswered = true;
    return false;
  }
  return indexEnabled_ && hasIndex(table);
}

PLMSQLiteStatement* PLMFilterPool::statement(Query query, size_t suffixes) const {
  using T = PLMFilterPoolTable;
  auto table = [](T t) { return plm_filterPoolTableInfo(t).name; };
  if (query == Query::Suffix || query == Query::SuffixBounded) {
    bool bounded = query == Query::SuffixBounded;
    auto& cache = bounded ? statements_->suffixBounded : statements_->suffix;
    auto it = cache.find(suffixes);
    if (it == cache.end()) {
      std::string in = placeholders(suffixes);
      std::string sql =
          bounded
              ? select(table(T::HostSuffix), "(param IN (" + in + ")) AND (order_id < ?) ORDER BY order_id ASC LIMIT 1")
              : select(table(T::HostSuffix), "param IN (" + in + ") ORDER BY length(param) DESC LIMIT 1");
      it = cache.emplace(suffixes, PLMSQLiteStatement(db_, sql)).first;
    }
    return it->second.ok() ? &it->second : nullptr;
  }
  auto it = statements_->fixed.find(static_cast<int>(query));
  if (it == statements_->fixed.end()) {
    std::string sql;
    switch (query) {
      case Query::Host:
        sql = select(table(T::Host), "param = ? LIMIT 1");
        break;
      case Query::HostBounded:
        sql = select(table(T::Host), "(param = ?) AND (order_id < ?) LIMIT 1");
        break;
      case Query::Wildcard:
        sql = select(table(T::HostWildcard), "(? LIKE param) LIMIT 1");
        break;
      case Query::WildcardBounded:
        sql = select(table(T::HostWildcard), "(? LIKE param) AND (order_id < ?) LIMIT 1");
        break;
      case Query::Keyword:
        sql = select(table(T::HostKeyword), "(instr(?, param) > 0) LIMIT 1");
        break;
      case Query::KeywordBounded:
        sql = select(table(T::HostKeyword), "(instr(?, param) > 0) AND (order_id < ?) LIMIT 1");
        break;
      case Query::UserAgent:
        sql = select(table(T::UserAgent), "(? LIKE param) LIMIT 1");
        break;
      case Query::Country:
        sql = select(table(T::IPCountry), "(param = ?) AND (order_id < ?) LIMIT 1");
        break;
      case Query::ASN:
        sql = select(table(T::IPASN), "(param = ?) AND (order_id < ?) LIMIT 1");
        break;
      case Query::IPv4:
      case Query::IPv6:
        sql = select(table(query == Query::IPv4 ? T::IPv4CIDR : T::IPv6CIDR),
                     "(max_ip >= ?) AND (min_ip <= ?) AND (order_id < ?) ORDER BY min_ip DESC, order_id ASC LIMIT 1");
        break;
      default:
        return nullptr;
    }
    it = statements_->fixed.emplace(static_cast<int>(query), PLMSQLiteStatement(db_, sql)).first;
  }
  return it->second.ok() ? &it->second : nullptr;
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::step(PLMSQLiteStatement& s) {
  std::optional<Hit> hit;
  if (s.step() == SQLITE_ROW) hit = Hit::fromRow(s.int64(0), s.text(1), s.text(2));
  s.reset();
  return hit;
}

std::vector<std::string_view> PLMFilterPool::suffixCandidates(std::string_view name) {
  std::vector<std::string_view> out;
  suffixCandidates(name, out);
  return out;
}

void PLMFilterPool::suffixCandidates(std::string_view name, std::vector<std::string_view>& out) {
  out.assign(1, name);
  for (std::string_view rest = name;;) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
    out.push_back(rest);
  }
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::hostRule(std::string_view name, std::optional<int64_t> bound,
                                                          Reach reach, bool* unanswered) const {
  if (useIndex(PLMFilterPoolTable::Host, reach, unanswered))
    return index_->exact(PLMFilterPoolTable::Host, name, bound);
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(bound ? Query::HostBounded : Query::Host);
  if (!s) return std::nullopt;
  s->bindText(1, name);
  if (bound) s->bindInt64(2, *bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::suffixRule(const std::vector<std::string_view>& candidates,
                                                            std::optional<int64_t> bound, Reach reach,
                                                            bool* unanswered) const {
  if (useIndex(PLMFilterPoolTable::HostSuffix, reach, unanswered)) return index_->suffix(candidates, bound);
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(bound ? Query::SuffixBounded : Query::Suffix, candidates.size());
  if (!s) return std::nullopt;
  int i = 1;
  for (std::string_view candidate : candidates) s->bindText(i++, candidate);
  if (bound) s->bindInt64(i, *bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::wildcardRule(std::string_view name, std::optional<int64_t> bound,
                                                              Reach reach, bool* unanswered) const {
  if (useIndex(PLMFilterPoolTable::HostWildcard, reach, unanswered)) {
    return index_->liked(PLMFilterPoolTable::HostWildcard, name, bound);
  }
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(bound ? Query::WildcardBounded : Query::Wildcard);
  if (!s) return std::nullopt;
  s->bindText(1, name);
  if (bound) s->bindInt64(2, *bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::keywordRule(std::string_view name, std::optional<int64_t> bound,
                                                             Reach reach, bool* unanswered) const {
  if (useIndex(PLMFilterPoolTable::HostKeyword, reach, unanswered)) {
    return index_->contained(PLMFilterPoolTable::HostKeyword, name, bound);
  }
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(bound ? Query::KeywordBounded : Query::Keyword);
  if (!s) return std::nullopt;
  s->bindText(1, name);
  if (bound) s->bindInt64(2, *bound);
  return step(*s);
}

PLMFilterPool::FilterPtr PLMFilterPool::filterForDomain(std::string_view name, bool inOrder, Reach reach,
                                                        bool* unanswered) const {
  // Most names arrive in lower case already: no copy then.
  bool lowerASCII = std::none_of(
      name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; });
  std::string lowered;
  if (!lowerASCII) lowered = plm_lowercase(name);
  std::string_view lower = lowerASCII ? name : std::string_view(lowered);
  thread_local std::vector<std::string_view> candidates;
  suffixCandidates(lower, candidates);
  if (!inOrder) {
    // A kind answers only when it finds a rule; a row without one lets the next kind try.
    if (auto hit = hostRule(lower, std::nullopt, reach, unanswered); hit && hit->filter) return hit->filter;
    if (auto hit = suffixRule(candidates, std::nullopt, reach, unanswered); hit && hit->filter) return hit->filter;
    if (auto hit = wildcardRule(lower, std::nullopt, reach, unanswered); hit && hit->filter) return hit->filter;
    if (auto hit = keywordRule(lower, std::nullopt, reach, unanswered); hit && hit->filter) return hit->filter;
    return nullptr;
  }
  // Every kind runs; each rule found lowers the bound for the kinds after it.
  int64_t bound = kNoBound;
  FilterPtr result;
  auto take = [&](std::optional<Hit> hit) {
    if (!hit || !hit->filter) return;
    result = hit->filter;
    bound = hit->order;
  };
  take(hostRule(lower, kNoBound, reach, unanswered));
  take(suffixRule(candidates, bound, reach, unanswered));
  take(wildcardRule(lower, bound, reach, unanswered));
  take(keywordRule(lower, bound, reach, unanswered));
  return result;
}

PLMFilterPool::FilterPtr PLMFilterPool::filterForUserAgent(std::string_view userAgent, Reach reach,
                                                           bool* unanswered) const {
  std::optional<Hit> hit;
  if (useIndex(PLMFilterPoolTable::UserAgent, reach, unanswered)) {
    hit = index_->liked(PLMFilterPoolTable::UserAgent, userAgent, std::nullopt);
  } else if (reach == Reach::IndexOnly) {
    return nullptr;
  } else if (auto* s = statement(Query::UserAgent)) {
    s->bindText(1, userAgent);
    hit = step(*s);
  }
  return hit ? hit->filter : nullptr;
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::filterForCountryCode(const std::optional<std::string>& code,
                                                                      int64_t bound, Reach reach,
                                                                      bool* unanswered) const {
  if (!code) return std::nullopt;
  if (useIndex(PLMFilterPoolTable::IPCountry, reach, unanswered)) {
    return index_->exact(PLMFilterPoolTable::IPCountry, *code, bound);
  }
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(Query::Country);
  if (!s) return std::nullopt;
  s->bindText(1, *code);
  s->bindInt64(2, bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::filterForASN(int64_t asn, int64_t bound, Reach reach,
                                                              bool* unanswered) const {
  if (asn < 0) return std::nullopt;
  if (useIndex(PLMFilterPoolTable::IPASN, reach, unanswered)) {
    return index_->exactNumber(PLMFilterPoolTable::IPASN, asn, bound);
  }
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(Query::ASN);
  if (!s) return std::nullopt;
  s->bindInt64(1, asn);
  s->bindInt64(2, bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::filterForIPv4(uint32_t value, int64_t bound, Reach reach,
                                                               bool* unanswered) const {
  if (useIndex(PLMFilterPoolTable::IPv4CIDR, reach, unanswered)) return index_->ipv4(value, bound);
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(Query::IPv4);
  if (!s) return std::nullopt;
  s->bindInt64(1, value);
  s->bindInt64(2, value);
  s->bindInt64(3, bound);
  return step(*s);
}

std::optional<PLMFilterPool::Hit> PLMFilterPool::filterForIPv6String(std::string_view address, int64_t bound,
                                                                     Reach reach, bool* unanswered) const {
  PLMRawIPv6 raw{};
  if (!PLMIPHelper::rawIP(raw, address)) return std::nullopt;
  if (useIndex(PLMFilterPoolTable::IPv6CIDR, reach, unanswered)) {
    uint8_t bytes[16];
    std::copy(raw.begin(), raw.end(), bytes);
    return index_->ipv6(bytes, bound);
  }
  if (reach == Reach::IndexOnly) return std::nullopt;
  auto* s = statement(Query::IPv6);
  if (!s) return std::nullopt;
  s->bindBlob(1, raw.data(), raw.size());
  s->bindBlob(2, raw.data(), raw.size());
  s->bindInt64(3, bound);
  return step(*s);
}
