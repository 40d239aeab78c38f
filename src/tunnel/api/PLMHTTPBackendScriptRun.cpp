#include "tunnel/api/PLMHTTPBackendScriptRun.h"

#include <atomic>
#include <memory>

#include "entries/PLMHTTPBackend.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMSystemInfo.h"
#include "interception/PLMCharset.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSVirtualMachine.h"

namespace {

constexpr size_t kBlockSize = 32768;

// "utf-8" for UTF-8, else the charset's IANA name as the Content-Type gives it.
std::string charsetOf(const PLMDictionary& headers) {
  std::optional<std::string> contentType;
  for (const auto& [name, value] : headers)
    if (plm_equalsIgnoringCase(name, "Content-Type") && value.isString()) contentType = *value.string();
  const std::string encoding = PLMHTTPRecord::encodingFromContentType(contentType);
  return encoding.empty() || PLMCharset::isUTF8(encoding) ? "utf-8" : encoding;
}

}  // namespace

PLMDictionary PLMHTTPBackendScriptRun::requestRecord(const PLMHTTPBackendRequest& request) {
  return PLMDictionary{
      {"scheme", PLMValue(request.scheme)},   {"method", PLMValue(request.method)},
      {"url", PLMValue(request.absoluteURL)}, {"path", PLMValue(request.target)},
      {"headers", PLMValue(request.headers)}, {"charset", PLMValue(charsetOf(request.headers))},
  };
}

std::string PLMHTTPBackendScriptRun::start(const PLMHTTPBackendRequest& request, const PLMHTTPBackend& backend,
                                           PLMData body, std::function<void(std::optional<PLMDictionary>)> done,
                                           std::function<void(std::string)> failed) {
  std::string identifier = PLMSystemInfo::UUIDString();
  const std::string pattern = backend.pathRegexString().value_or("");
  const std::string location = backend.scriptLocation().value_or("");
  std::string description = request.absoluteURL + "\n";
  if (backend.host()) description += *backend.host() + "\n";
  description += pattern + "\n" + location;
  // One answer per run, whichever handler comes first.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto engine = std::make_shared<PLMJSEngine>(
      identifier, PLMJSEngineTypeHTTPBackend, PLMJSEngineInternalTypeHTTPBackend, backend.tag(), description,
      backend.scriptLocation(), std::nullopt, std::nullopt,
      [once, done = std::move(done)](std::optional<PLMDictionary> result) {
        if (!once->exchange(true)) done(std::move(result));
      },
      [once, failed = std::move(failed)](const std::string& error) {
        if (!once->exchange(true)) failed(error);
      });
  std::optional<PLMJSVirtualMachine::Blocks> blocks;
  if (!body.empty()) {
    blocks.emplace();
    for (size_t at = 0; at < body.size(); at += kBlockSize)
      blocks->emplace_back(body.begin() + long(at), body.begin() + long(std::min(body.size(), at + kBlockSize)));
  }
  PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(backend.javascriptCacheURL().value_or(""), std::move(engine),
                                                          requestRecord(request), std::move(blocks));
  return identifier;
}
