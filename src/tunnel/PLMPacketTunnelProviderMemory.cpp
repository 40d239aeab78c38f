// Memory figures, sleep and wake.
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMTunnelScriptHooks.h"

int32_t PLMPacketTunnelProvider::memoryLimit() {
  if (PLMSystemInfo::isRunningOnMac()) return 0;
  return int32_t(PLMSystemInfo::memoryBytesLimitation() / 1048576);
}

void PLMPacketTunnelProvider::detectMemoryUsage() {
  const uint64_t footprint = PLMSystemInfo::memoryUsedBytes();
  if (footprint == 0) return;
  PLMLogConsole("[PLMPacketTunnelProvider] Memory footprint (loaded) {:.2f} MB.", double(footprint) / 1048576.0);
}

void PLMPacketTunnelProvider::sleepWithCompletionHandler(std::function<void()> completion) {
  PLMLogDebug("[PLMPacketTunnelProvider] Device is about to go sleep.");
  auto sleep = [completion = std::move(completion)] {
    PLMLogDebug("[PLMPacketTunnelProvider] Sleep.");
    if (completion) completion();
  };
  // The task manager schedules its reminder at the next fire date first.
  if (const auto& beforeSleep = PLMTunnelScriptHooks::hooks().beforeSleep) return beforeSleep(std::move(sleep));
  sleep();
}

void PLMPacketTunnelProvider::wake() {
  PLMLogDebug("[PLMPacketTunnelProvider] Device wakes up.");
  if (tcpStack_) tcpStack_->resetLwipTimeout();
}
