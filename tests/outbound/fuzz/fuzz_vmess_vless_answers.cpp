// The VMess and VLESS answer readers on arbitrary server bytes.
//
// Input layout: byte 0 picks the kind (VMess AEAD head, VMess legacy head with the
// CFB body, VLESS, VLESS with vision, VLESS datagram carrier); byte 1 how the rest
// is cut into reads (0: one read). Every read is copied into its own heap block of
// exactly its size, so the sanitizers catch any read past the bytes given.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"

namespace {

std::shared_ptr<PLMOutboundConnection> answerCodecOfKind(uint8_t kind) {
  auto server = std::make_shared<PLMServer>();
  server->setAddress("127.0.0.1");
  server->setPassword("b831381d-6324-4d53-ad4f-8cda48b30811");
  server->setPlugin(kPLMServerPluginNone);
  server->setTag("fuzz");
  const bool carrier = kind % 5 == 4;
  switch (kind % 5) {
    case 0:
    case 1:
      server->setProtocol(kPLMServerProtocolVMess);
      server->setHeaderAead(kind % 5 == 0);
      server->setMethod(kind % 5 == 0 ? PLMCipherMethod::kAES128GCM : PLMCipherMethod::kAES128CFB);
      break;
    default:
      server->setProtocol(kPLMServerProtocolVLESS);
      server->setVlessFlow(kind % 5 == 3 ? kPLMVLESSFlowVision : kPLMVLESSFlowNone);
      break;
  }
  auto codec = PLMOutboundConnection::initWithTargetAddress("example.org", 443, "fuzz", kPLMTransportTypeTCP);
  codec->setUDPOverTCP(carrier);
  if (carrier) codec->setLocalSource(kPLMLocalSourceUDPOverTCP);
  codec->setServer(server);
  return codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto codec = answerCodecOfKind(data[0]);
  const size_t step = data[1] == 0 ? size : data[1];
  bool first = true;
  for (size_t at = 2; at < size; at += step) {
    const size_t n = std::min(step, size - at);
    auto block = std::make_unique<uint8_t[]>(n);
    std::copy(data + at, data + at + n, block.get());
    bool flag = false;
    std::vector<std::string> ips;
    std::vector<uint16_t> ports;
    auto out = first ? codec->unwrapHandshakeWithTCPData({block.get(), n}, &ips, &ports, &flag)
                     : codec->unwrapTCPData({block.get(), n}, &ips, &ports, &flag);
    first = false;
    if (!out) break;
    // Senders come in step with the datagrams.
    if (ips.size() != ports.size()) std::abort();
  }
  return 0;
}
