// The HTTP CONNECT and SOCKS5 answer readers on arbitrary server bytes.
//
// Byte 0 picks the server (HTTP; SOCKS5 without and with a user name), byte 1 the read
// size (1-64); the rest is what the server sends. Each read is a heap block of its own
// size, so a read past it is caught. Each "write the next request" answer is followed
// as an owner does.
//
// Invariants: the reader ends the same (complete, failed or waiting; the same SOCKS5
// state; the same destination bytes behind the answer, those of later reads included) however the answer was cut into
// reads: no byte of a read is lost or read twice.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"

namespace {

struct Outcome {
  PLMNegotiationResult result = kPLMNegotiationNeedMoreData;
  int state = 0;
  PLMData early;
};

std::shared_ptr<PLMOutboundConnection> negotiationCodecOfKind(uint8_t kind) {
  auto server = std::make_shared<PLMServer>();
  server->setAddress("127.0.0.1");
  server->setTag("fuzz");
  server->setProtocol(kind % 3 == 0 ? kPLMServerProtocolHTTP : kPLMServerProtocolSOCKS5);
  if (kind % 3 == 2) {
    server->setUsername(std::string("user"));
    server->setPassword(std::string("pw"));
  }
  auto codec = PLMOutboundConnection::initWithTargetAddress("example.org", 443, "fuzz", kPLMTransportTypeTCP);
  codec->setServer(server);
  return codec;
}

Outcome run(uint8_t kind, const uint8_t* data, size_t size, size_t step) {
  auto codec = negotiationCodecOfKind(kind);
  if (!codec->obfsPureNegotiation()) __builtin_trap();  // the first request
  Outcome outcome;
  size_t at = 0;
  for (;;) {
    const size_t n = std::min(step, size - at);
    std::unique_ptr<uint8_t[]> read(new uint8_t[n ? n : 1]);
    std::copy(data + at, data + at + n, read.get());
    at += n;
    outcome.result = codec->deobfsPureNegotiation(std::span<const uint8_t>(read.get(), n));
    if (outcome.result == kPLMNegotiationSendNext) {
      if (!codec->obfsPureNegotiation()) __builtin_trap();
      continue;  // bytes kept from this read are read on with the next (or an empty) one
    }
    if (outcome.result != kPLMNegotiationNeedMoreData || at >= size) break;
  }
  outcome.state = codec->socks5HandshakeState();
  outcome.early = codec->takeNegotiationPayloadData();
  // Reads after the answer's end go to the destination as they come.
  if (outcome.result == kPLMNegotiationComplete) outcome.early.insert(outcome.early.end(), data + at, data + size);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t kind = data[0];
  const size_t step = size_t(data[1] % 64) + 1;
  const Outcome whole = run(kind, data + 2, size - 2, size);
  const Outcome cut = run(kind, data + 2, size - 2, step);
  if (whole.result != cut.result || whole.state != cut.state || whole.early != cut.early) __builtin_trap();
  return 0;
}
