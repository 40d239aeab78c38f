#include "script/PLMJSBinding.h"

#include <cmath>
#include <limits>
#include <span>

#include "platform/PLMStrings.h"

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

}  // namespace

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
