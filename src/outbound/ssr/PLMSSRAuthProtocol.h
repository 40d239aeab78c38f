#pragma once
// The checksum-sealed ShadowsocksR protocols: verify_simple, auth_simple, auth_sha1,
// auth_sha1_v2 and auth_sha1_v4. Each frames the plaintext into packets of at most
// 2000 data bytes with random padding and a CRC-32 or Adler-32 seal; all but
// verify_simple open the connection with an authentication packet that names the
// client and the connection. Byte tables: src/outbound/ssr/README.md.
#include <cstdint>
#include <span>

#include "outbound/ssr/PLMSSRPluginInstance.h"

class PLMSSRAuthProtocol : public PLMSSRPluginInstance {
 public:
  enum class Variant { VerifySimple, AuthSimple, AuthSHA1, AuthSHA1V2, AuthSHA1V4 };

  explicit PLMSSRAuthProtocol(Variant variant) : variant_(variant) {}

  int clientPreEncrypt(PLMData& buffer) override;
  int clientPostDecrypt(PLMData& buffer) override;

  // The receive buffer's limit; bytes beyond it fail the connection.
  static constexpr size_t kReceiveBufferSize = 16384;

 private:
  bool packAuthData(std::span<const uint8_t> data, PLMData& out);
  bool packData(std::span<const uint8_t> data, PLMData& out);
  // Appends the padding area of auth_sha1_v2/v4 for `dataLength` data bytes.
  bool appendPaddingArea(size_t dataLength, PLMData& out);
  // Appends a one-byte padding length P and P - 1 filler bytes.
  bool appendShortPadding(uint8_t mask, PLMData& out);
  // The data of one complete packet of `length` bytes at the buffer's start;
  // nullopt when the packet is malformed.
  std::optional<std::span<const uint8_t>> packetData(size_t length) const;

  Variant variant_;
  bool headerSent_ = false;
  PLMData receiveBuffer_;
};
