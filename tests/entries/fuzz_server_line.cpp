// Fuzzes the server line parser, the writer and the share-link readers: whatever
// parses must write a line that parses back to the same line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "entries/PLMServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto server = PLMServer::serverWithConfigurationString(text, 1)) {
    std::string line = server->serverConfigurationString();
    auto again = PLMServer::serverWithConfigurationString(line, 1);
    if (!line.empty() && (!again || again->serverConfigurationString() != line)) std::abort();
    (void)server->serverURIString();
  }
  if (auto server = PLMServer::serverWithGeneralURL(text)) {
    std::string line = server->serverConfigurationString();
    if (line.empty() || !PLMServer::serverWithConfigurationString(line, 0)) std::abort();
  }
  return 0;
}
