#include "hub/PLMRequestRecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMFiles.h"

namespace {

constexpr PLMRecordKind kKinds[] = {PLMRecordKind::TCP, PLMRecordKind::UDP, PLMRecordKind::Stack,
                                    PLMRecordKind::Engine};

// The empty record of a kind: what an id without a row reads as.
std::shared_ptr<PLMRequestInfo> emptyRecord(PLMRecordKind kind) {
  return PLMRequestInfo::initWithType(kind == PLMRecordKind::TCP ? 1 : kind == PLMRecordKind::UDP ? 2 : 0);
}

bool hasByteCounts(PLMRecordKind kind) {
  return kind == PLMRecordKind::TCP || kind == PLMRecordKind::UDP;
}

}  // namespace

int64_t PLMRequestRecords::Counts::of(PLMRecordKind kind) const {
  switch (kind) {
    case PLMRecordKind::TCP:
      return tcp;
    case PLMRecordKind::UDP:
      return udp;
    case PLMRecordKind::Stack:
      return stack;
    case PLMRecordKind::Engine:
      return engine;
  }
  return 0;
}

// ---- the queue's side: connections and reads

// What one range read found: the rows that exist, highest id first.
struct PLMRequestRecords::Read {
  bool ok = false;
  PLMRequestLogManager::RequestRows requests;
  PLMRequestLogManager::EngineRows engines;
  int64_t highest() const {
    if (!requests.empty()) return requests.front().first;
    if (!engines.empty()) return engines.front().first;
    return 0;
  }
};

// Used on the store's queue only (and destroyed by whoever lets go of it last).
struct PLMRequestRecords::Reader {
  explicit Reader(PLMRequestLogManager& log) : log(log) {}
  ~Reader() {
    for (auto& [path, db] : open) PLMRequestLogManager::closeDatabase(db);
  }

  // An open read-only connection to the database, or nullptr. The few newest used stay
  // open; the engine's purges may remove a file the store still reads.
  sqlite3* connection(const std::string& path) {
    auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == path; });
    if (it != open.end()) {
      std::rotate(it, it + 1, open.end());
      return open.back().second;
    }
    sqlite3* db = log.openDatabaseOfFileURL(path);
    if (!db) return nullptr;
    if (open.size() >= kOpen) {
      PLMRequestLogManager::closeDatabase(open.front().second);
      open.erase(open.begin());
    }
    open.emplace_back(path, db);
    return db;
  }
  void close(const std::string& path) {
    std::erase_if(open, [&](const auto& o) {
      if (o.first != path) return false;
      PLMRequestLogManager::closeDatabase(o.second);
      return true;
    });
  }
  void closeAllBut(const std::optional<std::string>& kept) {
    std::erase_if(open, [&](const auto& o) {
      if (kept && o.first == *kept) return false;
      PLMRequestLogManager::closeDatabase(o.second);
      return true;
    });
  }
  Read rows(PLMRecordKind kind, int64_t first, int64_t last, const std::string& path) {
    Read read;
    sqlite3* db = connection(path);
    if (!db) return read;
    if (kind == PLMRecordKind::Engine) {
      auto rows = log.getEngineRecords(first, last, db);
      if (!rows) return read;
      read.engines = std::move(*rows);
    } else {
      auto rows = kind == PLMRecordKind::TCP   ? log.getTCPRecords(first, last, db)
                  : kind == PLMRecordKind::UDP ? log.getUDPRecords(first, last, db)
                                               : log.getStackRecords(first, last, db);
      if (!rows) return read;
      read.requests = std::move(*rows);
    }
    read.ok = true;
    return read;
  }
  std::optional<Counts> counts(const std::string& path) {
    sqlite3* db = connection(path);
    if (!db) return std::nullopt;
    auto rows = log.rowCountsFromDatabase(db);
    if (!rows) {
      // A connection that cannot count is dropped; the next read opens it again.
      close(path);
      return std::nullopt;
    }
    return Counts{.engine = rows->engine, .stack = rows->stack, .tcp = rows->tcp, .udp = rows->udp};
  }

  static constexpr size_t kOpen = 4;
  PLMRequestLogManager& log;
  std::atomic<bool> closing{false};
  // Most recently used last.
  std::vector<std::pair<std::string, sqlite3*>> open;
};

// ---- the store

std::shared_ptr<PLMRequestRecords> PLMRequestRecords::create(PLMRequestLogManager& log,
                                                             std::shared_ptr<PLMStatisticsStore> statistics) {
  return std::shared_ptr<PLMRequestRecords>(new PLMRequestRecords(log, std::move(statistics)));
}

PLMRequestRecords::PLMRequestRecords(PLMRequestLogManager& log, std::shared_ptr<PLMStatisticsStore> statistics)
    : log_(log),
      statistics_(std::move(statistics)),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.request-records", PLMQos::UserInitiated)),
      reader_(std::make_shared<Reader>(log)) {}

PLMRequestRecords::~PLMRequestRecords() {
  // Lists stop between pages; the read under way ends before the log may go.
  reader_->closing = true;
  queue_->sync([] {});
}

std::vector<std::string> PLMRequestRecords::databases() const {
  return log_.URLsOfAllDatabases();
}

PLMHTTPRecord PLMRequestRecords::capturedExchange(const std::string& directory) const {
  return log_.getFullHTTPRecordOfSessionDirectory(directory);
}

void PLMRequestRecords::removeDatabasesOlderThan(const std::string& newest, std::function<void()> done) {
  recordsWillBeCleared.emit();
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, newest, weak, done = std::move(done)] {
    reader->closeAllBut(newest);
    reader->log.removeAllDatabasesEarlierThanDatabase(newest);
    PLMDispatchQueue::main()->async([weak, newest, done] {
      if (auto self = weak.lock())
        std::erase_if(self->tables_, [&](auto& t) {
          if (t.first.first == newest) return false;
          self->keptRows_ -= t.second.rows.size();
          return true;
        });
      if (done) done();
    });
  });
  // Whatever this store still has open of the databases that go, but the one it shows.
  queue_->async([reader = reader_, kept = state_.database] { reader->closeAllBut(kept); });
}

// ---- the newest database

void PLMRequestRecords::refresh(std::function<void(const State&)> done) {
  waiting_.push_back(std::move(done));
  if (!refreshing_) startRefresh();
}

void PLMRequestRecords::startRefresh() {
  refreshing_ = true;
  answering_ = std::move(waiting_);
  waiting_.clear();
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, last = state_.database, weak] {
    State state;
    state.database = last;
    const auto databases = reader->log.URLsOfAllDatabases();
    state.hasDatabases = !databases.empty();
    if (state.hasDatabases) {
      state.database = databases.front();
      if (auto counts = reader->counts(databases.front())) state.counts = *counts;
    } else if (last) {
      reader->close(*last);
    }
    PLMDispatchQueue::main()->async([weak, state] {
      if (auto self = weak.lock()) self->applyRefresh(state);
    });
  });
}

void PLMRequestRecords::applyRefresh(const State& state) {
  state_ = state;
  // What was read of the database before may have changed since: handed out, read again.
  if (state_.database)
    for (PLMRecordKind kind : kKinds)
      if (auto it = tables_.find({*state_.database, kind}); it != tables_.end()) it->second.generation++;
  auto answering = std::move(answering_);
  answering_.clear();
  refreshing_ = false;
  for (auto& done : answering)
    if (done) done(state_);
  if (!waiting_.empty() && !refreshing_) startRefresh();
}

// ---- rows by id

PLMRequestRecords::Table& PLMRequestRecords::table(const std::string& database, PLMRecordKind kind) {
  return tables_[{database, kind}];
}

const PLMRequestRecords::Entry* PLMRequestRecords::lookup(const std::string& database, PLMRecordKind kind, int64_t id) {
  if (database.empty() || id < 1) return nullptr;
  Table& t = table(database, kind);
  auto it = t.rows.find(id);
  if (it == t.rows.end()) {
    readPages(database, kind, id, id, false);
    return nullptr;
  }
  it->second.tick = ++tick_;
  if (it->second.generation < t.generation) readPages(database, kind, id, id, false);
  return &it->second;
}

PLMRequestRecords::Record PLMRequestRecords::record(const std::string& database, PLMRecordKind kind, int64_t id) {
  if (kind == PLMRecordKind::Engine) return nullptr;
  const Entry* entry = lookup(database, kind, id);
  return entry ? withLiveByteCounts(kind, entry->request) : nullptr;
}

PLMRequestRecords::EngineRecord PLMRequestRecords::engineRecord(const std::string& database, int64_t id) {
  const Entry* entry = lookup(database, PLMRecordKind::Engine, id);
  return entry ? entry->engine : nullptr;
}

void PLMRequestRecords::reread(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last) {
  if (database.empty() || last < 1 || last < first) return;
  readPages(database, kind, std::max<int64_t>(first, 1), last, true);
}

void PLMRequestRecords::readPages(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last,
                                  bool force) {
  Table& t = table(database, kind);
  const int64_t from = (first - 1) / kPageRows * kPageRows + 1;
  const int64_t to = ((last - 1) / kPageRows + 1) * kPageRows;
  if (!force) {
    if (t.failedGeneration == t.generation) return;
    for (const auto& [a, b] : t.pending)
      if (a <= from && to <= b) return;
  }
  t.pending.emplace_back(from, to);
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, database, kind, from, to, generation = t.generation] {
    auto read = std::make_shared<Read>(reader->rows(kind, from, to, database));
    PLMDispatchQueue::main()->async([weak, database, kind, from, to, generation, read] {
      if (auto self = weak.lock()) self->keep(database, kind, from, to, generation, *read, true);
    });
  });
}

void PLMRequestRecords::keep(const std::string& database, PLMRecordKind kind, int64_t first, int64_t last,
                             uint64_t generation, const Read& read, bool requested) {
  Table& t = table(database, kind);
  if (requested) {
    auto it = std::find(t.pending.begin(), t.pending.end(), std::pair<int64_t, int64_t>{first, last});
    if (it != t.pending.end()) t.pending.erase(it);
  }
  if (!read.ok) {
    t.failedGeneration = t.generation;
    return;
  }
  // Ids above the highest row found are not written yet: nothing is kept for them.
  const int64_t highest = std::min(last, read.highest());
  size_t next = 0;
  for (int64_t id = highest; id >= first; id--) {
    Entry entry{.generation = generation, .tick = requested ? ++tick_ : 0};
    if (kind == PLMRecordKind::Engine) {
      const bool found = next < read.engines.size() && read.engines[next].first == id;
      entry.engine = found ? read.engines[next++].second : std::make_shared<PLMJSEngineInfo>();
    } else {
      const bool found = next < read.requests.size() && read.requests[next].first == id;
      entry.request = found ? read.requests[next++].second : emptyRecord(kind);
    }
    if (t.rows.insert_or_assign(id, std::move(entry)).second) keptRows_++;
  }
  evict();
  if (requested && highest >= first) rowsRead.emit(database, kind, first, highest);
}

// The rows least recently looked at go, down to three quarters of what is kept; among
// rows never looked at, the oldest ids first.
void PLMRequestRecords::evict() {
  if (keptRows_ <= kKeptRows) return;
  std::vector<std::tuple<uint64_t, int64_t, Table*>> all;
  all.reserve(keptRows_);
  for (auto& [key, t] : tables_)
    for (const auto& [id, entry] : t.rows) all.emplace_back(entry.tick, id, &t);
  const size_t drop = all.size() - kKeptRows * 3 / 4;
  std::nth_element(all.begin(), all.begin() + ptrdiff_t(drop), all.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  for (size_t i = 0; i < drop; i++) std::get<2>(all[i])->rows.erase(std::get<1>(all[i]));
  keptRows_ -= drop;
}

void PLMRequestRecords::readRecord(PLMRecordKind kind, int64_t id, std::function<void(Record)> done) {
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, kind, id, done = std::move(done)] {
    Record record;
    const auto databases = reader->log.URLsOfAllDatabases();
    if (!databases.empty()) {
      Read read = reader->rows(kind, id, id, databases.front());
      if (read.ok) record = read.requests.empty() ? emptyRecord(kind) : read.requests.front().second;
    }
    PLMDispatchQueue::main()->async([weak, kind, record, done] {
      auto self = weak.lock();
      if (!self) return;
      done(self->withLiveByteCounts(kind, record));
    });
  });
}

// ---- lists

std::shared_ptr<PLMRequestRecords::Listing> PLMRequestRecords::listNewest(PLMRecordKind kind, int64_t limit,
                                                                          std::function<void(const Page&)> page) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto listing = std::make_shared<Listing>(stopped);
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, kind, limit, stopped, page = std::move(page)] {
    auto post = [&](Page p) {
      PLMDispatchQueue::main()->async([weak, kind, stopped, page, p = std::move(p)]() mutable {
        auto self = weak.lock();
        if (!self || *stopped) return;
        if (hasByteCounts(kind))
          for (auto& r : p.records) {
            r = self->withLiveByteCounts(kind, r);
            if (r->receivedBytes >= 0 && r->sentBytes >= 0) continue;
            // Read for this list alone: its own record to change.
            r->receivedBytes = std::max<int64_t>(r->receivedBytes, 0);
            r->sentBytes = std::max<int64_t>(r->sentBytes, 0);
          }
        page(p);
      });
    };
    const auto databases = reader->log.URLsOfAllDatabases();
    Page head{.database = databases.empty() ? "" : databases.front(), .last = true};
    const auto counts = databases.empty() ? std::nullopt : reader->counts(head.database);
    head.count = counts ? counts->of(kind) : 0;
    const int64_t lowest = std::max<int64_t>(1, head.count - limit + 1);
    if (head.count < 1 || limit < 1) return post(std::move(head));
    for (int64_t top = head.count; top >= lowest; top -= kPageRows) {
      if (*stopped || reader->closing) return;
      const int64_t bottom = std::max(lowest, top - kPageRows + 1);
      const Read read = reader->rows(kind, bottom, top, head.database);
      Page p{.database = head.database, .count = head.count, .last = bottom == lowest || !read.ok};
      size_t next = 0;
      for (int64_t id = top; read.ok && id >= bottom; id--) {
        const bool found = next < read.requests.size() && read.requests[next].first == id;
        p.records.push_back(found ? read.requests[next++].second : emptyRecord(kind));
      }
      post(std::move(p));
      if (!read.ok) return;
    }
  });
  return listing;
}

void PLMRequestRecords::findEngines(const std::string& database, std::function<bool(const PLMJSEngineInfo&)> keep,
                                    std::function<void(std::vector<int64_t>)> done) {
  // The rows are read afresh: what was kept of them before is read again when shown.
  const uint64_t generation = ++table(database, PLMRecordKind::Engine).generation;
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, database, generation, keep = std::move(keep), done = std::move(done)] {
    std::vector<int64_t> ids;
    // The newest rows read on the way are kept for the list's first rows.
    auto seen = std::make_shared<Read>();
    const auto counts = database.empty() ? std::nullopt : reader->counts(database);
    for (int64_t top = counts ? counts->engine : 0; top >= 1 && !reader->closing; top -= kPageRows) {
      Read read = reader->rows(PLMRecordKind::Engine, std::max<int64_t>(1, top - kPageRows + 1), top, database);
      if (!read.ok) break;
      for (auto& [id, record] : read.engines) {
        if (keep(*record)) ids.push_back(id);
        if (seen->engines.size() < kKeptRows / 2) seen->engines.emplace_back(id, std::move(record));
      }
    }
    seen->ok = !seen->engines.empty();
    PLMDispatchQueue::main()->async([weak, database, generation, seen, ids = std::move(ids), done]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (seen->ok) {
        Table& t = self->table(database, PLMRecordKind::Engine);
        if (t.generation == generation)
          for (const auto& [id, record] : seen->engines) {
            Entry entry{.engine = record, .generation = generation};
            if (t.rows.insert_or_assign(id, std::move(entry)).second) self->keptRows_++;
          }
        self->evict();
      }
      done(std::move(ids));
    });
  });
}

void PLMRequestRecords::readEngine(const std::string& identifier,
                                   std::function<void(EngineRecord, const std::string& database)> done) {
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, identifier, done = std::move(done)] {
    EngineRecord engine;
    std::string database;
    const auto databases = reader->log.URLsOfAllDatabases();
    if (!databases.empty()) {
      database = databases.front();
      engine = reader->log.getEngineRecordOfIdentifier(identifier, reader->connection(database));
    }
    PLMDispatchQueue::main()->async([weak, engine, database, done] {
      if (weak.lock()) done(engine, database);
    });
  });
}

void PLMRequestRecords::engineRequests(const std::string& database, const std::string& identifier,
                                       std::function<void(std::optional<std::vector<Record>>)> done) {
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, database, identifier, done = std::move(done)] {
    std::optional<std::vector<Record>> requests;
    if (sqlite3* db = database.empty() ? nullptr : reader->connection(database))
      requests = reader->log.getReuestURLOfFetchEngineIdentifier(identifier, db);
    PLMDispatchQueue::main()->async([weak, requests, done] {
      if (weak.lock()) done(requests);
    });
  });
}

void PLMRequestRecords::traffic(std::vector<std::string> databases, std::function<void(std::vector<Traffic>)> done) {
  std::weak_ptr<PLMRequestRecords> weak = weak_from_this();
  queue_->async([reader = reader_, weak, databases = std::move(databases), done = std::move(done)] {
    auto totals = std::make_shared<std::vector<Traffic>>();
    for (const auto& path : databases) {
      if (reader->closing) break;
      sqlite3* db = reader->connection(path);
      if (!db) continue;
      totals->push_back({reader->log.getAllTCPTrafficInfoFromDatabase(db).value_or(TrafficTotals{}),
                         reader->log.getAllUDPTrafficInfoFromDatabase(db).value_or(TrafficTotals{})});
    }
    PLMDispatchQueue::main()->async([weak, totals, done] {
      if (weak.lock()) done(std::move(*totals));
    });
  });
}

// ---- live byte counts

const PLMRequestInfo* PLMRequestRecords::liveEntry(PLMRecordKind kind, int64_t index) const {
  if (!statistics_ || !hasByteCounts(kind)) return nullptr;
  const auto& live = kind == PLMRecordKind::TCP ? statistics_->TCPRequestInfos() : statistics_->UDPRequestInfos();
  if (!live) return nullptr;
  auto it = live->find(index);
  return it == live->end() ? nullptr : it->second.get();
}

bool PLMRequestRecords::isLive(PLMRecordKind kind, int64_t index) const {
  return liveEntry(kind, index) != nullptr;
}

PLMRequestRecords::Record PLMRequestRecords::withLiveByteCounts(PLMRecordKind kind, const Record& record) const {
  if (!record || (record->receivedBytes >= 0 && record->sentBytes >= 0)) return record;
  const PLMRequestInfo* live = liveEntry(kind, record->index);
  if (!live) return record;
  auto merged = std::make_shared<PLMRequestInfo>(*record);
  // The engine writes both counts at once; a received count not written yet means
  // neither was.
  if (merged->receivedBytes < 0) merged->receivedBytes = live->receivedBytes;
  if (record->receivedBytes < 0 || merged->sentBytes < 0) merged->sentBytes = live->sentBytes;
  return merged;
}

namespace {
std::vector<std::string> visibleEntriesOf(const std::string& directory) {
  std::vector<std::string> out;
  if (auto names = PLMFiles::listDirectory(directory))
    for (const auto& name : *names)
      if (!name.empty() && name[0] != '.') out.push_back(PLMFiles::joinPath(directory, name));
  return out;
}
}  // namespace

PLMRequestRecords::CaptureFolders PLMRequestRecords::captureFolders() const {
  struct Entry {
    std::string path;
    double created;
  };
  std::vector<Entry> entries;
  for (auto& path : visibleEntriesOf(PLMFileManager::HTTPRecordDirectoryURL())) {
    const auto created = PLMFiles::creationDate(path);
    entries.push_back({path, created ? created->secondsSinceReferenceDate : 0});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.created > b.created; });
  CaptureFolders scan;
  if (!entries.empty()) scan.latest = entries.front().path;
  for (auto& e : entries)
    if (!visibleEntriesOf(e.path).empty()) scan.folders.push_back(e.path);
  return scan;
}

int64_t PLMRequestRecords::folderSize(const std::string& path) {
  auto names = PLMFiles::listDirectory(path);
  if (!names) return 0;
  int64_t total = 0;
  for (const auto& name : *names) {
    const std::string child = PLMFiles::joinPath(path, name);
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) continue;
    total += S_ISDIR(st.st_mode) ? folderSize(child) : int64_t(st.st_size);
  }
  return total;
}

int64_t PLMRequestRecords::entryCount(const std::string& folder) {
  return int64_t(visibleEntriesOf(folder).size());
}
