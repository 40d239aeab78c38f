#include "ui/screens/panels/PLMTrafficSheetModel.h"

#include <algorithm>
#include <cstdio>

#include "foundation/PLMSmallRecords.h"

namespace {

constexpr const char* kDirect = "direct";

bool differs(const PLMTrafficInfo& a, const PLMTrafficInfo& b, PLMTrafficSheetModel::Figures figures) {
  if (figures == PLMTrafficSheetModel::Figures::Bytes) return a.upload != b.upload || a.download != b.download;
  return a.uploadSpeed != b.uploadSpeed || a.downloadSpeed != b.downloadSpeed || a.maxUploadSpeed != b.maxUploadSpeed ||
         a.maxDownloadSpeed != b.maxDownloadSpeed;
}

}  // namespace

void PLMTrafficSheetModel::clear() {
  names_ = {kDirect};
  udp_.clear();
  tcp_.clear();
  rateSum_ = 0;
}

bool PLMTrafficSheetModel::merge(const std::optional<PLMTunnelStatistics::TrafficRows>& rows) {
  bool changed = false;
  rateSum_ = 0;
  if (rows) {
    for (const auto& info : *rows) {
      if (!info) continue;
      rateSum_ += info->uploadSpeed + info->downloadSpeed;
      if (std::find(names_.begin(), names_.end(), info->trafficName) == names_.end()) {
        names_.push_back(info->trafficName);
        changed = true;
      }
      if (info->type > 1) continue;
      auto& byName = info->type == 1 ? udp_ : tcp_;
      auto it = byName.find(info->trafficName);
      if (it == byName.end() || differs(*it->second, *info, figures_)) {
        byName[info->trafficName] = info;
        changed = true;
      }
    }
  }
  std::sort(names_.begin(), names_.end());
  names_.erase(std::remove(names_.begin(), names_.end(), kDirect), names_.end());
  names_.insert(names_.begin(), kDirect);
  return changed;
}

const PLMTrafficInfo* PLMTrafficSheetModel::record(const std::string& name, bool udp) const {
  const auto& byName = udp ? udp_ : tcp_;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second.get();
}

uint64_t PLMTrafficSheetModel::totalUpload() const {
  uint64_t sum = 0;
  for (const auto* byName : {&udp_, &tcp_})
    for (const auto& [name, info] : *byName) sum += info->upload;
  return sum;
}

uint64_t PLMTrafficSheetModel::totalDownload() const {
  uint64_t sum = 0;
  for (const auto* byName : {&udp_, &tcp_})
    for (const auto& [name, info] : *byName) sum += info->download;
  return sum;
}

std::string PLMTrafficSheetModel::runningTime(std::optional<PLMDate> start, bool connected, PLMDate now) {
  if (!start || !connected) return "00:00:00";
  const auto elapsed = static_cast<int64_t>(now.secondsSinceReferenceDate - start->secondsSinceReferenceDate);
  const int64_t seconds = elapsed < 0 ? 0 : elapsed;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}
