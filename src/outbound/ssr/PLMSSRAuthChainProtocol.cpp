#include "outbound/ssr/PLMSSRAuthChainProtocol.h"

#include <algorithm>

#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

using U = PLMSSRUtilities;

namespace {

// The modulus of the data position draw (a prime above 2^33).
constexpr uint64_t kPositionModulus = 8589934609ull;

std::span<const uint8_t> textBytes(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The padding band of auth_chain_a, also auth_chain_b's last resort.
size_t bandLength(size_t length, PLMShift128Plus& state) {
  if (length > 1300) return size_t(state.next() % 31);
  if (length > 900) return size_t(state.next() % 127);
  if (length > 400) return size_t(state.next() % 521);
  return size_t(state.next() % 1021);
}

std::vector<int32_t> drawSizeList(size_t count, PLMShift128Plus& state) {
  std::vector<int32_t> list(count);
  for (auto& entry : list) {
    uint64_t v = state.next() % 2340;
    if (v >= 2040) v -= 2040;
    if (v >= 1440) v -= 1440;
    entry = int32_t(v);
  }
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

void PLMSSRAuthChainProtocol::setServerInfo(const PLMSSRServerInfo& info) {
  PLMSSRPluginInstance::setServerInfo(info);
  if (!variantB_) return;
  // Both ends derive the same size lists from the Shadowsocks key.
  uint8_t seed[16] = {};
  std::copy_n(info.key.begin(), std::min<size_t>(16, info.key.size()), seed);
  serverState_.initFromBin(std::span<const uint8_t, 16>(seed, 16));
  sizeList1_ = drawSizeList(size_t((serverState_.next() & 7) + 4), serverState_);
  sizeList2_ = drawSizeList(size_t((serverState_.next() & 0xF) + 8), serverState_);
}

size_t PLMSSRAuthChainProtocol::randomLength(size_t length, const Hash& hash, PLMShift128Plus& state) const {
  if (length > 1440) return 0;
  state.initFromBinDatalen(hash, uint16_t(length));
  if (!variantB_) return bandLength(length, state);
  const int32_t target = int32_t(length) + int32_t(serverInfo_.overhead);
  auto firstAtLeast = [target](const std::vector<int32_t>& list) {
    return size_t(std::lower_bound(list.begin(), list.end(), target) - list.begin());
  };
  const size_t count1 = sizeList1_.size();
  const size_t count2 = sizeList2_.size();
  if (count1 == 0 || count2 == 0) return bandLength(length, state);
  const size_t f1 = firstAtLeast(sizeList1_) + size_t(state.next() % count1);
  if (f1 < count1) return size_t(sizeList1_[f1] - target);
  const size_t p2 = firstAtLeast(sizeList2_);
  const size_t f2 = p2 + size_t(state.next() % count2);
  if (f2 < count2) return size_t(sizeList2_[f2] - target);
  if (f2 < p2 + count2 - 1) return 0;
  return bandLength(length, state);
}

PLMData PLMSSRAuthChainProtocol::passwordBytes(std::span<const uint8_t> password) {
  return PLMData(password.begin(), password.end());
}

bool PLMSSRAuthChainProtocol::ensureUserKey() {
  return user_.choose(serverInfo_.param, serverInfo_.key, &passwordBytes);
}

bool PLMSSRAuthChainProtocol::packData(std::span<const uint8_t> data, PLMData& out) {
  const size_t length = data.size();
  const size_t r = randomLength(length, lastClientHash_, clientState_);
  const size_t start = out.size();
  out.resize(start + 2 + r + length);
  uint8_t* packet = out.data() + start;
  packet[0] = uint8_t(length) ^ lastClientHash_[14];
  packet[1] = uint8_t(length >> 8) ^ lastClientHash_[15];
  PLMData padding(r);
  if (!U::randBytes(padding)) return false;
  const size_t position = (length == 0 || r == 0) ? 0 : size_t((clientState_.next() % kPositionModulus) % r);
  std::copy_n(padding.begin(), position, packet + 2);
  if (!encryptor_.update(data, packet + 2 + position)) return false;
  std::copy(padding.begin() + long(position), padding.end(), packet + 2 + position + length);
  const PLMData mac = U::hmacMD5(user_.numberedKey(packIdentifier_), std::span<const uint8_t>(packet, 2 + r + length));
  if (mac.size() != 16) return false;
  std::copy(mac.begin(), mac.end(), lastClientHash_.begin());
  out.insert(out.end(), mac.begin(), mac.begin() + 2);
  packIdentifier_++;
  return true;
}

bool PLMSSRAuthChainProtocol::packAuthData(std::span<const uint8_t> data, PLMData& out) {
  PLMData clientIdentifier;
  uint32_t connectionIdentifier = 0;
  if (!PLMSSRSharedRecord::nextConnectionOf(serverInfo_.shared.get(), 4, clientIdentifier, connectionIdentifier)) {
    return false;
  }
  if (!ensureUserKey()) return false;
  const size_t start = out.size();
  out.resize(start + 36);
  uint8_t* packet = out.data() + start;
  if (!U::randBytes(std::span<uint8_t>(packet, 4))) return false;
  PLMData outerKey = serverInfo_.iv;
  U::append(outerKey, serverInfo_.key);
  const PLMData clientHash = U::hmacMD5(outerKey, std::span<const uint8_t>(packet, 4));
  if (clientHash.size() != 16) return false;
  std::copy(clientHash.begin(), clientHash.end(), lastClientHash_.begin());
  std::copy_n(clientHash.begin(), 8, packet + 4);
  for (int i = 0; i < 4; i++) packet[12 + i] = user_.identifier()[i] ^ clientHash[8 + i];

  uint8_t block[16] = {};
  plm::writeLE32(block, U::unixTime());
  std::copy_n(clientIdentifier.begin(), 4, block + 4);
  plm::writeLE32(block + 8, connectionIdentifier);
  plm::writeLE16(block + 12, serverInfo_.overhead);
  const std::string userKeyText = U::base64(user_.key());
  const PLMData blockKey = U::bytesToKeyWithSize(textBytes(userKeyText + std::string(salt())), 16);
  auto sealed = U::aes128CBC(block, blockKey);
  if (!sealed || sealed->size() != 16) return false;
  std::copy(sealed->begin(), sealed->end(), packet + 16);
  const PLMData serverHash = U::hmacMD5(user_.key(), std::span<const uint8_t>(packet + 12, 20));
  if (serverHash.size() != 16) return false;
  std::copy(serverHash.begin(), serverHash.end(), lastServerHash_.begin());
  std::copy_n(serverHash.begin(), 4, packet + 32);

  const PLMData rc4Key = U::md5(textBytes(userKeyText + U::base64(lastClientHash_)));
  if (!encryptor_.setKey(rc4Key) || !decryptor_.setKey(rc4Key)) return false;
  return packData(data, out);
}

int PLMSSRAuthChainProtocol::clientPreEncrypt(PLMData& buffer) {
  std::span<const uint8_t> input(buffer);
  PLMData out;
  out.reserve(input.size() + input.size() / 2 + 1100);
  if (!headerSent_ && !input.empty()) {
    const size_t head = std::min(input.size(), kPLMSSRAuthDataLimit);
    if (!packAuthData(input.first(head), out)) return -1;
    headerSent_ = true;
    input = input.subspan(head);
  }
  if (serverInfo_.tcpMss <= serverInfo_.overhead) return -1;
  const size_t unit = size_t(serverInfo_.tcpMss - serverInfo_.overhead);
  while (input.size() > unit) {
    if (!packData(input.first(unit), out)) return -1;
    input = input.subspan(unit);
  }
  if (!input.empty() && !packData(input, out)) return -1;
  buffer = std::move(out);
  return int(buffer.size());
}

int PLMSSRAuthChainProtocol::clientPostDecrypt(PLMData& buffer) {
  auto fail = [&] {
    receiveBuffer_.clear();
    return -1;
  };
  if (receiveBuffer_.size() + buffer.size() > kReceiveBufferLimit) return fail();
  // The reply is chained to our authentication packet; nothing can be read before it.
  if (!headerSent_ || !decryptor_.isReady()) return fail();
  receiveBuffer_.insert(receiveBuffer_.end(), buffer.begin(), buffer.end());
  PLMData out;
  while (receiveBuffer_.size() > 4) {
    uint8_t* p = receiveBuffer_.data();
    const size_t length = size_t(p[0] ^ lastServerHash_[14]) | (size_t(p[1] ^ lastServerHash_[15]) << 8);
    const size_t r = randomLength(length, lastServerHash_, serverState_);
    if (length + r >= 4096) return fail();
    if (receiveBuffer_.size() < length + r + 4) break;
    const PLMData mac = U::hmacMD5(user_.numberedKey(receiveIdentifier_), std::span<const uint8_t>(p, length + r + 2));
    if (mac.size() != 16 || mac[0] != p[length + r + 2] || mac[1] != p[length + r + 3]) return fail();
    const size_t offset = (length == 0 || r == 0) ? 2 : size_t((serverState_.next() % kPositionModulus) % r) + 2;
    uint8_t* data = p + offset;
    if (!decryptor_.update(std::span<const uint8_t>(data, length), data)) return fail();
    size_t skip = 0;
    if (receiveIdentifier_ == 1) {
      // The server's first packet opens with the segment size it wants.
      if (length < 2) return fail();
      const uint16_t mss = plm::readLE16(data);
      if (mss <= serverInfo_.overhead) return fail();
      serverInfo_.tcpMss = mss;
      skip = 2;
    }
    out.insert(out.end(), data + skip, data + length);
    std::copy(mac.begin(), mac.end(), lastServerHash_.begin());
    receiveIdentifier_++;
    receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + long(length + r + 4));
  }
  buffer = std::move(out);
  return int(buffer.size());
}

bool PLMSSRAuthChainProtocol::datagramHash(std::span<const uint8_t> authData, Hash& hash, size_t& padding) const {
  const PLMData mac = U::hmacMD5(serverInfo_.key, authData);
  if (mac.size() != hash.size()) return false;
  std::copy(mac.begin(), mac.end(), hash.begin());
  PLMShift128Plus state;
  state.initFromBin(hash);
  padding = size_t(state.next() % 127);
  return true;
}

bool PLMSSRAuthChainProtocol::datagramCipher(const Hash& hash, PLMSSRRC4& rc4) const {
  const std::string keyText = U::base64(user_.key()) + U::base64(hash);
  return rc4.setKey(U::md5(textBytes(keyText)));
}

int PLMSSRAuthChainProtocol::clientUDPPreEncrypt(PLMData& buffer) {
  if (!ensureUserKey()) return -1;
  uint8_t authData[3];
  if (!U::randBytes(authData)) return -1;
  Hash hash;
  size_t r = 0;
  if (!datagramHash(authData, hash, r)) return -1;
  PLMSSRRC4 rc4;
  if (!datagramCipher(hash, rc4) || !rc4.update(buffer, buffer.data())) return -1;
  const size_t at = buffer.size();
  buffer.resize(at + r);
  if (!U::randBytes(std::span<uint8_t>(buffer).subspan(at))) return -1;
  buffer.insert(buffer.end(), authData, authData + 3);
  for (int i = 0; i < 4; i++) buffer.push_back(user_.identifier()[i] ^ hash[size_t(i)]);
  const PLMData check = U::hmacMD5(user_.key(), buffer);
  if (check.empty()) return -1;
  buffer.push_back(check[0]);
  return int(buffer.size());
}

int PLMSSRAuthChainProtocol::clientUDPPostDecrypt(PLMData& buffer) {
  if (buffer.size() < 9 || !ensureUserKey()) return -1;
  const size_t size = buffer.size();
  const PLMData check = U::hmacMD5(user_.key(), std::span<const uint8_t>(buffer).first(size - 1));
  if (check.empty() || check[0] != buffer[size - 1]) return -1;
  Hash hash;
  size_t r = 0;
  if (!datagramHash(std::span<const uint8_t>(buffer).subspan(size - 8, 7), hash, r) || size < r + 9) return -1;
  buffer.resize(size - r - 8);
  PLMSSRRC4 rc4;
  if (!datagramCipher(hash, rc4) || !rc4.update(buffer, buffer.data())) return -1;
  return int(buffer.size());
}
