#include "foundation/PLMJQWrapper.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(PLMJQWrapper, FirstOutputAsCompactJSON) {
  struct Case {
    const char* json;
    const char* filter;
    std::optional<std::string> answer;
  } cases[] = {
      {R"({"a":1,"b":2})", ".a", "1"},
      {R"({"a":1,"b":2})", "'.a'", "1"},
      {R"({"a":1,"b":2})", ".b, .a", "2"},
      {R"({"a":"x y"})", ".a", "\"x y\""},
      {R"({ "z" : [1, 2], "a" : {"k": null} })", ".", R"({"z":[1,2],"a":{"k":null}})"},
      {R"({"a":1})", "empty", std::nullopt},
      {R"({"a":1})", ".a.b", std::nullopt},  // runtime error: no valid output
      {R"({"a":1)", ".a", std::nullopt},     // invalid JSON
      {R"(1 2)", ".", std::nullopt},         // two values
      {"", ".", std::nullopt},
      {R"({"a":1})", ".[", std::nullopt},  // filter does not compile
      {R"({"items":[{"id":1,"ad":true},{"id":2}]})", ".items |= map(select(.ad != true))", R"({"items":[{"id":2}]})"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(PLMJQWrapper::processJSON(c.json, c.filter), c.answer) << c.json << " | " << c.filter;
  }
}

// Compiled programs are kept and reused: a run stopped after its first output, a
// runtime error or a filter that did not compile must leave nothing behind for the
// next body, and more filters than are kept must still each answer their own.
TEST(PLMJQWrapper, ReusedProgramsAnswerEveryBodyAfresh) {
  struct Step {
    std::string json;
    std::string filter;
    std::optional<std::string> answer;
  };
  std::vector<Step> steps = {
      {R"({"a":[1,2,3]})", ".a[]", "1"},  // stops with two outputs pending
      {R"({"a":[7,8]})", ".a[]", "7"},
      {R"({"a":1})", ".a.b", std::nullopt},  // runtime error
      {R"({"a":{"b":5}})", ".a.b", "5"},
      {R"({"a":1})", ".[", std::nullopt},
      {R"({"a":2})", ".a", "2"},
      {R"({"a":1})", "reduce .a as $x (0; . + $x)", "1"},
      {R"({"a":9})", "reduce .a as $x (0; . + $x)", "9"},
  };
  // More distinct filters in turn than are kept per thread.
  for (int i = 0; i < 10; i++) {
    steps.push_back({"{\"n\":" + std::to_string(i) + "}", ".n + " + std::to_string(100 * i), std::to_string(101 * i)});
  }
  for (int round = 0; round < 2; round++) {
    for (auto& step : steps) {
      EXPECT_EQ(PLMJQWrapper::processJSON(step.json, step.filter), step.answer)
          << "round " << round << ": " << step.json << " | " << step.filter;
    }
  }
  EXPECT_TRUE(PLMJQWrapper::isValidJQFilter(".n + 0"));
  EXPECT_FALSE(PLMJQWrapper::isValidJQFilter(".["));
}

TEST(PLMJQWrapper, SizeLimit) {
  std::string body = "\"" + std::string(PLMJQWrapper::kMaximumJSONLength - 2, 'x') + "\"";
  EXPECT_TRUE(PLMJQWrapper::processJSON(body, "length"));
  EXPECT_EQ(*PLMJQWrapper::processJSON(body, "length"), std::to_string(body.size() - 2));
  body.insert(1, "x");
  EXPECT_FALSE(PLMJQWrapper::processJSON(body, "length"));
}

TEST(PLMJQWrapper, FilterValidity) {
  EXPECT_TRUE(PLMJQWrapper::isValidJQFilter("."));
  EXPECT_TRUE(PLMJQWrapper::isValidJQFilter("'.a | keys'"));
  EXPECT_FALSE(PLMJQWrapper::isValidJQFilter(".["));
  EXPECT_FALSE(PLMJQWrapper::isValidJQFilter(""));
  EXPECT_FALSE(PLMJQWrapper::isValidJQFilter("''"));
  EXPECT_FALSE(PLMJQWrapper::isValidJQFilter("nosuchfunction(1)"));
}

TEST(PLMJQWrapper, CallsRunInParallel) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        std::string json = "{\"n\":" + std::to_string(t * 1000 + i) + "}";
        if (PLMJQWrapper::processJSON(json, ".n + 1") != std::to_string(t * 1000 + i + 1)) wrong++;
        if (!PLMJQWrapper::isValidJQFilter(".n")) wrong++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
