// The WebSocket upgrade answer and the frames behind it, fed in reads whose sizes
// the input chooses: byte 0 is the read size (1-256), the rest the server's bytes.
#include <algorithm>
#include <memory>
#include <span>

#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = size_t(data[0]) + 1;
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolTrojan);
  server->setPlugin(kPLMServerPluginWS);
  server->setAddress("server.example.net");
  server->setPassword("pw");
  server->setTag("fuzz");
  PLMOutboundConnection codec("example.org", 443, "fuzz", kPLMTransportTypeTCP);
  codec.setServer(server);
  PLMNegotiationResult state = kPLMNegotiationNeedMoreData;
  for (size_t at = 1; at < size;) {
    const size_t n = std::min(step, size - at);
    // A block of its own, so that a read past the input is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> read(new uint8_t[n]);
    std::copy(data + at, data + at + n, read.get());
    std::span<const uint8_t> bytes(read.get(), n);
    at += n;
    if (state == kPLMNegotiationNeedMoreData) {
      state = codec.deobfsPureNegotiation(bytes);
      if (state == kPLMNegotiationFailed) break;
      continue;
    }
    bool close = false;
    if (!codec.unwrapTCPData(bytes, &close) || close) break;
  }
  return 0;
}
