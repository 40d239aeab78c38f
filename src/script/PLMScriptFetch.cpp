#include "script/PLMScriptFetch.h"

#include "foundation/PLMEncoding.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMJSContext.h"

namespace {

// A number is true when not zero; a text when, after blanks, a sign and zeros, it
// begins with Y, y, T, t or a digit 1-9.
std::optional<bool> booleanOption(const PLMValue& value) {
  if (value.isBool() || value.isInteger() || value.isReal()) return value.doubleValue() != 0;
  if (!value.isString()) return std::nullopt;
  const std::string& s = *value.string();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  while (i < s.size() && s[i] == '0') i++;
  if (i == s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::string> headerText(const PLMValue& value) {
  if (value.isString()) return *value.string();
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isReal()) return fmt::format("{}", value.doubleValue());
  return std::nullopt;
}

// A value protected from the collector while native code holds it.
struct HeldFunction {
  std::shared_ptr<PLMJSContext> context;
  JSValueRef value;
  HeldFunction(std::shared_ptr<PLMJSContext> c, JSValueRef v) : context(std::move(c)), value(v) {
    JSValueProtect(context->globalContext(), value);
  }
  ~HeldFunction() { JSValueUnprotect(context->globalContext(), value); }

  void call(const PLMValue& argument) const {
    JSGlobalContextRef ctx = context->globalContext();
    JSObjectRef function = JSValueToObject(ctx, value, nullptr);
    if (!function || !JSObjectIsFunction(ctx, function)) return;
    JSValueRef exception = nullptr;
    plm::js::call(ctx, function, {plm::js::fromValue(ctx, argument)}, &exception);
    if (exception) context->reportException(exception);
  }
};

PLMValue errorObject(const std::string& text) {
  return PLMValue(PLMDictionary{{"error", PLMValue(text)}});
}

}  // namespace

std::variant<PLMScriptRequest, std::string> PLMScriptFetch::requestFromValue(
    const PLMValue& request, const PLMScriptFetchSettings& settings,
    const std::function<void(const std::string&)>& log) {
  if (!request.isDictionary()) return std::string("error request.");
  const PLMValue& urlValue = request["url"];
  if (!urlValue.isString()) return std::string("bad url.");
  auto url = PLMURL::URLWithString(*urlValue.string());
  if (!url || !(url->hasScheme("http") || url->hasScheme("https"))) return std::string("bad url.");

  PLMScriptRequest out;
  out.URLString = *urlValue.string();
  out.timeoutSeconds = settings.timeoutSeconds;
  const PLMValue& opts = request["opts"];
  if (opts.isDictionary()) {
    if (auto redirection = booleanOption(opts["redirection"])) out.redirection = *redirection;
    if (opts["filter"].isString()) out.filter = *opts["filter"].string();
    if (settings.readRoutingOptions) {
      if (opts["policy"].isString() && !opts["policy"].string()->empty()) out.policy = *opts["policy"].string();
      if (auto skip = booleanOption(opts["skip-cert-verify"])) out.skipCertificateVerification = *skip;
    }
  }
  out.HTTPMethod = request["method"].isString() ? *request["method"].string() : "GET";

  std::string charset = "UTF-8";
  const PLMValue& headers = request["headers"];
  if (headers.isDictionary()) {
    for (const auto& [name, value] : *headers.dictionary()) {
      auto text = headerText(value);
      if (!text) {
        log(fmt::format("[Exception]: Type error for HTTP header field {}:{}.", name, value.description()));
        continue;
      }
      out.headerFields.emplace_back(name, *text);
    }
    charset = PLMHTTPRecord::encodingFromContentType(out.valueForHTTPHeaderField("Content-Type"));
  }
  if (!out.valueForHTTPHeaderField("User-Agent")) out.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");

  const PLMValue& body = request["body"];
  if (body.isString()) {
    if (auto bytes = plm_encodeText(*body.string(), charset)) out.HTTPBody = std::move(*bytes);
  } else if (request.dictionary()->count("body")) {
    log("Invalid request body.");
  }
  return out;
}

std::variant<PLMScriptRequest, std::string> PLMScriptFetch::requestFromScript(
    JSContextRef ctx, JSValueRef request, const PLMScriptFetchSettings& settings,
    const std::function<void(const std::string&)>& log) {
  if (!plm::js::isPlainObject(ctx, request)) return std::string("error request.");
  auto value = plm::js::toValue(ctx, request);
  if (!value) return std::string("error request.");
  return requestFromValue(*value, settings, log);
}

void PLMScriptFetch::sendWithPromise(const std::shared_ptr<PLMJSContext>& context,
                                     const std::shared_ptr<PLMContextScriptRun>& run,
                                     std::variant<PLMScriptRequest, std::string> built, JSValueRef resolve,
                                     JSValueRef reject, const std::function<void(PLMScriptRequest)>& send) {
  auto rejectHeld = std::make_shared<HeldFunction>(context, reject);
  if (auto* error = std::get_if<std::string>(&built)) {
    rejectHeld->call(errorObject(*error));
    return;
  }
  auto resolveHeld = std::make_shared<HeldFunction>(context, resolve);
  PLMScriptRequest request = std::move(std::get<PLMScriptRequest>(built));
  // The first answer settles the promise; the closures then let go of the functions.
  struct Settle {
    std::mutex lock;
    std::shared_ptr<HeldFunction> resolve, reject;
    std::shared_ptr<PLMContextScriptRun> run;
  };
  auto settle = std::make_shared<Settle>();
  settle->resolve = resolveHeld;
  settle->reject = rejectHeld;
  settle->run = run;
  if (run) run->beginWork();
  auto take = [settle](bool resolving) -> std::shared_ptr<HeldFunction> {
    std::lock_guard<std::mutex> guard(settle->lock);
    auto chosen = resolving ? settle->resolve : settle->reject;
    settle->resolve.reset();
    settle->reject.reset();
    return chosen;
  };
  request.resolve = [settle, take](PLMScriptResponse response) {
    if (auto f = take(true)) {
      PLMDictionary object{{"statusCode", PLMValue(response.statusCode)},
                           {"headers", PLMValue(response.headerDictionary())},
                           {"body", PLMValue(response.bodyText())}};
      f->call(PLMValue(std::move(object)));
      if (settle->run) settle->run->endWork();
    }
  };
  request.reject = [settle, take](std::string error) {
    if (auto f = take(false)) {
      f->call(errorObject(error));
      if (settle->run) settle->run->endWork();
    }
  };
  if (send) {
    send(std::move(request));
  } else {
    sendHTTPRequest(std::move(request));
  }
}

void PLMScriptFetch::sendHTTPRequest(PLMScriptRequest request) {
  auto url = PLMURL::URLWithString(request.URLString);
  if (!url || !url->host() || url->host()->empty() || !(url->hasScheme("http") || url->hasScheme("https"))) {
    PLMLogError("[PLMHTTPSession] Error with reason {} for URL {}", "Invalid HTTP request", request.URLString);
    if (request.reject) request.reject("Invalid HTTP request");
    return;
  }
  auto resolve = std::move(request.resolve);
  auto reject = std::move(request.reject);
  PLMScriptHTTPClient::shared()->send(
      request, [resolve, reject](std::optional<PLMScriptResponse> response, std::optional<std::string> error) {
        if (response) {
          if (resolve) resolve(std::move(*response));
        } else if (reject) {
          reject(error.value_or("Unknown error"));
        }
      });
}
