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
