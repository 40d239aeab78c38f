#include "script/PLMJSBinding.h"

#include <cmath>
#include <csignal>
#include <limits>
#include <mutex>
#include <span>

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

// Exported by the library, not declared in its public headers.
extern "C" bool JSConfigureSignalForGC(int signal);

namespace plm::js {

namespace {

constexpr int kMaximumDepth = 64;

// The closure of a native function lives in its object's private slot and goes with
// the object when the collector frees it.
JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t count,
                      const JSValueRef arguments[], JSValueRef* exception) {
  auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
  if (!native) return JSValueMakeUndefined(ctx);
  std::vector<JSValueRef> args(arguments, arguments + count);
  JSValueRef result = (*native)(ctx, thisObject, args, exception);
  return result ? result : JSValueMakeUndefined(ctx);
}

void finalizeNative(JSObjectRef object) {
  delete static_cast<NativeFunction*>(JSObjectGetPrivate(object));
}

JSClassRef nativeFunctionClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Function";
    definition.callAsFunction = callNative;
    definition.finalize = finalizeNative;
    return JSClassCreate(&definition);
  }();
  return cls;
}

std::optional<PLMValue> toValueAt(JSContextRef ctx, JSValueRef value, int depth) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
      return std::nullopt;
    case kJSTypeNull:
      return PLMValue();
    case kJSTypeBoolean:
      return PLMValue(JSValueToBoolean(ctx, value));
    case kJSTypeNumber: {
      double number = JSValueToNumber(ctx, value, nullptr);
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.007199254740992e15)
        return PLMValue(int64_t(number));
      return PLMValue(number);
    }
    case kJSTypeString:
      return PLMValue(toString(ctx, value));
    case kJSTypeSymbol:
    case kJSTypeBigInt:
      return PLMValue(toString(ctx, value));
    case kJSTypeObject:
      break;
  }
  if (depth > kMaximumDepth || isFunction(ctx, value)) return PLMValue(toString(ctx, value));
  if (isDate(ctx, value)) {
    double ms = JSValueToNumber(ctx, value, nullptr);
    return PLMValue(PLMDate::fromUnix(ms / 1000.0));
  }
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (!object) return PLMValue();
  if (isArray(ctx, value)) {
    PLMArray array;
    double length = JSValueToNumber(ctx, property(ctx, object, "length"), nullptr);
    for (unsigned i = 0; std::isfinite(length) && i < length && i < (1u << 24); i++) {
      JSValueRef element = JSObjectGetPropertyAtIndex(ctx, object, i, nullptr);
      array.push_back(toValueAt(ctx, element, depth + 1).value_or(PLMValue()));
    }
    return PLMValue(std::move(array));
  }
  PLMDictionary dictionary;
  for (const auto& name : propertyNames(ctx, object)) {
    JSValueRef member = property(ctx, object, name);
    if (auto converted = toValueAt(ctx, member, depth + 1)) dictionary.emplace(name, std::move(*converted));
  }
  return PLMValue(std::move(dictionary));
}

JSValueRef constructorResult(JSContextRef ctx, std::string_view constructor, const std::vector<JSValueRef>& args) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef ctor = property(ctx, global, constructor);
  JSObjectRef ctorObject = JSValueToObject(ctx, ctor, nullptr);
  if (!ctorObject) return nullptr;
  return JSObjectCallAsConstructor(ctx, ctorObject, args.size(), args.data(), nullptr);
}

// Byte strings in the manner of the web: one character per byte, 0-255.
JSValueRef nativeBtoa(JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef* exception) {
  std::string text = args.empty() ? "undefined" : plm::js::toString(ctx, args[0]);
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = plm_nextCodePoint(text, i);
    if (c > 0xFF) {
      *exception = plm::js::makeString(ctx, "InvalidCharacterError: The string contains characters outside Latin1.");
      return nullptr;
    }
    bytes.push_back(uint8_t(c));
  }
  return plm::js::makeString(ctx, plm_base64Encode(std::span<const uint8_t>(bytes)));
}

JSValueRef nativeAtob(JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef* exception) {
  std::string text = args.empty() ? "undefined" : plm::js::toString(ctx, args[0]);
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact.push_back(c);
  if (compact.size() % 4 == 1) {
    *exception = plm::js::makeString(ctx, "InvalidCharacterError: The string is not correctly encoded.");
    return nullptr;
  }
  while (compact.size() % 4) compact.push_back('=');
  auto bytes = plm_base64Decode(compact);
  if (!bytes) {
    *exception = plm::js::makeString(ctx, "InvalidCharacterError: The string is not correctly encoded.");
    return nullptr;
  }
  std::string out;
  for (uint8_t b : *bytes) {
    if (b < 0x80) {
      out.push_back(char(b));
    } else {
      out.push_back(char(0xC0 | (b >> 6)));
      out.push_back(char(0x80 | (b & 0x3F)));
    }
  }
  return plm::js::makeString(ctx, out);
}

// UTF-8 text coding for scripts; JavaScriptCore alone has none.
constexpr const char* kTextCodingPrelude = R"JS(
(function (global) {
  if (typeof global.TextEncoder === 'undefined') {
    global.TextEncoder = class TextEncoder {
      get encoding() { return 'utf-8'; }
      encode(input) {
        const s = String(input === undefined ? '' : input);
        const out = [];
        for (let i = 0; i < s.length; i++) {
          let c = s.charCodeAt(i);
          if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
            const d = s.charCodeAt(i + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) { c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00); i++; }
          }
          if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
          if (c < 0x80) out.push(c);
          else if (c < 0x800) out.push(0xC0 | (c >> 6), 0x80 | (c & 63));
          else if (c < 0x10000) out.push(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
          else out.push(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        }
        return new Uint8Array(out);
      }
    };
  }
  if (typeof global.TextDecoder === 'undefined') {
    global.TextDecoder = class TextDecoder {
      constructor(label) {
        const name = String(label === undefined ? 'utf-8' : label).toLowerCase();
        if (name !== 'utf-8' && name !== 'utf8') throw new RangeError('The encoding ' + name + ' is not supported.');
      }
      get encoding() { return 'utf-8'; }
      decode(input) {
        if (input === undefined) return '';
        const b = input instanceof ArrayBuffer ? new Uint8Array(input)
                : new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
        let out = '';
        for (let i = 0; i < b.length;) {
          const c = b[i];
          let cp = 0xFFFD, n = 1;
          if (c < 0x80) { cp = c; }
          else if (c >= 0xC2 && c < 0xE0 && i + 1 < b.length && (b[i + 1] & 0xC0) === 0x80) {
            cp = ((c & 31) << 6) | (b[i + 1] & 63); n = 2;
          } else if (c >= 0xE0 && c < 0xF0 && i + 2 < b.length && (b[i + 1] & 0xC0) === 0x80 && (b[i + 2] & 0xC0) === 0x80) {
            cp = ((c & 15) << 12) | ((b[i + 1] & 63) << 6) | (b[i + 2] & 63); n = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) { cp = 0xFFFD; n = 1; }
          } else if (c >= 0xF0 && c < 0xF5 && i + 3 < b.length && (b[i + 1] & 0xC0) === 0x80 && (b[i + 2] & 0xC0) === 0x80 && (b[i + 3] & 0xC0) === 0x80) {
            cp = ((c & 7) << 18) | ((b[i + 1] & 63) << 12) | ((b[i + 2] & 63) << 6) | (b[i + 3] & 63); n = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) { cp = 0xFFFD; n = 1; }
          }
          out += String.fromCodePoint(cp);
          i += n;
        }
        return out;
      }
    };
  }
})(this);
)JS";

bool shouldTerminate(JSContextRef, void* group) {
  static_cast<ContextGroup*>(group)->markTerminated();
  PLMLogError("[PLMJSContext] A script ran past its time limit and was stopped.");
  return true;
}

// JavaScriptCore stops and restarts threads for its collector with a signal, SIGUSR1
// unless told otherwise, and its handler crashes on a thread it did not stop. The
// engine's SIGUSR1 (log the TCP counts) is the user's, so the collector takes a
// real-time signal nothing else here sends. It must be chosen before the first group.
JSContextGroupRef createGroup() {
  static std::once_flag once;
  std::call_once(once, [] { JSConfigureSignalForGC(SIGRTMIN + 4); });
  return JSContextGroupCreate();
}

}  // namespace

ContextGroup::ContextGroup(double limit) : ref_(createGroup()) {
  setLimit(limit);
}

ContextGroup::~ContextGroup() {
  JSContextGroupRelease(ref_);
}

void ContextGroup::setLimit(double seconds) {
  JSContextGroupSetExecutionTimeLimit(ref_, seconds, shouldTerminate, this);
}

void installWebHelpers(JSGlobalContextRef ctx) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  setFunction(ctx, global, "btoa", nativeBtoa);
  setFunction(ctx, global, "atob", nativeAtob);
  evaluate(ctx, kTextCodingPrelude, nullptr);
}

String::String(std::string_view text) {
  std::string copy(text);
  ref_ = JSStringCreateWithUTF8CString(copy.c_str());
}

String::~String() {
  JSStringRelease(ref_);
}

std::string toUTF8(JSStringRef string) {
  if (!string) return {};
  size_t capacity = JSStringGetMaximumUTF8CStringSize(string);
  std::string out(capacity, '\0');
  size_t written = JSStringGetUTF8CString(string, out.data(), capacity);
  out.resize(written ? written - 1 : 0);
  return out;
}

std::string toString(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return {};
  std::string out = toUTF8(string);
  JSStringRelease(string);
  return out;
}

JSValueRef makeString(JSContextRef ctx, std::string_view text) {
  String string(text);
  return JSValueMakeString(ctx, string.get());
}

bool isFunction(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return false;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  return object && JSObjectIsFunction(ctx, object);
}

bool isArray(JSContextRef ctx, JSValueRef value) {
  return value && JSValueIsArray(ctx, value);
}

bool isDate(JSContextRef ctx, JSValueRef value) {
  return value && JSValueIsDate(ctx, value);
}

bool isPlainObject(JSContextRef ctx, JSValueRef value) {
  return value && JSValueIsObject(ctx, value) && !isArray(ctx, value) && !isFunction(ctx, value) && !isDate(ctx, value);
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), nullptr);
  return value ? value : JSValueMakeUndefined(ctx);
}

void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value) {
  String key(name);
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

std::vector<std::string> propertyNames(JSContextRef ctx, JSObjectRef object) {
  std::vector<std::string> names;
  JSPropertyNameArrayRef array = JSObjectCopyPropertyNames(ctx, object);
  size_t count = JSPropertyNameArrayGetCount(array);
  names.reserve(count);
  for (size_t i = 0; i < count; i++) names.push_back(toUTF8(JSPropertyNameArrayGetNameAtIndex(array, i)));
  JSPropertyNameArrayRelease(array);
  return names;
}

JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, NativeFunction function) {
  JSObjectRef object = JSObjectMake(ctx, nativeFunctionClass(), new NativeFunction(std::move(function)));
  // Scripts see a function: Function.prototype methods and typeof "function".
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef functionCtor = JSValueToObject(ctx, property(ctx, global, "Function"), nullptr);
  if (functionCtor) {
    JSValueRef prototype = property(ctx, functionCtor, "prototype");
    JSObjectSetPrototype(ctx, object, prototype);
  }
  (void)name;
  return object;
}

void setFunction(JSContextRef ctx, JSObjectRef object, std::string_view name, NativeFunction function) {
  setProperty(ctx, object, name, makeFunction(ctx, name, std::move(function)));
}

JSValueRef evaluate(JSContextRef ctx, std::string_view script, JSValueRef* exception, std::string_view sourceURL) {
  String text(script);
  std::optional<String> url;
  if (!sourceURL.empty()) url.emplace(sourceURL);
  JSValueRef thrown = nullptr;
  JSValueRef result = JSEvaluateScript(ctx, text.get(), nullptr, url ? url->get() : nullptr, 1, &thrown);
  if (exception) *exception = thrown;
  return thrown ? nullptr : result;
}

JSValueRef call(JSContextRef ctx, JSObjectRef function, const std::vector<JSValueRef>& arguments,
                JSValueRef* exception) {
  JSValueRef thrown = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, function, nullptr, arguments.size(), arguments.data(), &thrown);
  if (exception) *exception = thrown;
  return thrown ? nullptr : result;
}

std::optional<std::string> JSONText(JSContextRef ctx, JSValueRef value, unsigned indent) {
  if (!value) return std::nullopt;
  JSValueRef exception = nullptr;
  JSStringRef json = JSValueCreateJSONString(ctx, value, indent, &exception);
  if (!json) return std::nullopt;
  std::string out = toUTF8(json);
  JSStringRelease(json);
  return out;
}

JSValueRef fromJSONText(JSContextRef ctx, std::string_view json) {
  String text(json);
  return JSValueMakeFromJSONString(ctx, text.get());
}

std::optional<PLMValue> toValue(JSContextRef ctx, JSValueRef value) {
  if (!value) return std::nullopt;
  return toValueAt(ctx, value, 0);
}

JSValueRef fromValue(JSContextRef ctx, const PLMValue& value) {
  switch (value.type()) {
    case PLMValue::Type::Null:
    case PLMValue::Type::Object:
      return JSValueMakeNull(ctx);
    case PLMValue::Type::Bool:
      return JSValueMakeBoolean(ctx, value.boolValue());
    case PLMValue::Type::Integer:
      return JSValueMakeNumber(ctx, double(value.integerValue()));
    case PLMValue::Type::Real:
      return JSValueMakeNumber(ctx, value.doubleValue());
    case PLMValue::Type::String:
      return makeString(ctx, *value.string());
    case PLMValue::Type::Data:
      return makeString(ctx, plm_base64Encode(std::span<const uint8_t>(*value.data())));
    case PLMValue::Type::Date: {
      double ms = (value.date()->secondsSinceReferenceDate + PLMDate::kReferenceDateUnix) * 1000.0;
      JSValueRef arg = JSValueMakeNumber(ctx, ms);
      JSValueRef date = constructorResult(ctx, "Date", {arg});
      return date ? date : JSValueMakeNull(ctx);
    }
    case PLMValue::Type::Array: {
      std::vector<JSValueRef> elements;
      for (const auto& element : *value.array()) elements.push_back(fromValue(ctx, element));
      JSObjectRef array = JSObjectMakeArray(ctx, elements.size(), elements.data(), nullptr);
      return array ? JSValueRef(array) : JSValueMakeNull(ctx);
    }
    case PLMValue::Type::Dictionary: {
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, member] : *value.dictionary()) setProperty(ctx, object, key, fromValue(ctx, member));
      return object;
    }
  }
  return JSValueMakeUndefined(ctx);
}

std::string exceptionMessage(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return {};
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    if (object) {
      JSValueRef message = property(ctx, object, "message");
      if (!JSValueIsUndefined(ctx, message)) return toString(ctx, message);
    }
  }
  return toString(ctx, exception);
}

std::string exceptionText(JSContextRef ctx, JSValueRef exception) {
  if (isPlainObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    if (object && JSValueIsUndefined(ctx, property(ctx, object, "message")))
      if (auto json = JSONText(ctx, exception)) return *json;
  }
  return exceptionMessage(ctx, exception);
}

}  // namespace plm::js
