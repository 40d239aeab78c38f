// A target for checking the corpus replayer itself: it takes every input and
// counts nothing, so only the replayer decides how the run ends.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
  return 0;
}
