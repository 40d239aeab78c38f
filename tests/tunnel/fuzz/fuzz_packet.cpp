#include "fuzz/FuzzPackets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plm::fuzz::packets(data, size);
  return 0;
}
