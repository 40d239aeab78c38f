#include "script/PLMJSContext.h"

#include <mutex>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSBinding.h"

namespace {

constexpr uint32_t kNumberOfTypes = 5;

struct TypeSlot {
  int32_t maximum;
  int32_t current = 0;
  std::weak_ptr<PLMJSContext::Group> group;
};

struct Registry {
  std::mutex lock;
  // default, backend, debug task, cron task, rewrite
  TypeSlot slots[kNumberOfTypes] = {{1024, 0, {}}, {1, 0, {}}, {9, 0, {}}, {6, 0, {}}, {2, 0, {}}};
  int32_t maximumTotal = 1024;
  double timeLimit = PLMJSContext::kDefaultExecutionTimeLimit;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

int32_t totalLocked(const Registry& r) {
  int32_t total = 0;
  for (const auto& slot : r.slots) total += slot.current;
  return total;
}

// Byte strings in the manner of the web: one character per byte, 0-255.
JSValueRef btoa(JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef* exception) {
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

JSValueRef atob(JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef* exception) {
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

bool shouldTerminate(JSContextRef, void* group);

}  // namespace

struct PLMJSContext::Group {
  JSContextGroupRef ref = nullptr;
  // Set by the watchdog; one context of the group runs at a time.
  bool terminated = false;

  explicit Group(double limit) {
    ref = JSContextGroupCreate();
    applyLimit(limit);
  }
  ~Group() { JSContextGroupRelease(ref); }
  void applyLimit(double seconds) { JSContextGroupSetExecutionTimeLimit(ref, seconds, shouldTerminate, this); }
};

namespace {

bool shouldTerminate(JSContextRef, void* group) {
  static_cast<PLMJSContext::Group*>(group)->terminated = true;
  PLMLogError("[PLMJSContext] A script ran past its time limit and was stopped.");
  return true;
}

void setMaximum(uint32_t type, int32_t maximum) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.slots[type].maximum = maximum;
}

}  // namespace

std::shared_ptr<PLMJSContext> PLMJSContext::contextWithType(uint32_t type) {
  auto& r = registry();
  std::shared_ptr<Group> group;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (totalLocked(r) >= r.maximumTotal) return nullptr;
    if (type >= kNumberOfTypes) return nullptr;
    auto& slot = r.slots[type];
    if (slot.current >= slot.maximum) return nullptr;
    slot.current++;
    group = slot.group.lock();
    if (!group) {
      group = std::make_shared<Group>(r.timeLimit);
      slot.group = group;
    }
  }
  std::shared_ptr<PLMJSContext> context(new PLMJSContext(type, std::move(group)));
  PLMNotificationCenter::defaultCenter().post(
      PLMJSContextNotificationContextAllocated,
      PLMValue(PLMDictionary{{PLMJSContextNotificationContextUserInfoKey, PLMValue(int64_t(type))}}));
  return context;
}

PLMJSContext::PLMJSContext(uint32_t type, std::shared_ptr<Group> group)
    : contextType_(type), identifier_(PLMSystemInfo::UUIDString()), group_(std::move(group)) {
  context_ = JSGlobalContextCreateInGroup(group_->ref, nullptr);
  JSObjectRef global = JSContextGetGlobalObject(context_);
  plm::js::setFunction(context_, global, "btoa", btoa);
  plm::js::setFunction(context_, global, "atob", atob);
  plm::js::evaluate(context_, kTextCodingPrelude, nullptr);
  // A rejection nobody handles is an exception of the script as well.
  JSObjectRef onRejection =
      plm::js::makeFunction(context_, "unhandledRejection",
                            [handler = handler_](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args,
                                                 JSValueRef*) -> JSValueRef {
                              if (*handler) (*handler)(ctx, args.size() > 1 ? args[1] : JSValueMakeUndefined(ctx));
                              return nullptr;
                            });
  JSGlobalContextSetUnhandledRejectionCallback(context_, onRejection, nullptr);
}

PLMJSContext::~PLMJSContext() {
  auto& r = registry();
  int32_t reported = 0;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (contextType_ < kNumberOfTypes) {
      r.slots[contextType_].current--;
      reported = r.slots[contextType_].current;
      // Task contexts are counted together: the number of task runs still alive.
      if (contextType_ == PLMJSContextTypeDebugTask || contextType_ == PLMJSContextTypeCronTask)
        reported = r.slots[PLMJSContextTypeDebugTask].current + r.slots[PLMJSContextTypeCronTask].current;
    }
  }
  PLMNotificationCenter::defaultCenter().post(
      PLMJSContextNotificationContextDeallocated,
      PLMValue(PLMDictionary{{PLMJSContextNotificationContextUserInfoKey, PLMValue(int64_t(contextType_))},
                             {PLMJSContextNotificationContextUserInfoIdentifier, PLMValue(identifier_)},
                             {PLMJSContextNotificationContextUserInfoCurrentTypeCount, PLMValue(int64_t(reported))}}));
  // The rejection callback's closure may outlive this object inside the collector.
  *handler_ = nullptr;
  JSGlobalContextRelease(context_);
}

void PLMJSContext::maxTotalContext(int32_t maximum) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.maximumTotal = maximum;
}
void PLMJSContext::maxBackendContext(int32_t maximum) {
  setMaximum(PLMJSContextTypeBackend, maximum);
}
void PLMJSContext::maxCronContext(int32_t maximum) {
  setMaximum(PLMJSContextTypeCronTask, maximum);
}
void PLMJSContext::maxRewriteContext(int32_t maximum) {
  setMaximum(PLMJSContextTypeRewrite, maximum);
}
void PLMJSContext::maxDebugContext(int32_t maximum) {
  setMaximum(PLMJSContextTypeDebugTask, maximum);
}

void PLMJSContext::setExecutionTimeLimit(double seconds) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.timeLimit = seconds;
  for (auto& slot : r.slots)
    if (auto group = slot.group.lock()) group->applyLimit(seconds);
}

double PLMJSContext::executionTimeLimit() {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.timeLimit;
}

int32_t PLMJSContext::currentNumberOfContexts(uint32_t type) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return type < kNumberOfTypes ? r.slots[type].current : 0;
}

void PLMJSContext::setExceptionHandler(ExceptionHandler handler) {
  *handler_ = std::move(handler);
}

void PLMJSContext::reportException(JSValueRef exception) {
  if (*handler_) (*handler_)(context_, exception);
}

JSValueRef PLMJSContext::evaluateScript(std::string_view script) {
  group_->terminated = false;
  JSValueRef exception = nullptr;
  JSValueRef result = plm::js::evaluate(context_, script, &exception);
  terminated_ = group_->terminated;
  if (exception) {
    reportException(exception);
    return nullptr;
  }
  return result;
}
