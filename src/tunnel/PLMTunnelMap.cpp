#include "tunnel/PLMTunnelMap.h"

#include <fmt/format.h>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"

PLMTunnelMap::PLMTunnelMap(std::string mapInfo, PLMFlowId id, std::string sourceIP, uint16_t sourcePort,
                           std::string destinationIP, uint16_t destinationPort, uint64_t mapType)
    : PLMFlow(id),
      recentActiveDateInterval(currentTimestamp()),
      mapType_(mapType),
      sourceIP_(std::move(sourceIP)),
      sourcePort_(sourcePort),
      destinationIP_(std::move(destinationIP)),
      destinationPort_(destinationPort),
      mapInfo_(std::move(mapInfo)),
      remoteInfo_(PLMSystemInfo::UUIDString()),
      forwardingPackets_(sourceIP_ != kPLMTunnelInterfaceAddress) {
  if (mapType_ == PLMTunnelMapTypeTCP)
    PLMLogVerbose("[PLMTunnelMap] {} Init <{}:{} - {}:{}>.", id, sourceIP_, sourcePort_, destinationIP_,
                  destinationPort_);
  else if (mapType_ == PLMTunnelMapTypeUDP)
    PLMLogVerbose("[PLMTunnelMap] {} Init <{}:{} * {}:{}>.", id, sourceIP_, sourcePort_, destinationIP_,
                  destinationPort_);
}

PLMTunnelMap::~PLMTunnelMap() {
  if (waitForPayloadTimer) waitForPayloadTimer->cancel();
  if (mapType_ == PLMTunnelMapTypeTCP)
    PLMLogVerbose("[PLMTunnelMap] {} Dealloc <{}:{} - {}:{}>.", id(), sourceIP_, sourcePort_, destinationIP_,
                  destinationPort_);
  else if (mapType_ == PLMTunnelMapTypeUDP)
    PLMLogVerbose("[PLMTunnelMap] {} Dealloc <{}:{} * {}:{}>.", id(), sourceIP_, sourcePort_, destinationIP_,
                  destinationPort_);
}

double PLMTunnelMap::currentTimestamp() {
  return PLMDate::now().secondsSinceReferenceDate;
}

std::string PLMTunnelMap::TCPMapInfoFromSourceIP(const std::string& sourceIP, uint16_t sourcePort,
                                                 const std::string& destinationIP, uint16_t destinationPort) {
  return fmt::format("{}:{} - {}:{}", sourceIP, sourcePort, destinationIP, destinationPort);
}

std::string PLMTunnelMap::UDPMapInfoFromSourceIP(const std::string& sourceIP, uint16_t sourcePort, const std::string&,
                                                 uint16_t) {
  return fmt::format("{}:{} *", sourceIP, sourcePort);
}

std::string PLMTunnelMap::TCPDestinationInfoFromDestinationIP(const std::string& destinationIP,
                                                              uint16_t destinationPort) {
  return fmt::format("- {}:{}", destinationIP, destinationPort);
}

std::string PLMTunnelMap::UDPDestinationInfoFromDestinationIP(const std::string& destinationIP,
                                                              uint16_t destinationPort) {
  return fmt::format("* {}:{}", destinationIP, destinationPort);
}
