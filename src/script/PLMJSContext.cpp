#include "script/PLMJSContext.h"

#include <mutex>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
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

}  // namespace

struct PLMJSContext::Group : plm::js::ContextGroup {
  using ContextGroup::ContextGroup;
};

namespace {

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
  context_ = JSGlobalContextCreateInGroup(group_->ref(), nullptr);
  plm::js::installWebHelpers(context_);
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
    if (auto group = slot.group.lock()) group->setLimit(seconds);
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
  group_->resetTerminated();
  JSValueRef exception = nullptr;
  JSValueRef result = plm::js::evaluate(context_, script, &exception);
  terminated_ = group_->wasTerminated();
  if (exception) {
    reportException(exception);
    return nullptr;
  }
  return result;
}
