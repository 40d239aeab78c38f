#pragma once
// Shadowsocks: over TCP the request (salt or vector, 2022 identity and fixed headers,
// the sealed address header), payload chunks and the server's stream; without
// UDP over TCP each datagram is one UDP relay packet (stream, AEAD and 2022 ciphers,
// with the 2022 session, replay window and time check). Byte tables:
// src/outbound/README.md and src/crypto/README.md.
#include "outbound/PLMProtocolCodec.h"

class PLMShadowsocksCodec : public PLMProtocolCodec {
 public:
  using ReplayWindow = PLMOutboundConnection::ReplayWindow;

  static std::unique_ptr<PLMProtocolCodec> make(PLMOutboundConnection& connection);

  explicit PLMShadowsocksCodec(PLMOutboundConnection& connection);

  void bind(bool tcp) override;
  std::optional<PLMData> handshake() override;
  bool takesPayloadInHandshake() const override;
  std::optional<PLMData> handshakeWith(Bytes payload) override;
  std::optional<Pieces> encrypt(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort) override;
  std::optional<Pieces> decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) override;

  // ---- UDP relay packets ----
  // One packet for the datagram, to the given destination (the IP text when both are
  // given) or to the connection's target; nullopt on failure (logged).
  std::optional<PLMData> wrapDatagram(Bytes payload, const Text& toDomain, const Text& toIP, uint16_t port);
  // The datagram inside a packet, the sender to `fromIP` and `fromPort`; an empty
  // datagram for a replayed 2022 packet; nullopt on failure (logged).
  std::optional<PLMData> unwrapDatagram(Bytes packet, std::string* fromIP, uint16_t* fromPort);

  // ---- state ----
  // The server's salt or vector has been read.
  bool isProtocolMarkReceived() const { return protocolMarkReceived_; }
  const std::optional<PLMData>& remoteSalt() const { return remoteSalt_; }
  // 2022: the length of the first chunk the server's head announced, until it is read.
  uint16_t expectedFirstChunkLength() const { return expectedFirstChunkLength_; }
  const std::optional<PLMData>& localSessionID() const { return localSessionID_; }
  uint64_t localPacketID() const { return localPacketID_; }
  const std::optional<PLMData>& remoteSessionID() const { return remoteSessionID_; }
  const std::optional<ReplayWindow>& slidingWindow() const { return slidingWindow_; }

 private:
  // Logs that the request head could not be built; nullopt.
  std::optional<PLMData> headFailed() const;
  std::optional<PLMData> identityHeaders();
  std::optional<PLMData> decryptStream(PLMData& buffer, bool& wait);
  std::optional<PLMData> decrypt2022Stream(PLMData& buffer, bool& wait);
  // The server's chunks (or keystream) after its salt or vector, into `plain` from
  // `start` on (a longer `plain`, a kept buffer, is written over); an unfinished chunk
  // waits in the connection's decryptionTrailingData. False: failed, logged.
  bool decryptChunks(Bytes data, PLMData& plain, size_t start);
  // UDP relay packets by cipher family; nullopt logged by the caller.
  std::optional<PLMData> sealPacket(Bytes plain);
  std::optional<PLMData> openPacket(Bytes packet);
  std::optional<PLMData> open2022Packet(Bytes packet);

  bool protocolMarkReceived_ = false;
  std::optional<PLMData> remoteSalt_;
  uint16_t expectedFirstChunkLength_ = 0;
  std::optional<PLMData> localSessionID_, remoteSessionID_;
  uint64_t localPacketID_ = 0;
  std::optional<ReplayWindow> slidingWindow_;
};
