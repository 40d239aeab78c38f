#pragma once
// auth_aes128_md5 and auth_aes128_sha1: every packet carries truncated HMACs keyed
// with the user key and the packet's number; the authentication packet carries an
// AES-sealed block naming the client, the connection, the time and its own size.
// The user key and identifier come from a "uid:password" parameter, else the
// Shadowsocks key and a random identifier. Also frames UDP relay datagrams. Byte
// tables: src/outbound/ssr/README.md.
#include <cstdint>
#include <span>
#include <string_view>

#include "outbound/ssr/PLMSSRPluginInstance.h"
#include "outbound/ssr/PLMSSRUser.h"

class PLMSSRAuthAES128Protocol : public PLMSSRPluginInstance {
 public:
  // true: HMAC-SHA1 and "auth_aes128_sha1"; false: HMAC-MD5 and "auth_aes128_md5".
  explicit PLMSSRAuthAES128Protocol(bool sha1) : sha1_(sha1) {}

  int clientPreEncrypt(PLMData& buffer) override;
  int clientPostDecrypt(PLMData& buffer) override;
  int clientUDPPreEncrypt(PLMData& buffer) override;
  int clientUDPPostDecrypt(PLMData& buffer) override;

  static constexpr size_t kReceiveBufferSize = 16384;

  const PLMData& userKey() const { return user_.key(); }
  const uint8_t* userIdentifier() const { return user_.identifier(); }

 private:
  std::string_view salt() const { return sha1_ ? "auth_aes128_sha1" : "auth_aes128_md5"; }
  PLMData mac(std::span<const uint8_t> key, std::span<const uint8_t> data) const;
  // Chooses the user key and identifier once; false when the random source fails.
  bool ensureUserKey();
  bool packAuthData(std::span<const uint8_t> data, PLMData& out);
  bool packData(std::span<const uint8_t> data, PLMData& out);

  bool sha1_;
  bool headerSent_ = false;
  PLMSSRUser user_;
  uint32_t receiveIdentifier_ = 1;
  uint32_t packIdentifier_ = 1;
  size_t lastDataLength_ = 0;
  PLMData receiveBuffer_;
};
