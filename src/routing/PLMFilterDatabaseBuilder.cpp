#include "routing/PLMFilterDatabaseBuilder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "routing/PLMFilterPoolTables.h"

namespace {

constexpr const char* kErrorDomain = "PLMFilterDatabaseErrorDomain";
using FilterPtr = std::shared_ptr<const PLMFilter>;

// The rules of each table, in configuration order, with duplicates already left out.
struct Groups {
  std::vector<FilterPtr> host, suffix, wildcard, keyword, userAgent, ip;
  int64_t duplicates = 0;
};

Groups groupFilters(const PLMFilterDatabaseBuilder::FilterList& filters) {
  Groups groups;
  std::unordered_set<std::string> hostParams, suffixParams, wildcardParams, keywordParams, userAgentParams, ipParams;
  auto take = [&](std::unordered_set<std::string>& seen, std::vector<FilterPtr>& list, const FilterPtr& filter) {
    if (seen.insert(filter->param().value_or("")).second) {
      list.push_back(filter);
    } else {
      groups.duplicates++;
    }
  };
  for (const auto& filter : filters) {
    if (!filter || filter->disabled()) continue;
    switch (filter->type()) {
      case kPLMFilterTypeHost:
        take(hostParams, groups.host, filter);
        break;
      case kPLMFilterTypeHostSuffix:
        take(suffixParams, groups.suffix, filter);
        break;
      case kPLMFilterTypeHostWildcard:
        take(wildcardParams, groups.wildcard, filter);
        break;
      case kPLMFilterTypeHostKeyword:
        take(keywordParams, groups.keyword, filter);
        break;
      case kPLMFilterTypeUserAgent:
        take(userAgentParams, groups.userAgent, filter);
        break;
      case kPLMFilterTypeIPCIDR:
      case kPLMFilterTypeIP6CIDR:
      case kPLMFilterTypeGeoIP:
      case kPLMFilterTypeIPASN:
        take(ipParams, groups.ip, filter);
        break;
      default:
        break;  // final rules live in the configuration, not here
    }
  }
  return groups;
}

// "*" and "?" of a wildcard become LIKE's "%" and "_".
std::string likePattern(std::string text) {
  for (char& c : text) {
    if (c == '*')
      c = '%';
    else if (c == '?')
      c = '_';
  }
  return text;
}

// Accepted IPv4 blocks, keyed (network << 8) | prefix length.
class IPv4Blocks {
 public:
  // Whether the block [begin, end] is new, i.e. lies inside no accepted block; a new
  // block is accepted.
  bool accept(uint32_t begin, uint32_t end) {
    uint64_t size = uint64_t(end) - uint64_t(begin) + 1;
    int zeros = std::countr_zero(size);
    int prefix = 32 - zeros;
    if (zeros <= 32) {
      for (int n = prefix; n >= 0; n--) {
        uint32_t network = n == 0 ? 0 : begin & ~uint32_t((uint64_t(1) << (32 - n)) - 1);
        if (seen_.count((uint64_t(network) << 8) | uint64_t(n))) return false;
      }
    }
    seen_.insert((uint64_t(begin) << 8) | uint64_t(prefix & 0xFF));
    return true;
  }

 private:
  std::unordered_set<uint64_t> seen_;
};

// Accepted IPv6 blocks, keyed by 16 network bytes and the prefix length.
class IPv6Blocks {
 public:
  bool accept(const PLMRawIPv6& min, const PLMRawIPv6& max) {
    int prefix = 128;
    for (int j = 0; j < 16; j++) {
      if (min[j] != max[j]) {
        prefix = 8 * j + std::countl_zero(static_cast<uint8_t>(min[j] ^ max[j]));
        break;
      }
    }
    for (int n = prefix; n >= 0; n--) {
      std::string key(17, '\0');
      std::memcpy(key.data(), min.data(), static_cast<size_t>(n / 8));
      if (n % 8) key[n / 8] = static_cast<char>(min[n / 8] & static_cast<uint8_t>(0xFF << (8 - n % 8)));
      key[16] = static_cast<char>(n);
      if (seen_.count(key)) return false;
    }
    std::string key(reinterpret_cast<const char*>(min.data()), 16);
    key.push_back(static_cast<char>(prefix));
    seen_.insert(std::move(key));
    return true;
  }

 private:
  std::unordered_set<std::string> seen_;
};

std::string createStatement(const PLMFilterPoolTableInfo& info) {
  const char* param = info.layout == PLMFilterPoolLayout::C ? "INTEGER" : "TEXT";
  const char* range = info.layout == PLMFilterPoolLayout::B ? "BLOB" : "INTEGER";
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY AUTOINCREMENT, {} INTEGER, {} {}, {} {}, {} {}, {} TEXT, "
      "{} TEXT, {} TEXT, {} INTEGER);",
      info.name, PLMFilterPoolDataBaseColumnType, PLMFilterPoolDataBaseColumnParam, param,
      PLMFilterPoolDataBaseColumnMinIPv4, range, PLMFilterPoolDataBaseColumnMaxIPv4, range,
      PLMFilterPoolDataBaseColumnPolicy, PLMFilterPoolDataBaseColumnFilterDescription,
      PLMFilterPoolDataBaseColumnResourceTag, PLMFilterPoolDataBaseColumnOrderID);
}

std::string insertStatement(const PLMFilterPoolTableInfo& info) {
  return fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}, {}) VALUES(?,?,?,?,?,?,?,?)", info.name,
                     PLMFilterPoolDataBaseColumnType, PLMFilterPoolDataBaseColumnParam,
                     PLMFilterPoolDataBaseColumnMinIPv4, PLMFilterPoolDataBaseColumnMaxIPv4,
                     PLMFilterPoolDataBaseColumnPolicy, PLMFilterPoolDataBaseColumnFilterDescription,
                     PLMFilterPoolDataBaseColumnResourceTag, PLMFilterPoolDataBaseColumnOrderID);
}

std::string indexStatement(const PLMFilterPoolTableInfo& info) {
  if (info.rangeIndex) {
    return fmt::format("CREATE INDEX {} on {} ({} DESC, {} ASC);", info.indexName, info.name,
                       PLMFilterPoolDataBaseColumnMinIPv4, PLMFilterPoolDataBaseColumnOrderID);
  }
  return fmt::format("CREATE INDEX {} on {} ({}, {});", info.indexName, info.name, PLMFilterPoolDataBaseColumnParam,
                     PLMFilterPoolDataBaseColumnOrderID);
}

class Build {
 public:
  Build(sqlite3* db, PLMError* error) : db_(db), error_(error) {}

  bool fail(const std::string& what) {
    std::string message = fmt::format("{}: {}", what, sqlite3_errmsg(db_));
    PLMLogError("[PLMFilterDatabaseBuilder] Building the filter database failed, {}.", message);
    plm_setError(error_, kErrorDomain, 1, message);
    return false;
  }

  bool exec(const std::string& sql) { return PLMSQLite::exec(db_, sql) || fail(sql); }

  // Fills one table inside its own transaction, then indexes it.
  template <class Bind>
  bool fill(const PLMFilterPoolTableInfo& info, const std::vector<FilterPtr>& rows, Bind bindRow) {
    PLMSQLiteStatement insert(db_, insertStatement(info));
    if (!insert.ok()) return fail(insertStatement(info));
    PLMLogDebug("[PLMFilterDatabaseBuilder] Begin transaction");
    if (!exec("BEGIN TRANSACTION")) return false;
    for (const auto& filter : rows) {
      insert.bindInt64(1, static_cast<int64_t>(filter->type()));
      if (!bindRow(insert, *filter)) continue;
      insert.bindText(5, filter->policy());
      insert.bindText(6, filter->filterConfigurationString());
      if (filter->remoteResourceTag()) {
        insert.bindText(7, *filter->remoteResourceTag());
      } else {
        insert.bindNull(7);
      }
      insert.bindInt64(8, filter->loadedIndex());
      if (!insert.run()) return fail(fmt::format("inserting into {}", info.name));
      insert.reset();
    }
    if (!exec("END TRANSACTION")) return false;
    if (!exec(indexStatement(info))) return false;
    PLMLogDebug("[PLMFilterDatabaseBuilder] End transaction");
    return true;
  }

  bool run(const Groups& groups) {
    // The file is renamed into place only once complete, so the build itself needs
    // no journal or syncing; the finished file is synced before the rename.
    if (!exec("PRAGMA page_size = 4096") || !exec("PRAGMA case_sensitive_like = true") ||
        !exec("PRAGMA journal_mode = OFF") || !exec("PRAGMA synchronous = OFF")) {
      return false;
    }
    for (const auto& info : kPLMFilterPoolTables) {
      if (!exec(createStatement(info))) return false;
    }
    auto textParam = [](bool like) {
      return [like](PLMSQLiteStatement& s, const PLMFilter& f) {
        std::string param = f.param().value_or("");
        s.bindText(2, like ? likePattern(std::move(param)) : param);
        s.bindInt64(3, f.beginIP());
        s.bindInt64(4, f.endIP());
        return true;
      };
    };
    auto ofType = [&](uint64_t type) {
      std::vector<FilterPtr> out;
      for (const auto& f : groups.ip)
        if (f->type() == type) out.push_back(f);
      return out;
    };
    IPv4Blocks v4;
    IPv6Blocks v6;
    auto ipv4 = [&](PLMSQLiteStatement& s, const PLMFilter& f) {
      if (!v4.accept(f.beginIP(), f.endIP())) return false;
      s.bindText(2, f.param().value_or(""));
      s.bindInt64(3, f.beginIP());
      s.bindInt64(4, f.endIP());
      return true;
    };
    auto ipv6 = [&](PLMSQLiteStatement& s, const PLMFilter& f) {
      PLMRawIPv6 min{}, max{};
      if (!PLMIPHelper::minRawIP(min, max, f.param().value_or("")) || !v6.accept(min, max)) return false;
      s.bindText(2, f.param().value_or(""));
      s.bindBlob(3, min.data(), min.size());
      s.bindBlob(4, max.data(), max.size());
      return true;
    };
    auto asn = [](PLMSQLiteStatement& s, const PLMFilter& f) {
      std::string text = f.param().value_or("");
      s.bindInt64(2, static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10)));
      s.bindInt64(3, f.beginIP());
      s.bindInt64(4, f.endIP());
      return true;
    };
    using T = PLMFilterPoolTable;
    return fill(plm_filterPoolTableInfo(T::Host), groups.host, textParam(false)) &&
           fill(plm_filterPoolTableInfo(T::HostSuffix), groups.suffix, textParam(false)) &&
           fill(plm_filterPoolTableInfo(T::HostWildcard), groups.wildcard, textParam(true)) &&
           fill(plm_filterPoolTableInfo(T::HostKeyword), groups.keyword, textParam(false)) &&
           fill(plm_filterPoolTableInfo(T::UserAgent), groups.userAgent, textParam(true)) &&
           fill(plm_filterPoolTableInfo(T::IPv4CIDR), ofType(kPLMFilterTypeIPCIDR), ipv4) &&
           fill(plm_filterPoolTableInfo(T::IPv6CIDR), ofType(kPLMFilterTypeIP6CIDR), ipv6) &&
           fill(plm_filterPoolTableInfo(T::IPCountry), ofType(kPLMFilterTypeGeoIP), textParam(false)) &&
           fill(plm_filterPoolTableInfo(T::IPASN), ofType(kPLMFilterTypeIPASN), asn);
  }

 private:
  sqlite3* db_;
  PLMError* error_;
};

bool syncPath(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

int64_t failBuild(const std::string& temporary, PLMError* error, const std::string& message) {
  PLMFiles::removeItem(temporary);
  if (error && error->message.empty()) plm_setError(error, kErrorDomain, 2, message);
  PLMLogError("[PLMFilterDatabaseBuilder] {}", message);
  return -1;
}

}  // namespace

bool PLMFilterDatabaseBuilder::isDatabaseFileName(const std::string& name) {
  return name.size() >= 2 && name[0] != '.' && name.compare(name.size() - 2, 2, "db") == 0;
}

int64_t PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(const FilterList& filters, double* timeStamp,
                                                                PLMError* error) {
  if (error) *error = PLMError();
  Groups groups = groupFilters(filters);

  std::string pool = PLMFileManager::filterPoolDatabaseURL();
  std::string name = fmt::format("{}-{}.db", PLMFilterPoolDataBaseFormatTag, PLMSystemInfo::UUIDString());
  std::string target = PLMFiles::joinPath(pool, name);
  // Hidden and not ending in "db": no reader takes it for a database while it grows.
  std::string temporary = PLMFiles::joinPath(pool, "." + name + ".partial");

  sqlite3* db = PLMSQLite::open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return failBuild(temporary, error, fmt::format("cannot create {}", temporary));
  bool built = Build(db, error).run(groups);
  PLMSQLite::close(db);
  if (!built) return failBuild(temporary, error, "the filter database could not be written");
  if (!syncPath(temporary, false)) {
    return failBuild(temporary, error, fmt::format("cannot sync {}: {}", temporary, std::strerror(errno)));
  }

  // The time stamp names the database between the processes, so it is fixed before
  // the file becomes visible.
  PLMFiles::setCreationDate(temporary, PLMDate::now());
  PLMFiles::setExcludedFromBackup(temporary, true);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return failBuild(temporary, error, fmt::format("cannot install {}: {}", target, std::strerror(errno)));
  }
  syncPath(pool, true);
  auto created = PLMFiles::creationDate(target);
  if (!created) {
    PLMFiles::removeItem(target);
    return failBuild(temporary, error, fmt::format("no creation date for {}", target));
  }
  if (timeStamp) *timeStamp = created->unixSeconds();
  PLMLogInfo("[PLMFilterDatabaseBuilder] setup filters - {:f}", created->unixSeconds());
  return groups.duplicates;
}

std::optional<PLMDate> PLMFilterDatabaseBuilder::creationDateOfLatestFilterDatabase() {
  std::string pool = PLMFileManager::filterPoolDatabaseURL();
  auto names = PLMFiles::listDirectory(pool);
  if (!names) return std::nullopt;
  std::optional<PLMDate> latest;
  std::string latestName;
  for (const auto& name : *names) {
    std::string path = PLMFiles::joinPath(pool, name);
    if (!isDatabaseFileName(name) || !PLMFiles::isRegularFile(path)) continue;
    auto date = PLMFiles::creationDate(path);
    if (!date) continue;
    if (!latest || *date > *latest) {
      latest = date;
      latestName = name;
    }
  }
  if (!latest || latestName.rfind(PLMFilterPoolDataBaseFormatTag, 0) != 0) return std::nullopt;
  return latest;
}

bool PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(double* timeStamp) {
  auto latest = creationDateOfLatestFilterDatabase();
  auto configuration = PLMConfigurationManager::sharedManager().lastModifiedDateOfDefaultConfiguration();
  if (!latest || !configuration || !(*configuration < *latest)) return false;
  if (timeStamp) *timeStamp = latest->unixSeconds();
  return true;
}
