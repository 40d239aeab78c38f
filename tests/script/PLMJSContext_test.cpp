#include "script/PLMJSContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/PLMNotificationCenter.h"
#include "script/PLMJSBinding.h"

namespace {

std::string evaluateText(const std::shared_ptr<PLMJSContext>& context, const std::string& script) {
  JSValueRef value = context->evaluateScript(script);
  return value ? plm::js::toString(context->globalContext(), value) : std::string("(thrown)");
}

TEST(PLMJSContext, LimitsPerType) {
  std::vector<std::shared_ptr<PLMJSContext>> cron;
  for (int i = 0; i < 6; i++) {
    auto context = PLMJSContext::contextWithType(PLMJSContextTypeCronTask);
    ASSERT_TRUE(context) << i;
    cron.push_back(context);
  }
  EXPECT_FALSE(PLMJSContext::contextWithType(PLMJSContextTypeCronTask));
  cron.pop_back();
  auto again = PLMJSContext::contextWithType(PLMJSContextTypeCronTask);
  EXPECT_TRUE(again);

  auto backend = PLMJSContext::contextWithType(PLMJSContextTypeBackend);
  ASSERT_TRUE(backend);
  EXPECT_FALSE(PLMJSContext::contextWithType(PLMJSContextTypeBackend));
  EXPECT_FALSE(PLMJSContext::contextWithType(5));
  EXPECT_FALSE(PLMJSContext::contextWithType(100));
}

TEST(PLMJSContext, NotificationsCarryTypeIdentifierAndCount) {
  std::vector<PLMValue> released;
  int allocated = 0;
  auto& center = PLMNotificationCenter::defaultCenter();
  auto a = center.addObserver(PLMJSContextNotificationContextAllocated, nullptr,
                              [&](const std::string&, const PLMValue& info) {
                                if (info[PLMJSContextNotificationContextUserInfoKey].integerValue() == 2) allocated++;
                              });
  auto r = center.addObserver(PLMJSContextNotificationContextDeallocated, nullptr,
                              [&](const std::string&, const PLMValue& info) { released.push_back(info); });
  auto cron1 = PLMJSContext::contextWithType(PLMJSContextTypeCronTask);
  auto cron2 = PLMJSContext::contextWithType(PLMJSContextTypeCronTask);
  auto debug = PLMJSContext::contextWithType(PLMJSContextTypeDebugTask);
  ASSERT_TRUE(cron1 && cron2 && debug);
  EXPECT_EQ(allocated, 1);
  std::string identifier = debug->identifier();
  EXPECT_EQ(identifier.size(), 36u);
  debug.reset();
  ASSERT_EQ(released.size(), 1u);
  // Task contexts count together: two cron contexts remain.
  EXPECT_EQ(released[0][PLMJSContextNotificationContextUserInfoKey].integerValue(), 2);
  EXPECT_EQ(released[0][PLMJSContextNotificationContextUserInfoIdentifier].stringValue(), identifier);
  EXPECT_EQ(released[0][PLMJSContextNotificationContextUserInfoCurrentTypeCount].integerValue(), 2);
  center.removeObserver(a);
  center.removeObserver(r);
}

TEST(PLMJSContext, AnEndlessLoopIsStoppedAndTheContextStaysUsable) {
  double previous = PLMJSContext::executionTimeLimit();
  PLMJSContext::setExecutionTimeLimit(0.3);
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  ASSERT_TRUE(context);
  int exceptions = 0;
  context->setExceptionHandler([&](JSContextRef, JSValueRef) { exceptions++; });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(context->evaluateScript("while (true) {}"), nullptr);
  EXPECT_TRUE(context->wasTerminated());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(exceptions, 1);
  EXPECT_EQ(evaluateText(context, "1 + 2"), "3");
  EXPECT_FALSE(context->wasTerminated());
  // A second context of another kind is not held up by the first.
  auto other = PLMJSContext::contextWithType(PLMJSContextTypeDebugTask);
  EXPECT_EQ(evaluateText(other, "'ok'"), "ok");
  PLMJSContext::setExecutionTimeLimit(previous);
}

TEST(PLMJSContext, WebTextHelpers) {
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  ASSERT_TRUE(context);
  EXPECT_EQ(evaluateText(context, "btoa('abc\\u00ff')"), "YWJj/w==");
  EXPECT_EQ(evaluateText(context, "atob('YWJj/w') === 'abc\\u00ff'"), "true");
  EXPECT_EQ(evaluateText(context, "try { btoa('\\u20ac') } catch (e) { 'refused' }"), "refused");
  EXPECT_EQ(
      evaluateText(context, "new TextDecoder().decode(new TextEncoder().encode('h\\u00e9\\u20ac\\ud83d\\ude00'))"),
      "h\u00e9\u20ac\U0001F600");
  EXPECT_EQ(evaluateText(context, "new TextEncoder().encode('\\u20ac').join(',')"), "226,130,172");
  EXPECT_EQ(evaluateText(context, "new TextDecoder().decode(new Uint8Array([0xff, 0x41]))"), "\uFFFDA");
}

TEST(PLMJSContext, UnhandledRejectionsReachTheHandler) {
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  ASSERT_TRUE(context);
  std::string reason;
  context->setExceptionHandler(
      [&](JSContextRef ctx, JSValueRef exception) { reason = plm::js::exceptionMessage(ctx, exception); });
  context->evaluateScript("(async () => { throw new Error('late'); })();");
  EXPECT_EQ(reason, "late");
}

}  // namespace
