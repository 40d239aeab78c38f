// Outside input of the foundation helpers: the first byte picks the parser, the rest
// is its input. None may read past its input or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/PLMEncoding.h"
#include "foundation/PLMNetlink.h"
#include "foundation/PLMRunningMode.h"
#include "platform/PLMStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  PLMBytes input(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  switch (data[0] % 5) {
    case 0:
      plm::netlink::parseRouteMessages(input.data(), input.size());
      break;
    case 1:
      PLMEncoding::brotliDecompressedAllowPartialInput(input, true, 1 << 20);
      break;
    case 2:
      PLMEncoding::zstdDecompressed(input, 1 << 20);
      break;
    case 3:
      PLMRunningMode::initWithConfigurationString(text);
      break;
    case 4: {
      auto cut = text.find('\n');
      if (cut != std::string_view::npos) plm_likeWildcard(text.substr(0, cut), text.substr(cut + 1));
      break;
    }
  }
  return 0;
}
