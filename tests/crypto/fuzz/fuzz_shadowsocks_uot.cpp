#include "fuzz/FuzzDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plm::fuzz::udpStream(PLMEncryptor::shadowsocksUDPOverTCPDecryptData, data, size);
  return 0;
}
