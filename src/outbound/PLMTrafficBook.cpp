#include "outbound/PLMTrafficBook.h"

#include "foundation/PLMSmallRecords.h"
#include "outbound/PLMOutboundConnection.h"

PLMTrafficBook::PLMTrafficBook(std::string queueLabel, uint64_t trafficType)
    : queue_(PLMDispatchQueue::serial(std::move(queueLabel), PLMQos::UserInitiated)), trafficType_(trafficType) {}

PLMTrafficInfo& PLMTrafficBook::record(const std::string& name) {
  auto& slot = records_[name];
  if (!slot) slot = std::make_shared<PLMTrafficInfo>(name, trafficType_);
  return *slot;
}

uint64_t PLMTrafficBook::fetchIndex() {
  return ++counter_;
}

void PLMTrafficBook::fetchIndex(std::function<void(uint64_t)> handler) {
  const uint64_t index = ++counter_;
  queue_->async([index, handler = std::move(handler)] {
    if (handler) handler(index);
  });
}

uint64_t PLMTrafficBook::openSocket() {
  ++active_;
  return ++counter_;
}

uint64_t PLMTrafficBook::closeSocket() {
  uint64_t active = active_.load();
  while (active > 0 && !active_.compare_exchange_weak(active, active - 1)) {
  }
  return active > 0 ? active - 1 : 0;
}

uint64_t PLMTrafficBook::activeCount() {
  return active_.load();
}

void PLMTrafficBook::add(const std::string& name, uint64_t upload, uint64_t download) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(talliesLock_);
    auto it = tallies_.find(name);
    if (it == tallies_.end()) {
      it = tallies_.emplace(name, Tally{}).first;
      first = true;
    }
    it->second.upload += upload;
    it->second.download += download;
  }
  // A name's first tally makes its record now: its speeds are measured from here.
  if (first) queue_->async([this] { joinTallies(); });
}

void PLMTrafficBook::addUpload(uint64_t length, const std::string& name) {
  add(name, length, 0);
}

void PLMTrafficBook::addDownload(uint64_t length, const std::string& name) {
  add(name, 0, length);
}

void PLMTrafficBook::joinTallies() {
  joining_.clear();
  {
    // Only the moved figures are copied under the lock; the records are touched after.
    std::lock_guard<std::mutex> lock(talliesLock_);
    for (auto& [name, tally] : tallies_) {
      if (tally.upload == 0 && tally.download == 0 && !tally.fresh) continue;
      joining_.emplace_back(name, tally);
      tally = Tally{0, 0, false};
    }
  }
  for (const auto& [name, tally] : joining_) {
    PLMTrafficInfo& info = record(name);
    info.upload += tally.upload;
    info.download += tally.download;
  }
}

void PLMTrafficBook::calculateSpeed() {
  queue_->async([this] {
    joinTallies();
    const double now = PLMOutboundConnection::currentTimestamp();
    for (auto& [name, info] : records_) {
      if (now - info->lastCheckDateReference < 0.5) continue;
      const double elapsed = now - info->lastCheckDateReference;
      info->lastCheckDateReference = now;
      info->uploadSpeed = static_cast<uint64_t>(static_cast<double>(info->upload - info->lastCheckUpload) / elapsed);
      info->downloadSpeed =
          static_cast<uint64_t>(static_cast<double>(info->download - info->lastCheckDownload) / elapsed);
      info->lastCheckUpload = info->upload;
      info->lastCheckDownload = info->download;
      if (info->uploadSpeed > info->maxUploadSpeed) info->maxUploadSpeed = info->uploadSpeed;
      if (info->downloadSpeed > info->maxDownloadSpeed) info->maxDownloadSpeed = info->downloadSpeed;
    }
  });
}

void PLMTrafficBook::getTraffic(TrafficHandler handler) {
  queue_->async([this, handler = std::move(handler)] {
    joinTallies();
    std::vector<std::shared_ptr<PLMTrafficInfo>> copies;
    for (const auto& [name, info] : records_) copies.push_back(info->copy());
    if (handler) handler(true, std::move(copies));
  });
}
