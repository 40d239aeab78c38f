#pragma once
// The glue between native code and JavaScriptCore's C API: strings, values, native
// functions with closures, exceptions, conversions to and from PLMValue, and the two
// calls Debian's library exports without declaring them.
//
// Only the script library's own sources include this header: JavaScriptCore's headers
// stay out of every other translation unit. Every function here may be called on any
// thread; JavaScriptCore takes the lock of the context's group for each call.
#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMValue.h"

extern "C" {
// Exported by libjavascriptcoregtk-4.1 but absent from its installed headers.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                            JSValueRef* exception);
}

namespace plm::js {

// A context group (one virtual machine) whose every entry into script runs under a
// CPU-time limit; the watchdog's stop is remembered until reset. One context of a group
// runs at a time, so one flag serves the group.
class ContextGroup {
 public:
  explicit ContextGroup(double limitSeconds);
  ~ContextGroup();
  ContextGroup(const ContextGroup&) = delete;
  ContextGroup& operator=(const ContextGroup&) = delete;
  JSContextGroupRef ref() const { return ref_; }
  void setLimit(double seconds);
  void resetTerminated() { terminated_ = false; }
  bool wasTerminated() const { return terminated_; }
  void markTerminated() { terminated_ = true; }

 private:
  JSContextGroupRef ref_;
  std::atomic<bool> terminated_{false};
};

// atob, btoa, TextEncoder and TextDecoder (UTF-8) on the global object: JavaScriptCore
// alone has none of them.
void installWebHelpers(JSGlobalContextRef ctx);

// A JavaScript string made from UTF-8 text, released with the object.
class String {
 public:
  explicit String(std::string_view text);
  ~String();
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

std::string toUTF8(JSStringRef string);
// The value's string conversion (String(value)); empty when that throws.
std::string toString(JSContextRef ctx, JSValueRef value);
JSValueRef makeString(JSContextRef ctx, std::string_view text);

bool isFunction(JSContextRef ctx, JSValueRef value);
bool isPlainObject(JSContextRef ctx, JSValueRef value);  // an object, not array, function or date
bool isArray(JSContextRef ctx, JSValueRef value);
bool isDate(JSContextRef ctx, JSValueRef value);

JSValueRef property(JSContextRef ctx, JSObjectRef object, std::string_view name);
void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value);
std::vector<std::string> propertyNames(JSContextRef ctx, JSObjectRef object);

// A native function; `this` and the arguments as given. A returned nullptr is undefined.
using NativeFunction = std::function<JSValueRef(JSContextRef ctx, JSObjectRef thisObject,
                                                const std::vector<JSValueRef>& arguments, JSValueRef* exception)>;
JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, NativeFunction function);
void setFunction(JSContextRef ctx, JSObjectRef object, std::string_view name, NativeFunction function);

// Evaluates a script text; nullptr with `*exception` set when it throws or is stopped.
JSValueRef evaluate(JSContextRef ctx, std::string_view script, JSValueRef* exception, std::string_view sourceURL = {});
// Calls a function with the arguments; the same result convention.
JSValueRef call(JSContextRef ctx, JSObjectRef function, const std::vector<JSValueRef>& arguments,
                JSValueRef* exception);

// JSON text of a value (JSON.stringify), nullopt when it has none (undefined, a
// function) or the conversion throws.
std::optional<std::string> JSONText(JSContextRef ctx, JSValueRef value, unsigned indent = 0);
// A value from JSON text, nullptr when the text is no JSON.
JSValueRef fromJSONText(JSContextRef ctx, std::string_view json);

// Conversions. From script: undefined gives nullopt; null a null value; numbers an
// integer when whole, else a real; dates a date; arrays and objects recursively
// (functions and values nested too deep become their string conversion).
std::optional<PLMValue> toValue(JSContextRef ctx, JSValueRef value);
// To script: null, booleans, numbers, strings, dates, arrays, dictionaries; data as
// its Base64 text; records as null.
JSValueRef fromValue(JSContextRef ctx, const PLMValue& value);

// The message of a thrown value: its "message" member when it has one, else its
// string conversion.
std::string exceptionMessage(JSContextRef ctx, JSValueRef exception);
// An exception as the script API reports it: a plain object without a message as JSON
// text, anything else as its message.
std::string exceptionText(JSContextRef ctx, JSValueRef exception);

}  // namespace plm::js
