#include "script/PLMResourceParserRunner.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"
#include "script/PLMTask.h"

namespace {

constexpr const char* kResultTypeError = "Result type error.";

const PLMDispatchQueuePtr& parserQueue() {
  static const auto& queue = *new auto(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.resource-parser.resource-parser-queue", PLMQos::UserInitiated));
  return queue;
}

bool hasScheme(const std::string& text) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(text));
  return url && url->scheme() && !url->scheme()->empty();
}

// What the script sees as $resource: strings, set as properties.
struct ResourceInput {
  std::optional<std::string> userAgent;  // absent in the synchronous form
  std::string link, content, tag, info, type;
};

void installGlobals(const std::shared_ptr<PLMJSContext>& context, const ResourceInput& input,
                    const std::string& parserLocation) {
  JSGlobalContextRef ctx = context->globalContext();
  JSObjectRef global = JSContextGetGlobalObject(ctx);

  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setFunction(ctx, console, "log",
                       [](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         JSValueRef value = args.empty() ? JSValueMakeUndefined(ctx) : args[0];
                         std::string text;
                         if (plm::js::isPlainObject(ctx, value)) {
                           auto converted = plm::js::toValue(ctx, value);
                           text = converted ? converted->description() : "";
                         } else {
                           text = plm::js::toString(ctx, value);
                         }
                         PLMLogConsole("[JS Console]: {}", text);
                         return JSValueRef(nullptr);
                       });
  plm::js::setProperty(ctx, global, "console", console);

  context->setExceptionHandler([parserLocation](JSContextRef ctx, JSValueRef exception) {
    std::string text = plm::js::exceptionText(ctx, exception);
    PLMNotificationManager::postNotification("kPLMNotificationIdentifierJavaScript", "Resource Parser Exception", "",
                                             text);
    PLMLogError("[JS Console]: Exception {}, {}, {}", text, plm::js::toString(ctx, exception), parserLocation);
  });

  plm::js::setFunction(
      ctx, global, "$notify", [](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
        auto text = [&](size_t i) { return i < args.size() ? plm::js::toString(ctx, args[i]) : std::string(); };
        bool hasTitle = !args.empty() && !JSValueIsUndefined(ctx, args[0]) && !JSValueIsNull(ctx, args[0]);
        std::optional<PLMDictionary> options;
        if (args.size() > 3 && plm::js::isPlainObject(ctx, args[3])) {
          auto value = plm::js::toValue(ctx, args[3]);
          if (value && value->dictionary()) options = *value->dictionary();
        }
        PLMNotificationManager::postNotification("kPLMNotificationIdentifierJavaScript", hasTitle ? text(0) : "JS",
                                                 text(1), text(2), options);
        return JSValueRef(nullptr);
      });
  plm::js::evaluate(ctx, "var $done = function(result) {return result}\n", nullptr);

  JSObjectRef resource = JSObjectMake(ctx, nullptr, nullptr);
  if (input.userAgent) plm::js::setProperty(ctx, resource, "user_agent", plm::js::makeString(ctx, *input.userAgent));
  plm::js::setProperty(ctx, resource, "link", plm::js::makeString(ctx, input.link));
  plm::js::setProperty(ctx, resource, "content", plm::js::makeString(ctx, input.content));
  plm::js::setProperty(ctx, resource, "tag", plm::js::makeString(ctx, input.tag));
  plm::js::setProperty(ctx, resource, "info", plm::js::makeString(ctx, input.info));
  plm::js::setProperty(ctx, resource, "type", plm::js::makeString(ctx, input.type));
  plm::js::setProperty(ctx, global, "$resource", resource);

  JSObjectRef environment = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setProperty(ctx, environment, "version", plm::js::makeString(ctx, PLMSystemInfo::versionDescription()));
  plm::js::setProperty(ctx, global, "$environment", environment);
}

// The script's completion value as a dictionary, or nullopt (not an object, thrown,
// stopped, or no context to be had).
std::optional<PLMDictionary> evaluateParser(const std::string& script, const ResourceInput& input,
                                            const std::string& parserLocation) {
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) return std::nullopt;
  installGlobals(context, input, parserLocation);
  JSValueRef result = context->evaluateScript(script);
  JSGlobalContextRef ctx = context->globalContext();
  if (!result || !plm::js::isPlainObject(ctx, result)) return std::nullopt;
  auto value = plm::js::toValue(ctx, result);
  if (!value || !value->dictionary()) return std::nullopt;
  return *value->dictionary();
}

std::optional<std::string> infoText(const PLMValue& value) {
  if (value.isString()) return *value.string();
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isReal()) return fmt::format("{}", value.doubleValue());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PLMResourceParserRunner::parserScriptAtPath(const std::string& location) {
  if (location.empty()) return std::nullopt;
  std::optional<std::string> text;
  if (!hasScheme(location)) {
    // A plain name stays inside the Scripts folder.
    if (auto path = PLMFiles::safeChildPath(PLMFileManager::sharedScriptsDirectoryURL(), location))
      if (PLMFiles::isRegularFile(*path)) text = PLMFiles::readText(*path);
  }
  if (!text) text = PLMTask::javascriptFromScriptLocation(location);
  if (!text || text->empty() || !plm_isValidUTF8(*text)) return std::nullopt;
  return text;
}

PLMResourceParseResult PLMResourceParserRunner::runParser(const PLMResourceParseRequest& request) {
  PLMResourceParseResult out;
  auto script = parserScriptAtPath(request.parserLocation);
  if (!script) {
    out.text = PLMLanguageManager::text("PELLUMO_0442");
    return out;
  }
  ResourceInput input;
  input.userAgent = request.userAgent.value_or("");
  input.link = request.fromLocation;
  input.content = request.resource;
  input.tag = request.tag;
  input.info = request.additionalInfo.value_or("");
  input.type = request.typeName;
  auto result = evaluateParser(*script, input, request.parserLocation);
  if (!result) {
    out.text = kResultTypeError;
    return out;
  }
  const PLMValue retry = (*result)["retry"];
  if (retry.isDictionary() && hasScheme(request.fromLocation) && retry["user_agent"].isString() &&
      !retry["user_agent"].string()->empty() && (!request.userAgent || request.userAgent->empty()))
    out.retryUserAgent = *retry["user_agent"].string();

  auto error = result->find("error");
  if (error != result->end()) {
    out.text = error->second.isString() ? *error->second.string() : kResultTypeError;
    return out;
  }
  auto content = result->find("content");
  if (content == result->end()) {
    out.text = "Result missing.";
    return out;
  }
  if (!content->second.isString()) {
    out.text = kResultTypeError;
    return out;
  }
  out.success = true;
  out.text = *content->second.string();
  const PLMValue info = (*result)["info"];
  auto used = infoText(info["bytes_used"]);
  auto remaining = infoText(info["bytes_remaining"]);
  if (used && remaining) {
    out.bytesUsed = used;
    out.bytesRemaining = remaining;
    out.expiryDate = infoText(info["expire_date"]);
  }
  return out;
}

void PLMResourceParserRunner::parseResource(PLMResourceParseRequest request,
                                            std::function<void(PLMResourceParseResult)> completion) {
  parserQueue()->async(
      [request = std::move(request), completion = std::move(completion)] { completion(runParser(request)); });
}

std::optional<std::string> PLMResourceParserRunner::parseResource(const std::string& content,
                                                                  const std::string& typeName,
                                                                  const std::string& parserLocation) {
  if (content.empty() || parserLocation.empty()) return std::nullopt;
  auto script = parserScriptAtPath(parserLocation);
  if (!script) return std::nullopt;
  ResourceInput input;
  input.content = content;
  input.type = typeName;
  auto result = evaluateParser(*script, input, parserLocation);
  if (!result || result->count("error") || !(*result)["content"].isString()) return std::nullopt;
  const std::string& decoded = *(*result)["content"].string();
  if (decoded.find(',') != std::string::npos) return decoded;
  // Blanks and line breaks go at both ends only: one inside is no Base64.
  auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t first = 0, last = decoded.size();
  while (first < last && isTrimmed(decoded[first])) first++;
  while (last > first && isTrimmed(decoded[last - 1])) last--;
  std::string trimmed = decoded.substr(first, last - first);
  while (trimmed.size() % 4) trimmed.push_back('=');
  auto bytes = plm_base64Decode(trimmed);
  if (!bytes) return decoded;
  std::string text(bytes->begin(), bytes->end());
  if (!plm_isValidUTF8(text)) return std::nullopt;
  return text;
}
