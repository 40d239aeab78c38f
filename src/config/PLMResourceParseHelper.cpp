#include "config/PLMResourceParseHelper.h"

#include <mutex>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace {

std::mutex gLock;
std::shared_ptr<PLMResourceParser> gParser;

const PLMDispatchQueuePtr& helperQueue() {
  static const auto& queue =
      *new auto(PLMDispatchQueue::serial("com.ambrelio.pellumo.resource-parse-helper.parser-queue"));
  return queue;
}

bool linkHasScheme(const std::string& link) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(link));
  return url && url->scheme() && !url->scheme()->empty();
}

}  // namespace

bool PLMResourceParseHelper::parserExisted(const std::string& location) {
  auto usable = [](const std::optional<std::string>& text) { return text && !text->empty() && plm_isValidUTF8(*text); };
  // A plain name is a file of the Scripts folder first, where the parser runner reads it.
  if (!location.empty() && !linkHasScheme(location))
    if (auto path = PLMFiles::safeChildPath(PLMFileManager::sharedScriptsDirectoryURL(), location);
        path && PLMFiles::isRegularFile(*path) && usable(PLMFiles::readText(*path)))
      return true;
  auto name = PLMFileManager::MD5FromString(location);
  if (!name) return false;
  return usable(PLMFiles::readText(PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *name)));
}

void PLMResourceParseHelper::parseResource(PLMResourceParseRequest request,
                                           std::function<void(PLMResourceParseResult)> completion) {
  auto parser = resourceParser();
  if (!parser || request.parserLocation.empty()) {
    helperQueue()->async([completion = std::move(completion)] {
      PLMResourceParseResult result;
      result.text = PLMLanguageManager::text("PELLUMO_0442");
      completion(std::move(result));
    });
    return;
  }
  bool mayRetry = (!request.userAgent || request.userAgent->empty()) && linkHasScheme(request.fromLocation);
  parser->parseResource(std::move(request),
                        [mayRetry, completion = std::move(completion)](PLMResourceParseResult result) {
                          if (!mayRetry || (result.retryUserAgent && result.retryUserAgent->empty()))
                            result.retryUserAgent.reset();
                          if (!(result.bytesUsed && result.bytesRemaining)) {
                            result.bytesUsed.reset();
                            result.bytesRemaining.reset();
                            result.expiryDate.reset();
                          }
                          completion(std::move(result));
                        });
}

void PLMResourceParseHelper::setResourceParser(std::shared_ptr<PLMResourceParser> parser) {
  std::lock_guard<std::mutex> lock(gLock);
  gParser = std::move(parser);
}

std::shared_ptr<PLMResourceParser> PLMResourceParseHelper::resourceParser() {
  std::lock_guard<std::mutex> lock(gLock);
  return gParser;
}
