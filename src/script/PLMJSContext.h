#pragma once
// A plain JavaScript context of a given kind, for scripts that need no web view:
// resource parsers, the context flavour of the script API, the intents runner.
//
// Contexts are handed out only by contextWithType(), which holds each kind and the
// whole process to a maximum of live contexts. All contexts of one kind share one
// context group (JavaScriptCore's virtual machine): made with the first context of the
// kind, let go with the last. Contexts of one group never run script at the same time;
// other kinds run on. Every entry into script (an evaluation, a callback) runs under
// the group's execution-time limit, so an endless loop ends with a termination
// exception instead of blocking the group for good.
//
// Creation and release post PLMJSContextNotificationContextAllocated and
// ...Deallocated on the default notification center, on the creating and the releasing
// thread. A context may be used from any thread, one call at a time per group (the
// group's lock serialises them).
//
// JavaScriptCore's headers stay out of this header; the script library's sources use
// script/PLMJSBinding.h for the values.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef const struct OpaqueJSContext* JSContextRef;
typedef struct OpaqueJSContext* JSGlobalContextRef;
typedef const struct OpaqueJSValue* JSValueRef;

enum PLMJSContextType : uint32_t {
  PLMJSContextTypeDefault = 0,    // resource parsers, the intents runner
  PLMJSContextTypeBackend = 1,    // HTTP backend scripts
  PLMJSContextTypeDebugTask = 2,  // debug and test runs
  PLMJSContextTypeCronTask = 3,   // scheduled task runs
  PLMJSContextTypeRewrite = 4,    // rewrite scripts
};

inline constexpr const char* PLMJSContextNotificationContextAllocated = "PLMJSContextNotificationContextAllocated";
inline constexpr const char* PLMJSContextNotificationContextDeallocated = "PLMJSContextNotificationContextDeallocated";
inline constexpr const char* PLMJSContextNotificationContextUserInfoKey = "PLMJSContextNotificationContextUserInfoKey";
inline constexpr const char* PLMJSContextNotificationContextUserInfoIdentifier =
    "PLMJSContextNotificationContextUserInfoIdentifier";
inline constexpr const char* PLMJSContextNotificationContextUserInfoCurrentTypeCount =
    "PLMJSContextNotificationContextUserInfoCurrentTypeCount";

class PLMJSContext {
 public:
  // The CPU time one entry into script may take before it is stopped.
  static constexpr double kDefaultExecutionTimeLimit = 10.0;

  // nullptr for a type outside 0-4, when the type's maximum or the total maximum is
  // reached.
  static std::shared_ptr<PLMJSContext> contextWithType(uint32_t type);

  static void maxTotalContext(int32_t maximum);
  static void maxBackendContext(int32_t maximum);
  static void maxCronContext(int32_t maximum);
  static void maxRewriteContext(int32_t maximum);
  static void maxDebugContext(int32_t maximum);
  // The limit of every entry into script, in seconds, for every group from now on
  // (groups alive take it too).
  static void setExecutionTimeLimit(double seconds);
  static double executionTimeLimit();
  // Live contexts of a type (tests, tools).
  static int32_t currentNumberOfContexts(uint32_t type);

  ~PLMJSContext();
  PLMJSContext(const PLMJSContext&) = delete;
  PLMJSContext& operator=(const PLMJSContext&) = delete;

  uint32_t contextType() const { return contextType_; }
  const std::string& identifier() const { return identifier_; }
  JSGlobalContextRef globalContext() const { return context_; }

  // Called with every exception an evaluation or a call through this object throws,
  // and with the reason of a promise rejection nobody handles. A stopped script
  // reports its termination exception too; wasTerminated() then answers true.
  using ExceptionHandler = std::function<void(JSContextRef ctx, JSValueRef exception)>;
  void setExceptionHandler(ExceptionHandler handler);
  void reportException(JSValueRef exception);

  // Evaluates a script; its completion value, or nullptr after an exception (which
  // went to the handler).
  JSValueRef evaluateScript(std::string_view script);
  // Whether the last entry into script was stopped by the time limit.
  bool wasTerminated() const { return terminated_; }

  struct Group;

 private:
  PLMJSContext(uint32_t type, std::shared_ptr<Group> group);
  uint32_t contextType_;
  std::string identifier_;
  std::shared_ptr<Group> group_;
  JSGlobalContextRef context_ = nullptr;
  std::shared_ptr<ExceptionHandler> handler_ = std::make_shared<ExceptionHandler>();
  bool terminated_ = false;
};
