#pragma once
// VLESS: a clear request head inside the connection's TLS, an answer head of a version
// byte and add-ons, and with the vision flow the padded frames of both directions.
// The vision states stay on the connection: its socket reads them to know when its
// own TLS is bypassed. Byte tables: src/outbound/README.md; frames: PLMEncryptor.
#include "outbound/PLMProtocolCodec.h"

class PLMVLESSCodec : public PLMProtocolCodec {
 public:
  static std::unique_ptr<PLMProtocolCodec> make(PLMOutboundConnection& connection);

  explicit PLMVLESSCodec(PLMOutboundConnection& connection);

  void bind(bool tcp) override;
  std::optional<PLMData> handshake() override;
  std::optional<Pieces> encrypt(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort) override;
  std::optional<Pieces> decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) override;

  // The VLESS request head; nullopt for a UUID that is not UUID text or an address
  // longer than 255 bytes.
  std::optional<PLMData> constructHeaderWithTargetAddress(const std::string& address, uint16_t port, bool isDomain,
                                                          const std::string& UUID) const;

  // Vision: padded blocks left to write, and whether the inner stream is TLS (the
  // first payload decides).
  uint32_t numberOfPaddings() const { return numberOfPaddings_; }
  bool contentIsTLS() const { return contentIsTLS_; }

 private:
  // The server's first handshake inside the tunnel decides how our writes end.
  void readServerHandshake(const PLMData& plain);

  uint32_t numberOfPaddings_ = 0;
  bool contentIsTLS_ = false;
};
