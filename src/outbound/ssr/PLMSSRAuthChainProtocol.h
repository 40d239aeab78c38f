#pragma once
// auth_chain_a and auth_chain_b: every packet's MD5 HMAC keys the next packet's
// length mask, padding length and data position, and the data travels under RC4
// keyed from the first exchange. auth_chain_b steers packet sizes towards two size
// lists derived from the Shadowsocks key. Also frames UDP relay datagrams. Byte
// tables: src/outbound/ssr/README.md.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "outbound/ssr/PLMSSRPluginInstance.h"
#include "outbound/ssr/PLMSSRRC4.h"
#include "outbound/ssr/PLMSSRUser.h"
#include "outbound/ssr/PLMShift128Plus.h"

class PLMSSRAuthChainProtocol : public PLMSSRPluginInstance {
 public:
  // false: auth_chain_a; true: auth_chain_b.
  explicit PLMSSRAuthChainProtocol(bool variantB) : variantB_(variantB) {}

  void setServerInfo(const PLMSSRServerInfo& info) override;
  int clientPreEncrypt(PLMData& buffer) override;
  int clientPostDecrypt(PLMData& buffer) override;
  int clientUDPPreEncrypt(PLMData& buffer) override;
  int clientUDPPostDecrypt(PLMData& buffer) override;

  // The reply bytes held at most; more fail the connection.
  static constexpr size_t kReceiveBufferLimit = 8192;

  const std::vector<int32_t>& sizeList1() const { return sizeList1_; }
  const std::vector<int32_t>& sizeList2() const { return sizeList2_; }

 private:
  using Hash = std::array<uint8_t, 16>;

  std::string_view salt() const { return variantB_ ? "auth_chain_b" : "auth_chain_a"; }
  // Padding length for a packet of `length` data bytes; the generator is left where
  // the data position is drawn from.
  size_t randomLength(size_t length, const Hash& hash, PLMShift128Plus& state) const;
  static PLMData passwordBytes(std::span<const uint8_t> password);
  bool ensureUserKey();
  bool packAuthData(std::span<const uint8_t> data, PLMData& out);
  bool packData(std::span<const uint8_t> data, PLMData& out);
  // A datagram's hash of its authentication bytes and the padding length it draws.
  bool datagramHash(std::span<const uint8_t> authData, Hash& hash, size_t& padding) const;
  // The fresh RC4 stream of one UDP datagram.
  bool datagramCipher(const Hash& hash, PLMSSRRC4& rc4) const;

  bool variantB_;
  bool headerSent_ = false;
  PLMSSRUser user_;
  uint32_t receiveIdentifier_ = 1;
  uint32_t packIdentifier_ = 1;
  Hash lastClientHash_{};
  Hash lastServerHash_{};
  PLMShift128Plus clientState_;
  PLMShift128Plus serverState_;
  PLMSSRRC4 encryptor_;
  PLMSSRRC4 decryptor_;
  std::vector<int32_t> sizeList1_;
  std::vector<int32_t> sizeList2_;
  PLMData receiveBuffer_;
};
