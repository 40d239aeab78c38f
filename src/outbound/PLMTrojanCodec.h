#pragma once
// Trojan and AnyTLS: both run inside TLS and name the destination with a SOCKS-style
// address at the start of the stream; neither has an answer head. The AnyTLS
// framing, authentication and padding belong to its session (PLMAnyTLSSession),
// made at binding and driven by the outbound socket.
#include "outbound/PLMProtocolCodec.h"

class PLMTrojanCodec : public PLMProtocolCodec {
 public:
  static std::unique_ptr<PLMProtocolCodec> makeTrojan(PLMOutboundConnection& connection);
  static std::unique_ptr<PLMProtocolCodec> makeAnyTLS(PLMOutboundConnection& connection);

  PLMTrojanCodec(PLMOutboundConnection& connection, bool anytls);

  void bind(bool tcp) override;
  std::optional<PLMData> handshake() override;
  std::optional<Pieces> encrypt(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort) override;
  std::optional<Pieces> decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) override;

 private:
  const bool anytls_;
};
