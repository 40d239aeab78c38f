// Replacement templates and the progress callback that stops a runaway search.
#include "entries/PLMRegularExpression.h"

#include <gtest/gtest.h>

#include <string>

TEST(PLMRegularExpression, ReplacingMatches) {
  auto re = PLMRegularExpression::compile("^http://(a)\\.test/(.*)$");
  ASSERT_TRUE(re);
  EXPECT_EQ(*re->replacingMatches("http://a.test/x?y=ü", "https://b.test/$2#$1"), "https://b.test/x?y=ü#a");
  EXPECT_EQ(*re->replacingMatches("http://c.test/", "x"), "http://c.test/");  // no match: unchanged
  EXPECT_EQ(*re->replacingMatches("http://a.test/", ""), "");
  EXPECT_EQ(*re->replacingMatches("http://a.test/p", "\\$1"), "$1");
  EXPECT_FALSE(re->replacingMatches("http://a.test/p", "$7"));  // no such group
  auto every = PLMRegularExpression::compile("a");
  EXPECT_EQ(*every->replacingMatches("banana", "o"), "bonono");
}

// A nested quantifier over a long run that fails at its end backtracks for ages within
// one match attempt; the callback must be asked inside that attempt.
TEST(PLMRegularExpression, ProgressStopsACatastrophicSearch) {
  auto re = PLMRegularExpression::compile("^(a+)+$");
  ASSERT_TRUE(re);
  std::string text(40, 'a');
  text += "!";
  int calls = 0;
  PLMRegularExpression::Progress stopSoon = [&] { return ++calls < 50; };
  bool stopped = false;
  EXPECT_FALSE(re->firstMatch(text, stopSoon, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 50);
  calls = 0;
  EXPECT_FALSE(re->replacingMatches(text, "x", stopSoon, &stopped));
  EXPECT_TRUE(stopped);
  // A quick search is not stopped.
  EXPECT_TRUE(re->firstMatch("aaa", stopSoon, &stopped));
  EXPECT_FALSE(stopped);
}
