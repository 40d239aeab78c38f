#include "script/PLMResourceParserBridge.h"

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"

namespace {

constexpr const char* kFunctionNames[] = {"hashSchema", "hashToUI", "uiToHash"};

// The globals both contexts get: a silent console and $notify, $done, $resource and
// $environment. The exception handler is the caller's.
void installParserGlobals(JSGlobalContextRef ctx, const PLMResourceParserInput& input) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  auto nothing = [](JSContextRef, JSObjectRef, const std::vector<JSValueRef>&, JSValueRef*) {
    return JSValueRef(nullptr);
  };
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setFunction(ctx, console, "log", nothing);
  plm::js::setProperty(ctx, global, "console", console);
  plm::js::setFunction(ctx, global, "$notify", nothing);
  plm::js::evaluate(ctx, "var $done = function(result) {return result}\n", nullptr);

  JSObjectRef resource = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setProperty(ctx, resource, "link", plm::js::makeString(ctx, input.location));
  plm::js::setProperty(ctx, resource, "content", plm::js::makeString(ctx, ""));
  plm::js::setProperty(ctx, resource, "tag", plm::js::makeString(ctx, input.tag));
  plm::js::setProperty(ctx, resource, "info", plm::js::makeString(ctx, input.additionalInfo.value_or("")));
  plm::js::setProperty(ctx, resource, "type", plm::js::makeString(ctx, input.typeName.value_or("")));
  plm::js::setProperty(ctx, global, "$resource", resource);

  JSObjectRef environment = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setProperty(ctx, environment, "version", plm::js::makeString(ctx, PLMSystemInfo::versionDescription()));
  plm::js::setProperty(ctx, global, "$environment", environment);
}

// The global $parser when it is an object.
JSObjectRef parserObject(JSContextRef ctx) {
  JSValueRef parser = plm::js::property(ctx, JSContextGetGlobalObject(ctx), "$parser");
  if (!parser || !JSValueIsObject(ctx, parser)) return nullptr;
  return JSValueToObject(ctx, parser, nullptr);
}

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The source of $parser[name] as its toString gives it, when it begins (after blanks
// and line breaks) with "function".
std::optional<std::string> functionSource(JSContextRef ctx, JSObjectRef parser, const char* name) {
  JSValueRef member = plm::js::property(ctx, parser, name);
  if (!member || !JSValueIsObject(ctx, member)) return std::nullopt;
  JSObjectRef object = JSValueToObject(ctx, member, nullptr);
  JSValueRef toString = plm::js::property(ctx, object, "toString");
  if (!toString || !JSValueIsObject(ctx, toString)) return std::nullopt;
  JSObjectRef toStringObject = JSValueToObject(ctx, toString, nullptr);
  if (!JSObjectIsFunction(ctx, toStringObject)) return std::nullopt;
  JSValueRef thrown = nullptr;
  JSValueRef text = JSObjectCallAsFunction(ctx, toStringObject, object, 0, nullptr, &thrown);
  if (thrown || !text || !JSValueIsString(ctx, text)) return std::nullopt;
  std::string source = plm::js::toString(ctx, text);
  size_t first = 0;
  while (first < source.size() && isTrimmed(source[first])) first++;
  if (source.compare(first, 8, "function") != 0) return std::nullopt;
  return source;
}

}  // namespace

std::optional<std::string> PLMResourceParserScriptExtractor::extractedHelperScript(
    const std::string& parserScript, const PLMResourceParserInput& input) {
  if (parserScript.empty()) return std::nullopt;
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) return std::nullopt;
  context->setExceptionHandler([](JSContextRef, JSValueRef) {});
  JSGlobalContextRef ctx = context->globalContext();
  installParserGlobals(ctx, input);
  plm::js::setProperty(ctx, JSContextGetGlobalObject(ctx), "$parser", JSObjectMake(ctx, nullptr, nullptr));
  // A throw keeps what was assigned before it; a parser stopped by the time limit gives
  // nothing, since it would stop the same way each time the sheet loads it.
  context->evaluateScript(parserScript);
  if (context->wasTerminated()) return std::nullopt;
  JSObjectRef parser = parserObject(ctx);
  if (!parser) return std::nullopt;
  std::string sources[3];
  size_t total = 0;
  for (size_t i = 0; i < 3; i++) {
    auto source = functionSource(ctx, parser, kFunctionNames[i]);
    if (!source) return std::nullopt;
    sources[i] = std::move(*source);
    total += sources[i].size();
  }
  std::string helper;
  helper.reserve(total + 256);
  helper += "var $parser = {};\n";
  for (size_t i = 0; i < 3; i++) helper += "$parser." + std::string(kFunctionNames[i]) + " = " + sources[i] + ";\n";
  return helper;
}

std::unique_ptr<PLMResourceParserBridge> PLMResourceParserBridge::create(const std::string& helperScript,
                                                                         const PLMResourceParserInput& input) {
  if (helperScript.empty()) return nullptr;
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) return nullptr;
  context->setExceptionHandler([](JSContextRef ctx, JSValueRef exception) {
    PLMLogWarning("[ParserHelper Bridge]: JS exception {}", plm::js::toString(ctx, exception));
  });
  JSGlobalContextRef ctx = context->globalContext();
  installParserGlobals(ctx, input);
  context->evaluateScript(helperScript);
  if (!parserObject(ctx)) return nullptr;
  return std::unique_ptr<PLMResourceParserBridge>(new PLMResourceParserBridge(std::move(context)));
}

PLMResourceParserBridge::PLMResourceParserBridge(std::shared_ptr<PLMJSContext> context)
    : helperContext_(std::move(context)) {}

PLMResourceParserBridge::~PLMResourceParserBridge() = default;

namespace {

// $parser[name](...arguments) in the bridge's context; nullptr after a throw or a stop
// (reported to the context's handler).
JSValueRef callParser(PLMJSContext& context, const std::string& name, const PLMArray& arguments) {
  JSGlobalContextRef ctx = context.globalContext();
  JSObjectRef parser = parserObject(ctx);
  if (!parser) return nullptr;
  JSValueRef member = plm::js::property(ctx, parser, name);
  if (!member || !JSValueIsObject(ctx, member)) return nullptr;
  JSObjectRef function = JSValueToObject(ctx, member, nullptr);
  if (!JSObjectIsFunction(ctx, function)) return nullptr;
  std::vector<JSValueRef> args;
  for (const auto& argument : arguments) args.push_back(plm::js::fromValue(ctx, argument));
  JSValueRef thrown = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, function, parser, args.size(), args.data(), &thrown);
  if (thrown) {
    context.reportException(thrown);
    return nullptr;
  }
  if (!result || JSValueIsUndefined(ctx, result) || JSValueIsNull(ctx, result)) return nullptr;
  return result;
}

}  // namespace

std::optional<PLMValue> PLMResourceParserBridge::invokeRawFunction(const std::string& name, const PLMArray& arguments) {
  JSValueRef result = callParser(*helperContext_, name, arguments);
  if (!result) return std::nullopt;
  return plm::js::toValue(helperContext_->globalContext(), result);
}

std::optional<PLMDictionary> PLMResourceParserBridge::invokeFunction(const std::string& name,
                                                                     const PLMArray& arguments) {
  JSValueRef result = callParser(*helperContext_, name, arguments);
  JSGlobalContextRef ctx = helperContext_->globalContext();
  if (!result || !plm::js::isPlainObject(ctx, result)) return std::nullopt;
  auto value = plm::js::toValue(ctx, result);
  if (!value || !value->isDictionary()) return std::nullopt;
  return *value->dictionary();
}

std::optional<PLMDictionary> PLMResourceParserBridge::fetchSchema() {
  return invokeFunction("hashSchema", {});
}

std::optional<PLMDictionary> PLMResourceParserBridge::resultFromHash(const std::optional<std::string>& hash) {
  return invokeFunction("hashToUI", {PLMValue(hash.value_or(""))});
}

std::optional<std::string> PLMResourceParserBridge::hashFromValues(const PLMDictionary& values) {
  JSValueRef result = callParser(*helperContext_, "uiToHash", {PLMValue(values)});
  JSGlobalContextRef ctx = helperContext_->globalContext();
  if (!result || !JSValueIsString(ctx, result)) return std::nullopt;
  return plm::js::toString(ctx, result);
}
