#include "dns/PLMDNSCacheWriter.h"

#include <mutex>
#include <set>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"

namespace {

using Kind = PLMDNSCacheWriter::ChangeKind;

struct Change {
  Kind kind;
  PLMDNSFamily family;
  PLMDNSCacheRecord record;  // only the domain for an invalidation
};

}  // namespace

struct PLMDNSCacheWriter::State {
  PLMDispatchQueuePtr queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.domain-resolver.dns-cache-writer");
  std::chrono::milliseconds delay;
  std::mutex lock;
  std::vector<Change> pending;  // under `lock`
  bool scheduled = false;       // under `lock`: a timed commit is on its way

  // On `queue` only.
  std::unique_ptr<PLMDNSCacheDatabase> database;
  // Rows are never deleted, so a domain written once is updated from then on.
  std::set<std::string> rowsIPv4, rowsIPv6;

  void apply(const Change& change) {
    auto& rows = change.family == PLMDNSFamily::IPv4 ? rowsIPv4 : rowsIPv6;
    bool written = true;
    switch (change.kind) {
      case Kind::StoreRecord:
        written = database->addRecord(change.family, change.record, rows.insert(change.record.domain).second);
        break;
      case Kind::StorePreferredIP:
        written = database->updatePreferredIP(change.family, change.record);
        break;
      case Kind::InvalidateRecord:
        written = database->invalidateRecord(change.family, change.record.domain);
        break;
      case Kind::InvalidateAll:
        written =
            database->invalidateAllRecords(PLMDNSFamily::IPv4) && database->invalidateAllRecords(PLMDNSFamily::IPv6);
        break;
    }
    if (!written)
      PLMLogWarning("[PLMDNSCacheWriter] A change of the DNS cache file for {} failed.", change.record.domain);
  }

  // On `queue`: everything recorded so far, in one transaction.
  void commit() {
    std::vector<Change> batch;
    {
      std::lock_guard guard(lock);
      batch.swap(pending);
      scheduled = false;
    }
    if (batch.empty() || !database) return;
    const bool committed = database->writeInTransaction([&] {
      for (const auto& change : batch) apply(change);
    });
    if (!committed) PLMLogWarning("[PLMDNSCacheWriter] {} changes of the DNS cache file were lost.", batch.size());
  }
};

PLMDNSCacheWriter::PLMDNSCacheWriter(std::unique_ptr<PLMDNSCacheDatabase> database, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()), name_(database->databaseCacheName()), path_(database->path()) {
  state_->delay = delay;
  state_->database = std::move(database);
}

PLMDNSCacheWriter::~PLMDNSCacheWriter() {
  // A timed commit still on its way finds the state gone; the file is closed here.
  state_->queue->sync([state = state_] {
    state->commit();
    state->database.reset();
  });
}

void PLMDNSCacheWriter::record(PLMDNSFamily family, ChangeKind kind, PLMDNSCacheRecord record) {
  bool schedule = false;
  {
    std::lock_guard guard(state_->lock);
    state_->pending.push_back({kind, family, std::move(record)});
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (!schedule) return;
  std::weak_ptr<State> weak = state_;
  state_->queue->after(state_->delay, [weak] {
    if (auto state = weak.lock()) state->commit();
  });
}

void PLMDNSCacheWriter::storeRecord(PLMDNSFamily family, const PLMDNSCacheRecord& record) {
  this->record(family, Kind::StoreRecord, record);
}

void PLMDNSCacheWriter::storePreferredIP(PLMDNSFamily family, const PLMDNSCacheRecord& record) {
  this->record(family, Kind::StorePreferredIP, record);
}

void PLMDNSCacheWriter::invalidateRecord(PLMDNSFamily family, const std::string& domain) {
  PLMDNSCacheRecord record;
  record.domain = domain;
  this->record(family, Kind::InvalidateRecord, std::move(record));
}

void PLMDNSCacheWriter::invalidateAllRecords() {
  record(PLMDNSFamily::IPv4, Kind::InvalidateAll, {});
}

void PLMDNSCacheWriter::flush(std::function<void()> done) {
  state_->queue->async([state = state_, done = std::move(done)] {
    state->commit();
    if (done) done();
  });
}
