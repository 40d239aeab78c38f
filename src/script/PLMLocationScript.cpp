#include "script/PLMLocationScript.h"

#include "script/PLMContextScriptAPI.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"

std::optional<PLMDictionary> PLMLocationScript::run(const std::string& script, const Response& response,
                                                    const std::string& scriptLocation) {
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) return std::nullopt;
  PLMContextScriptAPI::Options options;
  options.flavour = PLMContextScriptAPI::Flavour::Location;
  options.scriptLocation = scriptLocation;
  PLMContextScriptAPI::install(context, std::move(options));
  JSGlobalContextRef ctx = context->globalContext();
  PLMDictionary input{{"statusCode", response.statusCode}, {"headers", response.headers}, {"body", response.body}};
  plm::js::setProperty(ctx, JSContextGetGlobalObject(ctx), "$response", plm::js::fromValue(ctx, PLMValue(input)));
  JSValueRef value = context->evaluateScript(script);
  if (!value || !plm::js::isPlainObject(ctx, value)) return std::nullopt;
  auto converted = plm::js::toValue(ctx, value);
  if (!converted || !converted->dictionary()) return std::nullopt;
  return *converted->dictionary();
}
