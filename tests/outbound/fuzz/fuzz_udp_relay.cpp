// The Shadowsocks UDP relay reader on arbitrary packets.
//
// Input layout: byte 0 picks the cipher (none, aes-128-gcm, aes-256-cfb,
// 2022-blake3-aes-128-gcm); the rest is one packet from the relay, copied into a heap
// block of exactly its size so the sanitizers catch any read past it. With "none" the
// reply address is reached directly; the same bytes also go to the address reader and,
// eight at a time, to the replay window as packet identifiers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"

namespace {

std::shared_ptr<PLMOutboundConnection> relayCodecOfKind(uint8_t kind) {
  static constexpr PLMCipherMethod kMethods[] = {PLMCipherMethod::kNone, PLMCipherMethod::kAES128GCM,
                                                 PLMCipherMethod::kAES256CFB, PLMCipherMethod::k2022BLAKE3AES128GCM};
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolShadowsocks);
  server->setMethod(kMethods[kind % 4]);
  server->setPlugin(kPLMServerPluginNone);
  server->setAddress("127.0.0.1");
  server->setPassword(kind % 4 == 3 ? "MDEyMzQ1Njc4OWFiY2RlZg==" : "fuzz-pw");
  server->setTag("fuzz");
  auto codec = PLMOutboundConnection::initWithTargetAddress("example.org", 53, "fuzz", kPLMTransportTypeUDP);
  codec->setServer(server);
  return codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto codec = relayCodecOfKind(data[0]);
  const size_t n = size - 1;
  auto block = std::make_unique<uint8_t[]>(n);
  if (n) std::memcpy(block.get(), data + 1, n);
  // A 2022 reply is only read after our own first packet drew the session id.
  if (data[0] % 4 == 3) codec->wrapUDPData(std::span<const uint8_t>(data, 1));
  std::string ip;
  uint16_t port = 0;
  codec->unwrapUDPData({block.get(), n}, &ip, &port);
  PLMOutboundConnection::deconstructData({block.get(), n}, &ip, &port);
  PLMOutboundConnection::ReplayWindow window{0, 0};
  for (size_t at = 0; at + 8 <= n; at += 8) {
    uint64_t id = 0;
    std::memcpy(&id, block.get() + at, 8);
    PLMOutboundConnection::checkAndUpdateSlidingWindow(window, id % 256);
  }
  return 0;
}
