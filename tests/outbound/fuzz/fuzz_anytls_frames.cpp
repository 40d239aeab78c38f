#include "fuzz/FuzzAnyTLS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plm::fuzz::anytlsFrames(data, size);
  return 0;
}
