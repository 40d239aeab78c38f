// Datagrams: the front doors of the Shadowsocks UDP relay packet (PLMShadowsocksCodec
// seals and opens it), the SOCKS-style sender of an answer, the 2022 replay window,
// and the frames that carry datagrams inside one TCP stream (UDP over TCP) for
// Shadowsocks, AnyTLS, Trojan and VLESS. Byte tables: src/outbound/README.md.
#include "crypto/PLMEncryptor.h"
#include "outbound/PLMDatagramFrame.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMShadowsocksCodec.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMLog.h"

// ---- the Shadowsocks UDP relay packet

bool PLMOutboundConnection::hasUDPRelay() const {
  const PLMOutboundProtocol* row = protocolRow();
  return row && row->datagrams == PLMOutboundProtocol::Datagrams::kRelayOrTCP;
}

std::optional<PLMData> PLMOutboundConnection::wrapUDPData(Bytes payload, const Text& toDomain, const Text& toIP,
                                                          uint16_t port) {
  if (!server_) return PLMData(payload.begin(), payload.end());
  if (!hasUDPRelay()) return std::nullopt;
  return shadowsocks()->wrapDatagram(payload, toDomain, toIP, port);
}

std::optional<PLMData> PLMOutboundConnection::unwrapUDPData(Bytes packet, std::string* fromIP, uint16_t* fromPort) {
  if (!server_) return PLMData(packet.begin(), packet.end());
  if (!hasUDPRelay()) return std::nullopt;
  return shadowsocks()->unwrapDatagram(packet, fromIP, fromPort);
}

bool PLMOutboundConnection::checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID) {
  return PLMDatagramFrame::checkAndUpdateSlidingWindow(window, packetID);
}

std::optional<PLMData> PLMOutboundConnection::deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort) {
  return PLMDatagramFrame::deconstructData(plain, fromIP, fromPort);
}

// ---- UDP-over-TCP frames, for the connection's target when no address is given

std::optional<PLMData> PLMOutboundConnection::shadowsocksUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                            uint16_t port) {
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (server_ && server_->UOTVersion() != 0) return PLMDatagramFrame::sagernet(payload, name, to);
  return PLMDatagramFrame::shadowsocksV0(payload, name, to);
}

std::optional<PLMData> PLMOutboundConnection::anytlsUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  return PLMDatagramFrame::sagernet(payload, address ? *address : targetAddress_, address ? port : targetPort_);
}

std::optional<PLMData> PLMOutboundConnection::trojanUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  return PLMDatagramFrame::trojan(payload, address ? *address : targetAddress_, address ? port : targetPort_);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vlessUDPOverTCPPackData(Bytes payload,
                                                                                            const Text& address,
                                                                                            uint16_t port,
                                                                                            bool initialPacket) {
  const bool vision = server_ && server_->vlessFlow() == kPLMVLESSFlowVision;
  return PLMDatagramFrame::vless(payload, address ? *address : targetAddress_, address ? port : targetPort_, vision,
                                 initialPacket, connectionInfo_);
}
