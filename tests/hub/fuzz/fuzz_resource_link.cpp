// A pellumo:// link as any web page can send it: the URL, its path and the remote
// resources its "remote-resource=" query brings (a percent-encoded JSON object of
// resource lines). The input is the link; it is also read as the query alone, so the
// payload is reached without a URL around it.
//
// Invariant: every line the confirmation shows (and the configuration would get) is a
// resource line that reads back as itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "entries/PLMRemoteResource.h"
#include "hub/PLMResourceLinkImport.h"
#include "platform/PLMURL.h"

namespace {

void checkImport(const std::string& query) {
  const auto import = PLMResourceLinkImport::fromQuery(query);
  if (!import) return;
  for (size_t kind = 0; kind < PLMResourceLinkImport::kKindCount; kind++)
    for (const std::string& line : import->lines(PLMResourceLinkImport::Kind(kind))) {
      const auto again = PLMRemoteResource::remoteResourceWithConfigurationString(line, 0);
      if (!again || again->remoteResourceConfigurationString() != line) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto url = PLMURL::URLWithString(text); url && url->scheme() == std::string("pellumo"))
    if (url->path() == "/update-configuration" || url->path() == "/add-resource")
      checkImport(url->query().value_or(""));
  checkImport(text);
  return 0;
}
