#pragma once
// The data of the traffic and speed sheets: one section per outbound name ("direct"
// always first, then the others in plain byte order), each with the last UDP and TCP
// record of that name. A merge keeps names and records the engine no longer reports
// (their last values stay) and answers whether anything the sheet shows changed: the
// byte totals for the traffic sheet, the four rates for the speed sheet.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMValue.h"

class PLMTrafficInfo;

class PLMTrafficSheetModel {
 public:
  enum class Figures { Bytes, Rates };
  explicit PLMTrafficSheetModel(Figures figures) : figures_(figures) { clear(); }

  bool merge(const std::optional<PLMTunnelStatistics::TrafficRows>& rows);
  // The engine went down: only "direct" with nothing.
  void clear();

  const std::vector<std::string>& names() const { return names_; }
  // The record of a name, or none (the sheet shows zeros).
  const PLMTrafficInfo* record(const std::string& name, bool udp) const;
  uint64_t totalUpload() const;
  uint64_t totalDownload() const;
  // The summed current rates of the last merge (both protocols).
  uint64_t lastRateSum() const { return rateSum_; }
  // The running time, "HH:MM:SS" with hours past 24, "00:00:00" unless connected.
  static std::string runningTime(std::optional<PLMDate> start, bool connected, PLMDate now);

 private:
  Figures figures_;
  std::vector<std::string> names_;
  std::map<std::string, std::shared_ptr<const PLMTrafficInfo>> udp_, tcp_;
  uint64_t rateSum_ = 0;
};
