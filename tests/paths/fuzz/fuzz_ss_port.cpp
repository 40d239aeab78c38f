// The local Shadowsocks port's reading of a client: the optional HTTP preamble, the
// salt, the sealed chunks and the address header at the front of the plaintext.
//
// Byte 0: bit 0 seals the rest as the client would (aes-128-gcm, the port's password:
// the fuzzer then reaches the address header and the payload), else the rest is fed
// as it is (preambles, salts and chunks that do not open); bits 1-7 the read size. With
// sealing, bytes 1-2 are the chunk size (1-512) and a preamble is put in front when
// byte 3 is odd.
//
// Invariants: the address header never reads past its bytes and its address names
// them; a sealed stream gives back exactly its plaintext after the header, with the
// header's address and port.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/PLMEncryptor.h"
#include "paths/PLMSSProxyConnection.h"

namespace {

constexpr const char* kPassword = "fuzz-pw";
constexpr PLMCipherMethod kMethod = PLMCipherMethod::kAES128GCM;

std::shared_ptr<PLMSSProxyConnection> connection() {
  static auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.fuzz.ss-port", PLMQos::Default);
  auto c = std::make_shared<PLMSSProxyConnection>(std::weak_ptr<PLMStreamSocketDelegate>(), queue, queue);
  c->password = kPassword;
  return c;
}

// The client's stream sealed in chunks of `chunk` bytes of plaintext.
PLMData seal(const PLMData& plain, size_t chunk) {
  static const PLMData key = *PLMEncryptor::generateEncryptKeyFromPassword(kPassword, kMethod);
  const PLMData salt(16, 0x5a);
  const PLMData subKey = PLMEncryptor::subKeyOfKey(key, salt);
  PLMData nonce(12, 0);
  PLMCipherContext cryptor;
  PLMData out = salt;
  for (size_t at = 0; at < plain.size(); at += chunk) {
    const PLMData piece(plain.begin() + long(at), plain.begin() + long(std::min(plain.size(), at + chunk)));
    if (!PLMEncryptor::encryptData(piece, nonce, subKey, nullptr, cryptor, kMethod, true, out, out.size()))
      __builtin_trap();
  }
  return out;
}

void checkHeader(const PLMData& plain) {
  const auto header = PLMSSProxyConnection::fetchTargetAddressHeader(plain);
  if (header.status != PLMSSProxyConnection::AddressHeader::kComplete) return;
  if (header.length > plain.size() || header.length < 4) __builtin_trap();
  if (header.port != uint16_t(plain[header.length - 2] << 8 | plain[header.length - 1])) __builtin_trap();
  if (plain[0] == 3 && header.address != std::string(plain.begin() + 2, plain.begin() + 2 + plain[1])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool sealed = data[0] & 1;
  const size_t step = size_t(data[0] >> 1) + 1;
  const size_t chunk = size_t((data[1] << 8 | data[2]) % 512) + 1;
  const bool preamble = data[3] & 1;
  const PLMData plain(data + 4, data + size);
  checkHeader(plain);

  PLMData stream;
  if (sealed) {
    if (preamble) {
      const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
      stream.assign(head.begin(), head.end());
    }
    const PLMData body = seal(plain, chunk);
    stream.insert(stream.end(), body.begin(), body.end());
  } else {
    stream.assign(data + 1, data + size);
  }

  auto client = connection();
  PLMData payload;
  bool failed = false;
  for (size_t at = 0; at < stream.size() && !failed;) {
    const PLMData read(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + step)));
    at += read.size();
    const PLMData* next = &read;
    for (bool finished = false; !finished;) {
      bool replyBack = false;
      auto out = client->readPayloadByRemovingOverheadFromData(next, replyBack, finished);
      next = nullptr;
      if (!out) {
        failed = true;
        break;
      }
      if (!replyBack) payload.insert(payload.end(), out->begin(), out->end());
    }
  }
  if (!sealed) return 0;
  // A sealed stream opens: the plaintext behind a whole header comes back as it was.
  const auto header = PLMSSProxyConnection::fetchTargetAddressHeader(plain);
  if (header.status == PLMSSProxyConnection::AddressHeader::kInvalid) {
    if (!failed) __builtin_trap();
    return 0;
  }
  if (failed) __builtin_trap();
  if (header.status == PLMSSProxyConnection::AddressHeader::kIncomplete) return 0;
  if (client->targetAddress != header.address || client->targetPort != header.port) __builtin_trap();
  if (payload != PLMData(plain.begin() + long(header.length), plain.end())) __builtin_trap();
  return 0;
}
