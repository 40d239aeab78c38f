#include "outbound/ssr/PLMSSRAuthAES128Protocol.h"

#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

using U = PLMSSRUtilities;

PLMData PLMSSRAuthAES128Protocol::mac(std::span<const uint8_t> key, std::span<const uint8_t> data) const {
  return sha1_ ? U::hmacSHA1(key, data) : U::hmacMD5(key, data);
}

bool PLMSSRAuthAES128Protocol::ensureUserKey() {
  return user_.choose(serverInfo_.param, serverInfo_.key, sha1_ ? &U::sha1 : &U::md5);
}

bool PLMSSRAuthAES128Protocol::packData(std::span<const uint8_t> data, PLMData& out) {
  const size_t n = data.size();
  size_t r = 0;
  if (n <= 1300 && lastDataLength_ <= 1300) {
    const uint64_t draw = U::xorshift128plus();
    r = n > 1100 ? draw & 0x7F : n > 900 ? draw & 0xFF : n > 400 ? draw & 0x1FF : draw & 0x3FF;
  }
  lastDataLength_ = n;
  const size_t start = out.size();
  const size_t total = n + r + 9;
  out.resize(start + 4 + r + 1);
  uint8_t* packet = out.data() + start;
  plm::writeLE16(packet, uint16_t(total));
  const PLMData key = user_.numberedKey(packIdentifier_);
  const PLMData lengthMAC = mac(key, std::span<const uint8_t>(packet, 2));
  if (lengthMAC.size() < 2) return false;
  packet[2] = lengthMAC[0];
  packet[3] = lengthMAC[1];
  std::span<uint8_t> area(packet + 4, r + 1);
  if (!U::randBytes(area)) return false;
  if (r < 127) {
    area[0] = uint8_t(r + 1);
  } else {
    area[0] = 0xFF;
    plm::writeLE16(&area[1], uint16_t(r + 1));
  }
  U::append(out, data);
  const PLMData packetMAC = mac(key, std::span<const uint8_t>(out).subspan(start));
  if (packetMAC.size() < 4) return false;
  out.insert(out.end(), packetMAC.begin(), packetMAC.begin() + 4);
  packIdentifier_++;
  return true;
}

bool PLMSSRAuthAES128Protocol::packAuthData(std::span<const uint8_t> data, PLMData& out) {
  PLMData clientIdentifier;
  uint32_t connectionIdentifier = 0;
  if (!PLMSSRSharedRecord::nextConnectionOf(serverInfo_.shared.get(), 4, clientIdentifier, connectionIdentifier)) {
    return false;
  }
  if (!ensureUserKey()) return false;
  const size_t n = data.size();
  const size_t r = n > 400 ? (U::xorshift128plus() & 0x1FF) : (U::xorshift128plus() & 0x3FF);
  const size_t total = n + r + 35;

  PLMData outerKey = serverInfo_.iv;
  U::append(outerKey, serverInfo_.key);
  const size_t start = out.size();
  out.resize(start + 31 + r);
  uint8_t* packet = out.data() + start;
  if (!U::randBytes(std::span<uint8_t>(packet, 1))) return false;
  const PLMData checkMAC = mac(outerKey, std::span<const uint8_t>(packet, 1));
  if (checkMAC.size() < 6) return false;
  std::copy(checkMAC.begin(), checkMAC.begin() + 6, packet + 1);
  std::copy(user_.identifier(), user_.identifier() + 4, packet + 7);

  uint8_t block[16];
  plm::writeLE32(block, U::unixTime());
  std::copy(clientIdentifier.begin(), clientIdentifier.begin() + 4, block + 4);
  plm::writeLE32(block + 8, connectionIdentifier);
  plm::writeLE16(block + 12, uint16_t(total));
  plm::writeLE16(block + 14, uint16_t(r));
  const std::string keyText = U::base64(user_.key()) + std::string(salt());
  const PLMData blockKey = U::bytesToKeyWithSize(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keyText.data()), keyText.size()), 16);
  auto sealed = U::aes128CBC(block, blockKey);
  if (!sealed || sealed->size() != 16) return false;
  std::copy(sealed->begin(), sealed->end(), packet + 11);
  const PLMData blockMAC = mac(outerKey, std::span<const uint8_t>(packet + 7, 20));
  if (blockMAC.size() < 4) return false;
  std::copy(blockMAC.begin(), blockMAC.begin() + 4, packet + 27);
  if (!U::randBytes(std::span<uint8_t>(packet + 31, r))) return false;
  U::append(out, data);
  const PLMData packetMAC = mac(user_.key(), std::span<const uint8_t>(out).subspan(start));
  if (packetMAC.size() < 4) return false;
  out.insert(out.end(), packetMAC.begin(), packetMAC.begin() + 4);
  return true;
}

int PLMSSRAuthAES128Protocol::clientPreEncrypt(PLMData& buffer) {
  std::span<const uint8_t> input(buffer);
  PLMData out;
  out.reserve(input.size() + input.size() / 4 + 1100);
  if (!headerSent_ && !input.empty()) {
    const size_t head = std::min(input.size(), kPLMSSRAuthDataLimit);
    if (!packAuthData(input.first(head), out)) return -1;
    headerSent_ = true;
    input = input.subspan(head);
  }
  while (input.size() > kPLMSSRPackUnitSize) {
    if (!packData(input.first(kPLMSSRPackUnitSize), out)) return -1;
    input = input.subspan(kPLMSSRPackUnitSize);
  }
  if (!input.empty() && !packData(input, out)) return -1;
  buffer = std::move(out);
  return int(buffer.size());
}

int PLMSSRAuthAES128Protocol::clientPostDecrypt(PLMData& buffer) {
  if (receiveBuffer_.size() + buffer.size() > kReceiveBufferSize) {
    receiveBuffer_.clear();
    return -1;
  }
  if (!ensureUserKey()) {
    receiveBuffer_.clear();
    return -1;
  }
  receiveBuffer_.insert(receiveBuffer_.end(), buffer.begin(), buffer.end());
  PLMData out;
  auto fail = [&] {
    receiveBuffer_.clear();
    return -1;
  };
  while (receiveBuffer_.size() > 4) {
    const uint8_t* p = receiveBuffer_.data();
    const PLMData key = user_.numberedKey(receiveIdentifier_);
    const PLMData lengthMAC = mac(key, std::span<const uint8_t>(p, 2));
    if (lengthMAC.size() < 2 || lengthMAC[0] != p[2] || lengthMAC[1] != p[3]) return fail();
    const size_t length = plm::readLE16(p);
    if (length < 8 || length >= 8192) return fail();
    if (receiveBuffer_.size() < length) break;
    const PLMData packetMAC = mac(key, std::span<const uint8_t>(p, length - 4));
    if (packetMAC.size() < 4 || !std::equal(packetMAC.begin(), packetMAC.begin() + 4, p + length - 4)) return fail();
    receiveIdentifier_++;
    size_t m = p[4];
    if (m == 0xFF) m = plm::readLE16(p + 5);
    if (m + 8 > length) return fail();
    out.insert(out.end(), p + 4 + m, p + length - 4);
    receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + long(length));
  }
  buffer = std::move(out);
  return int(buffer.size());
}

int PLMSSRAuthAES128Protocol::clientUDPPreEncrypt(PLMData& buffer) {
  if (!ensureUserKey()) return -1;
  buffer.insert(buffer.end(), user_.identifier(), user_.identifier() + 4);
  const PLMData tag = mac(user_.key(), buffer);
  if (tag.size() < 4) return -1;
  buffer.insert(buffer.end(), tag.begin(), tag.begin() + 4);
  return int(buffer.size());
}

int PLMSSRAuthAES128Protocol::clientUDPPostDecrypt(PLMData& buffer) {
  if (buffer.size() < 5) return -1;
  const size_t body = buffer.size() - 4;
  const PLMData tag = mac(serverInfo_.key, std::span<const uint8_t>(buffer).first(body));
  if (tag.size() < 4 || !std::equal(tag.begin(), tag.begin() + 4, buffer.begin() + long(body))) return -1;
  buffer.resize(body);
  return int(buffer.size());
}
