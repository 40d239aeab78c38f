#pragma once
// VMess: the sealed request head (AEAD or legacy form), the body chunks of each
// direction and the server's answer head. Byte tables: src/outbound/README.md; the
// cipher work is PLMEncryptor's. The head's vectors and keys are the connection's
// (local and remote vector and subkey); the AEAD body's nonces and keys are drawn
// from them here.
#include "outbound/PLMProtocolCodec.h"

class PLMVMessCodec : public PLMProtocolCodec {
 public:
  static std::unique_ptr<PLMProtocolCodec> make(PLMOutboundConnection& connection);

  explicit PLMVMessCodec(PLMOutboundConnection& connection);

  void bind(bool tcp) override;
  std::optional<PLMData> handshake() override;
  // The destination is in the request head.
  std::optional<Pieces> encrypt(Bytes data, const Text& toDomain, const Text& toIP, uint16_t toPort) override;
  std::optional<Pieces> decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) override;

  // The sealed VMess request head (legacy form with its authentication prefix when
  // the head is not AEAD); nullopt for a body method VMess does not have, a UUID
  // that is not UUID text or an address longer than 255 bytes.
  std::optional<PLMData> constructHeaderWithTargetAddress(const std::string& address, uint16_t port, bool isDomain,
                                                          const std::string& UUID, Bytes encryptKey, Bytes localIV,
                                                          Bytes subKey, uint8_t responseV,
                                                          PLMCipherMethod method) const;

  bool isAead() const { return aead_; }
  const PLMData& bodyLocalInitVector() const { return bodyLocalInitVector_; }
  const PLMData& bodyRemoteInitVector() const { return bodyRemoteInitVector_; }
  const PLMData& bodyLocalSubKey() const { return bodyLocalSubKey_; }
  const PLMData& bodyRemoteSubKey() const { return bodyRemoteSubKey_; }

 private:
  // The length of the answer head at the start of `buffer` (0: wait), nullopt when
  // refused (logged).
  std::optional<size_t> measureAnswerHead(const PLMData& buffer, const PLMData& remoteKey);

  bool aead_ = false;
  PLMData bodyLocalInitVector_, bodyRemoteInitVector_, bodyLocalSubKey_, bodyRemoteSubKey_;
};
