// Fuzzes the rewrite, HTTP backend and remote-resource parsers: whatever parses must
// write a line that parses back to the same line, and the add-resource link of any
// text must decode to the JSON object that carries that text.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "platform/PLMURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto rewrite = PLMRewrite::rewriteWithConfigurationString(text, 1)) {
    if (auto line = rewrite->rewriteConfigurationString()) {
      auto again = PLMRewrite::rewriteWithConfigurationString(*line, 1);
      if (!again || again->rewriteConfigurationString() != line || !again->isEqualToRewrite(rewrite.get()))
        std::abort();
    }
  }
  if (auto backend = PLMHTTPBackend::backendWithConfigurationString(text, 1)) {
    std::string line = backend->backendConfigurationString();
    auto again = PLMHTTPBackend::backendWithConfigurationString(line, 1);
    if (!again || again->backendConfigurationString() != line || !again->isEqualToBackend(backend.get())) std::abort();
  }
  if (auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(text, 1)) {
    std::string line = resource->remoteResourceConfigurationString();
    auto again = PLMRemoteResource::remoteResourceWithConfigurationString(line, 1);
    if (!again || again->remoteResourceConfigurationString() != line) std::abort();
  }
  if (plm_isValidUTF8(text)) {
    auto link = PLMRemoteResource::remoteResourceURIStringFromConfiguration(text, size % 3);
    const std::string prefix = "pellumo:///add-resource?remote-resource=";
    if (!link || link->rfind(prefix, 0) != 0) std::abort();
    auto decoded = plm_percentDecode(link->substr(prefix.size()));
    if (!decoded) std::abort();
    auto json = nlohmann::json::parse(*decoded, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.size() != 1 || json.begin()->size() != 1 ||
        json.begin()->at(0) != text)
      std::abort();
  }
  return 0;
}
