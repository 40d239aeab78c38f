// Our TLS client fed a server's bytes after its hello: records, alerts,
// change_cipher_spec, ServerHello and HelloRetryRequest, cut anywhere. The input is
// split at each 0xff 0xfe 0xfd marker to vary how bytes arrive.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tls/PLMTLSClient.h"

using plm::tls::Client;
using plm::tls13::proxyHelloProfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Client::Settings settings;
  settings.profile = &proxyHelloProfile();
  settings.serverName = "example.com";
  // A fixed random and session id keep runs repeatable.
  settings.random = std::array<uint8_t, 32>{};
  settings.sessionID = std::array<uint8_t, 32>{};
  settings.greaseSeed = std::array<uint8_t, 32>{};
  Client client(std::move(settings));
  if (client.handshake() != -9803) return 0;
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end + 3 <= size && std::memcmp(data + end, "\xff\xfe\xfd", 3) != 0) end++;
    if (end + 3 > size) end = size;
    client.feed(data + at, end - at);
    int32_t status = client.handshake();
    if (status != -9803 && status != 0) break;
    if (status == 0) {
      uint8_t buffer[1024];
      size_t n = 0;
      client.read(buffer, sizeof buffer, &n);
    }
    at = end + 3;
  }
  return 0;
}
