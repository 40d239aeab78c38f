#include "fuzz/TcpipFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tcpipfuzz::run(data, size);
  return 0;
}
