// A location checker's script: $response in, the value of its last statement out, and
// only the tools of its contract.
#include "script/PLMLocationScript.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"

namespace {

TEST(LocationScriptTest, TheLastStatementsObjectIsTheResult) {
  PLMLocationScript::Response response{201, PLMDictionary{{"Content-Type", "text/plain"}}, "Wonderland"};
  struct Case {
    const char* script;
    std::optional<PLMDictionary> value;
  } cases[] = {
      {"console.log($response.body);\n$done({title: $response.body, code: $response.statusCode, "
       "type: $response.headers['Content-Type']})",
       PLMDictionary{{"title", "Wonderland"}, {"code", 201}, {"type", "text/plain"}}},
      {"({title: 'no $done'})", PLMDictionary{{"title", "no $done"}}},
      // Nothing that outlives the run: no timers, requests or stored values.
      {"({kinds: [typeof setTimeout, typeof $task, typeof $prefs, typeof $notify, typeof console.log].join()})",
       PLMDictionary{{"kinds", "undefined,undefined,undefined,function,function"}}},
      {"$done('Wonderland')", std::nullopt},
      {"$done([1, 2])", std::nullopt},
      {"$response.statusCode", std::nullopt},
      {"throw new Error('no')", std::nullopt},
      {"$done(", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMLocationScript::run(c.script, response, "test.js"), c.value) << c.script;
}

}  // namespace
