#include "script/PLMResponseFilter.h"

#include <memory>
#include <mutex>
#include <span>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"
#include "script/PLMScriptRequest.h"

namespace {

constexpr size_t kFilterChunkSize = 32768;

std::mutex gLock;
// Overlapping filters take turns on the one page.
std::mutex gRunLock;
std::weak_ptr<PLMJSContext> gPage;

// The shared page, set up once: the chunk pool, the push function and the decoder.
std::shared_ptr<PLMJSContext> page(bool& fresh) {
  std::lock_guard<std::mutex> guard(gLock);
  fresh = false;
  if (auto existing = gPage.lock()) return existing;
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) return nullptr;
  auto base64 = PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "base64.js"));
  if (!base64) {
    PLMLogError("[PLMTaskManager] The resource base64.js cannot be read.");
    return nullptr;
  }
  std::string setup = "const PLMDataPool = {}; " + *base64 +
                      "; const PLMBase64Code = new PLMBase64CodeFunction(); "
                      "const PLMPushData = function(sessionIdentifier, data){var dataList = "
                      "PLMDataPool[sessionIdentifier]; if (!dataList) {dataList = []; PLMDataPool[sessionIdentifier] = "
                      "dataList;}; dataList.push(data);};\n const initialized = true;";
  context->setExceptionHandler([](JSContextRef ctx, JSValueRef exception) {
    PLMLogVerbose("[JS Console]: {}", plm::js::exceptionMessage(ctx, exception));
  });
  if (!context->evaluateScript(setup)) return nullptr;
  gPage = context;
  fresh = true;
  return context;
}

JSValueRef callGlobal(const std::shared_ptr<PLMJSContext>& context, const char* name,
                      const std::vector<JSValueRef>& args) {
  JSGlobalContextRef ctx = context->globalContext();
  // The page's functions are lexical bindings, not members of the global object.
  JSValueRef function = plm::js::evaluate(ctx, name, nullptr);
  if (!plm::js::isFunction(ctx, function)) return nullptr;
  JSValueRef exception = nullptr;
  JSValueRef result = plm::js::call(ctx, JSValueToObject(ctx, function, nullptr), args, &exception);
  if (exception) context->reportException(exception);
  return result;
}

}  // namespace

std::optional<std::string> PLMResponseFilter::filter(const std::string& file, const std::string& script,
                                                     const std::string& sessionIdentifier) {
  std::lock_guard<std::mutex> turn(gRunLock);
  bool fresh = false;
  auto context = page(fresh);
  if (!context) return std::nullopt;
  JSGlobalContextRef ctx = context->globalContext();
  auto data = PLMFiles::readFile(file).value_or(PLMData());
  for (size_t at = 0; at < data.size(); at += kFilterChunkSize) {
    std::span<const uint8_t> chunk(data.data() + at, std::min(kFilterChunkSize, data.size() - at));
    if (!callGlobal(context, "PLMPushData",
                    {plm::js::makeString(ctx, sessionIdentifier), plm::js::makeString(ctx, plm_base64Encode(chunk))}))
      return std::nullopt;
  }
  // The session's chunks are set as a property and the filter is the body of a
  // function: the identifier is never pasted into the text.
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  plm::js::setProperty(ctx, global, "PLMFilterSession", plm::js::makeString(ctx, sessionIdentifier));
  std::string run =
      "(() => {var body = ''; {const dataList = PLMDataPool[PLMFilterSession]; if (!dataList){return;}; "
      "dataList.forEach(element => {body += PLMBase64Code.decode(element)}); delete PLMDataPool[PLMFilterSession];};\n"
      " var result = (() => {" +
      script +
      "\n})(); if (!(typeof result === 'string')) {throw 'Filter result is not a string.'; return null;} if ( "
      "result.length > 16 * 1024){throw 'Filter result is too large.'; return null;} return result;})();";
  JSValueRef result = context->evaluateScript(run);
  if (!result || !JSValueIsString(ctx, result)) {
    // The chunks never stay behind a failed filter.
    plm::js::evaluate(ctx, "delete PLMDataPool[PLMFilterSession];", nullptr);
    return std::nullopt;
  }
  return plm::js::toString(ctx, result);
}

void PLMResponseFilter::filterResponse(PLMScriptResponse& response, const std::string& script) {
  if (script.empty() || response.body.empty()) return;
  // The filter reads the body as a file, as a download would give it.
  std::string file = PLMFiles::joinPath(PLMFileManager::groupTempDirectoryURL(), PLMSystemInfo::UUIDString());
  std::optional<std::string> filtered;
  if (PLMFiles::writeFile(file, response.body.data(), response.body.size(), 0600))
    filtered = filter(file, script, PLMSystemInfo::UUIDString());
  PLMFiles::removeItem(file);
  response.body = filtered ? PLMData(filtered->begin(), filtered->end()) : PLMData();
  response.textEncodingName = "utf-8";
}
