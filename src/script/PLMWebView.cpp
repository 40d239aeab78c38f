#include "script/PLMWebView.h"

#include <atomic>

#include "foundation/PLMFileManager.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSBinding.h"
#include "script/PLMScriptRequest.h"

namespace {

std::atomic<uint64_t> gWebViewIndex{0};

// The bytes of a body argument: text as UTF-8, typed arrays and buffers as they are.
std::optional<PLMData> bodyBytes(JSContextRef ctx, JSValueRef value) {
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return std::nullopt;
  if (JSValueIsObject(ctx, value)) {
    JSObjectRef object = JSValueToObject(ctx, value, nullptr);
    JSTypedArrayType kind = JSValueGetTypedArrayType(ctx, value, nullptr);
    if (kind == kJSTypedArrayTypeArrayBuffer) {
      auto* bytes = static_cast<uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr));
      size_t length = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
      return PLMData(bytes, bytes + length);
    }
    if (kind != kJSTypedArrayTypeNone) {
      auto* bytes = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
      size_t offset = JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
      size_t length = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
      return PLMData(bytes + offset, bytes + offset + length);
    }
  }
  std::string text = plm::js::toString(ctx, value);
  return PLMData(text.begin(), text.end());
}

void freeBytes(void* bytes, void*) {
  delete[] static_cast<uint8_t*>(bytes);
}

JSValueRef makeBytes(JSContextRef ctx, const PLMData& data) {
  auto* copy = new uint8_t[data.size() ? data.size() : 1];
  std::copy(data.begin(), data.end(), copy);
  return JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, copy, data.size(), freeBytes, nullptr,
                                               nullptr);
}

}  // namespace

std::shared_ptr<PLMWebView> PLMWebView::create(PLMWebViewHost* host, bool reuseEnabled) {
  std::shared_ptr<PLMWebView> view(new PLMWebView(host));
  view->webViewReuseEnabled = reuseEnabled;
  view->webViewIndex = ++gWebViewIndex;
  return view;
}

PLMWebView::PLMWebView(PLMWebViewHost* host) : host_(host) {}

PLMWebView::~PLMWebView() {
  if (context_) JSGlobalContextRelease(context_);
}

void PLMWebView::detach() {
  host_ = nullptr;
}

void PLMWebView::loadBlankPage() {
  if (!host_) return;
  if (context_) JSGlobalContextRelease(context_);
  context_ = JSGlobalContextCreateInGroup(host_->webViewGroup().ref(), nullptr);
  plm::js::installWebHelpers(context_);
  installNatives();
  std::weak_ptr<PLMWebView> weak = shared_from_this();
  host_->webViewQueue()->async([weak] {
    auto view = weak.lock();
    if (view && view->host_) view->host_->webViewDidFinishNavigation(view);
  });
}

void PLMWebView::installNatives() {
  JSObjectRef global = JSContextGetGlobalObject(context_);
  JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
  std::weak_ptr<PLMWebView> weak = weak_from_this();
  plm::js::setFunction(
      context_, native, "schemeRequest",
      [weak](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) -> JSValueRef {
        auto view = weak.lock();
        PLMBridgeRequest request;
        if (!args.empty() && plm::js::isPlainObject(ctx, args[0])) {
          auto headers = plm::js::toValue(ctx, args[0]);
          if (headers && headers->dictionary())
            for (const auto& [name, value] : *headers->dictionary())
              request.headers[plm_lowercase(name)] = value.isString() ? *value.string() : value.description();
        }
        if (args.size() > 1) request.body = bodyBytes(ctx, args[1]);
        PLMBridgeResponse response;
        auto it = request.headers.find(PLMJSEngineConstBridgeNameIdentifier);
        if (view && view->host_ && it != request.headers.end())
          response = view->host_->webViewSchemeRequest(view, request);
        PLMDictionary headers;
        for (const auto& [name, value] : response.headers) headers[name] = PLMValue(value);
        PLMDictionary out{{"status", PLMValue(int64_t(response.status))},
                          {"headers", PLMValue(std::move(headers))},
                          {"body", PLMValue(response.body)}};
        return plm::js::fromValue(ctx, PLMValue(std::move(out)));
      });
  plm::js::setFunction(
      context_, native, "postMessage",
      [weak](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) -> JSValueRef {
        auto view = weak.lock();
        if (!view || !view->host_ || args.empty()) return nullptr;
        std::string name = plm::js::toString(ctx, args[0]);
        PLMValue body = args.size() > 1 ? plm::js::toValue(ctx, args[1]).value_or(PLMValue()) : PLMValue();
        // The handler runs later on the queue, as a web view delivers its messages.
        view->host_->webViewQueue()->async([weak, name, body] {
          auto view = weak.lock();
          if (view && view->host_) view->host_->webViewDidReceiveScriptMessage(view, name, body);
        });
        return nullptr;
      });
  plm::js::setFunction(context_, native, "md5",
                       [](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         std::string text = args.empty() ? std::string() : plm::js::toString(ctx, args[0]);
                         return plm::js::makeString(ctx, PLMFileManager::MD5FromString(text).value_or(""));
                       });
  plm::js::setFunction(context_, native, "decodeText",
                       [](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         auto bytes = args.empty() ? std::nullopt : bodyBytes(ctx, args[0]);
                         std::string charset = args.size() > 1 ? plm::js::toString(ctx, args[1]) : "utf-8";
                         PLMScriptResponse decoder;
                         decoder.body = bytes.value_or(PLMData());
                         decoder.textEncodingName = charset;
                         return plm::js::makeString(ctx, decoder.bodyText());
                       });
  plm::js::setFunction(context_, native, "bytes",
                       [](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         // Base64 text to a Uint8Array.
                         std::string text = args.empty() ? std::string() : plm::js::toString(ctx, args[0]);
                         auto decoded = plm_base64Decode(text);
                         return makeBytes(ctx, decoded ? PLMData(decoded->begin(), decoded->end()) : PLMData());
                       });
  plm::js::setProperty(context_, global, "$$PLMNative", native);
}

PLMWebViewEvaluation PLMWebView::run(const std::function<const void*(const void** exception)>& body) {
  PLMWebViewEvaluation evaluation;
  if (!context_ || !host_) {
    evaluation.code = PLMWebViewEvaluation::Invalidated;
    return evaluation;
  }
  host_->webViewGroup().resetTerminated();
  const void* exception = nullptr;
  auto result = static_cast<JSValueRef>(body(&exception));
  if (exception) {
    evaluation.code = PLMWebViewEvaluation::ExceptionOccurred;
    evaluation.message = plm::js::exceptionMessage(context_, static_cast<JSValueRef>(exception));
    evaluation.terminated = host_->webViewGroup().wasTerminated();
  } else if (result) {
    evaluation.result = plm::js::toValue(context_, result);
    if (!evaluation.result && !JSValueIsUndefined(context_, result))
      evaluation.code = PLMWebViewEvaluation::ResultTypeUnsupported;
  }
  return evaluation;
}

void PLMWebView::complete(Completion completion, PLMWebViewEvaluation evaluation) {
  if (!completion) return;
  auto queue = host_ ? host_->webViewQueue() : PLMDispatchQueue::global();
  queue->async([completion = std::move(completion), evaluation = std::move(evaluation)] { completion(evaluation); });
}

void PLMWebView::evaluateJavaScript(const std::string& script, Completion completion) {
  auto evaluation = run([&](const void** exception) -> const void* {
    JSValueRef thrown = nullptr;
    JSValueRef result = plm::js::evaluate(context_, script, &thrown);
    *exception = thrown;
    return result;
  });
  complete(std::move(completion), std::move(evaluation));
}

void PLMWebView::callBridgeFunction(const std::string& name, const std::vector<PLMValue>& arguments,
                                    Completion completion) {
  auto evaluation = run([&](const void** exception) -> const void* {
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSValueRef base = plm::js::property(context_, global, "$$PLMBase");
    JSObjectRef baseObject = JSValueIsObject(context_, base) ? JSValueToObject(context_, base, nullptr) : nullptr;
    JSValueRef function = baseObject ? plm::js::property(context_, baseObject, name) : nullptr;
    if (!function || !plm::js::isFunction(context_, function)) {
      *exception = plm::js::makeString(context_, "TypeError: $$PLMBase." + name + " is not a function");
      return nullptr;
    }
    std::vector<JSValueRef> args;
    for (const auto& argument : arguments) args.push_back(plm::js::fromValue(context_, argument));
    JSValueRef thrown = nullptr;
    JSValueRef result = JSObjectCallAsFunction(context_, JSValueToObject(context_, function, nullptr), baseObject,
                                               args.size(), args.data(), &thrown);
    *exception = thrown;
    return result;
  });
  complete(std::move(completion), std::move(evaluation));
}

void PLMWebView::setGlobalMember(const std::string& object, const std::string& name, const PLMValue& value) {
  if (!context_) return;
  JSObjectRef global = JSContextGetGlobalObject(context_);
  if (object.empty()) {
    plm::js::setProperty(context_, global, name, plm::js::fromValue(context_, value));
    return;
  }
  JSValueRef holder = plm::js::property(context_, global, object);
  if (!JSValueIsObject(context_, holder)) {
    holder = JSObjectMake(context_, nullptr, nullptr);
    plm::js::setProperty(context_, global, object, holder);
  }
  plm::js::setProperty(context_, JSValueToObject(context_, holder, nullptr), name, plm::js::fromValue(context_, value));
}
