#pragma once
// Writes the DNS cache file behind the resolver's memory. The resolver keeps its answers
// in memory and answers from there; every change it makes is recorded here without
// waiting and applied to the file on the writer's own queue, one transaction per batch,
// at most `delay` after the first change of the batch. Changes reach the file in the
// order they were recorded.
//
// flush() commits what was recorded before it; the destructor does too and waits, so a
// clean stop loses nothing and a crash loses at most the last batch.
//
// The record calls may come from any one thread at a time (the resolver queue); the
// database belongs to the writer and only its queue touches it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dns/PLMDNSCacheDatabase.h"
#include "dns/PLMDNSCacheRecord.h"

class PLMDNSCacheWriter {
 public:
  static constexpr std::chrono::milliseconds kDefaultDelay{1000};

  explicit PLMDNSCacheWriter(std::unique_ptr<PLMDNSCacheDatabase> database,
                             std::chrono::milliseconds delay = kDefaultDelay);
  ~PLMDNSCacheWriter();
  PLMDNSCacheWriter(const PLMDNSCacheWriter&) = delete;
  PLMDNSCacheWriter& operator=(const PLMDNSCacheWriter&) = delete;

  const std::string& databaseCacheName() const { return name_; }
  const std::string& path() const { return path_; }

  // The whole record, inserted or updated, valid.
  void storeRecord(PLMDNSFamily family, const PLMDNSCacheRecord& record);
  // Only the preferred address of the record's row.
  void storePreferredIP(PLMDNSFamily family, const PLMDNSCacheRecord& record);
  void invalidateRecord(PLMDNSFamily family, const std::string& domain);
  // Both families.
  void invalidateAllRecords();

  // Commits every change recorded before the call, then calls `done` (may be empty) on
  // the writer's queue.
  void flush(std::function<void()> done);

  struct State;
  enum class ChangeKind { StoreRecord, StorePreferredIP, InvalidateRecord, InvalidateAll };

 private:
  void record(PLMDNSFamily family, ChangeKind kind, PLMDNSCacheRecord record);

  std::shared_ptr<State> state_;
  std::string name_, path_;
};
