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
  return queue_->syncValue([this] { return ++counter_; });
}

void PLMTrafficBook::fetchIndex(std::function<void(uint64_t)> handler) {
  queue_->async([this, handler = std::move(handler)] {
    const uint64_t index = ++counter_;
    if (handler) handler(index);
  });
}

uint64_t PLMTrafficBook::openSocket() {
  return queue_->syncValue([this] {
    ++active_;
    return ++counter_;
  });
}

uint64_t PLMTrafficBook::closeSocket() {
  return queue_->syncValue([this] {
    if (active_ > 0) --active_;
    return active_;
  });
}

uint64_t PLMTrafficBook::activeCount() {
  return queue_->syncValue([this] { return active_; });
}

void PLMTrafficBook::addUpload(uint64_t length, const std::string& name) {
  queue_->async([this, length, name] { record(name).upload += length; });
}

void PLMTrafficBook::addDownload(uint64_t length, const std::string& name) {
  queue_->async([this, length, name] { record(name).download += length; });
}

void PLMTrafficBook::calculateSpeed() {
  queue_->async([this] {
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
    std::vector<std::shared_ptr<PLMTrafficInfo>> copies;
    for (const auto& [name, info] : records_) copies.push_back(info->copy());
    if (handler) handler(true, std::move(copies));
  });
}
