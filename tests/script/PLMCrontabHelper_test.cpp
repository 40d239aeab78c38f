#include "script/PLMCrontabHelper.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "PLMTestSupport.h"

namespace {

// Every case here reads its times in one zone; the zone is the process's, set for
// each case and given back after it.
class CronTest : public ::testing::Test {
 protected:
  void SetUp() override { useZone("UTC"); }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void useZone(const char* zone) {
    if (!saved_) {
      const char* old = std::getenv("TZ");
      hadZone_ = old != nullptr;
      if (old) previous_ = old;
      saved_ = true;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  // Local calendar time to seconds since 1970.
  static int64_t at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
  }
  static int64_t next(const std::string& expression, int64_t from) {
    return PLMCrontabHelper::nextDateFromCrontabString(expression, from);
  }

 private:
  bool saved_ = false, hadZone_ = false;
  std::string previous_;
};

TEST_F(CronTest, NextTimes) {
  struct Case {
    const char* expression;
    int64_t from;
    int64_t expected;
  } cases[] = {
      // Five fields fire at second 0.
      {"*/5 * * * *", at(2026, 3, 10, 10, 2, 30), at(2026, 3, 10, 10, 5, 0)},
      // A matching second gives the next match, never itself.
      {"*/5 * * * *", at(2026, 3, 10, 10, 5, 0), at(2026, 3, 10, 10, 10, 0)},
      {"30 0 * * * *", at(2026, 3, 10, 10, 2, 30), at(2026, 3, 10, 11, 0, 30)},
      // 2026-03-14 is a Saturday: names and numbers agree, 7 is Sunday.
      {"0 0 9 * * MON-FRI", at(2026, 3, 14, 12), at(2026, 3, 16, 9)},
      {"0 0 9 * * 1-5", at(2026, 3, 14, 12), at(2026, 3, 16, 9)},
      {"0 0 9 * * 7", at(2026, 3, 14, 12), at(2026, 3, 15, 9)},
      {"0 0 9 * * 0", at(2026, 3, 14, 12), at(2026, 3, 15, 9)},
      {"0 0 0 1 JAN,jul ?", at(2026, 2, 10), at(2026, 7, 1)},
      {"5/15 * * * * *", at(2026, 1, 1, 0, 0, 21), at(2026, 1, 1, 0, 0, 35)},
      // Both the day of month and the day of week must match: Friday the 13th.
      {"0 0 0 13 * FRI", at(2026, 1, 1), at(2026, 2, 13)},
      {"0 0 0 13 * FRI", at(2026, 2, 13), at(2026, 3, 13)},
      // Leap days, up to four years ahead.
      {"0 0 0 29 2 *", at(2025, 3, 1), at(2028, 2, 29)},
      {"0 0 0 29 2 *", at(2024, 3, 1), at(2028, 2, 29)},
      // Never matches: no next time.
      {"0 0 0 30 2 *", at(2026, 1, 1), 0},
      {"0 0 0 31 4 *", at(2026, 1, 1), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next(c.expression, c.from), c.expected) << c.expression << " from " << c.from;
  }
}

TEST_F(CronTest, ParseErrors) {
  struct Case {
    const char* expression;
    const char* error;
  } cases[] = {
      {"0 0 0 * * * *", "Invalid number of fields, expression must consist of 6 fields"},
      {"60 * * * * *", "Specified range exceeds maximum"},
      {"0 0 0 0 * *", "Specified range is less than minimum"},
      {"0 5-1 * * * *", "Specified range start exceeds range end"},
      {"0 1-2-3 * * * *", "Specified range requires two fields"},
      {"*/0 * * * *", "Incrementer may not be zero"},
      {"0 1/2/3 * * * *", "Incrementer must have two fields"},
      {"0 */x * * * *", "Unsigned integer parse error 4"},
      {"0 x * * * *", "Unsigned integer parse error 1"},
      {"0 x-3 * * * *", "Unsigned integer parse error 2"},
      {"0 1-x * * * *", "Unsigned integer parse error 3"},
      {"0 0 0 * * MONDAY", "Unsigned integer parse error 1"},
      {"0 0 0 1 FOO *", "Specified range is less than minimum"},
      // A doubled blank counts as a piece: no seconds field is added, five remain.
      {"*/5  * * *", "Invalid number of fields, expression must consist of 6 fields"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PLMCrontabHelper::parseError(c.expression), c.error) << c.expression;
    EXPECT_EQ(next(c.expression, at(2026, 1, 1)), 0) << c.expression;
  }
  // 256 bytes and more are never split.
  std::string longText = "0 0 0 * * " + std::string(250, '1');
  EXPECT_EQ(PLMCrontabHelper::parseError(longText), "Invalid number of fields, expression must consist of 6 fields");
  const char* error = nullptr;
  cron_parse_expr(nullptr, nullptr, &error);
  EXPECT_STREQ(error, "Invalid NULL expression");
}

TEST_F(CronTest, SplittingDropsWhiteSpaceInsideAField) {
  // A tab inside a field joins its digits; a leading "+" is accepted.
  EXPECT_EQ(next("0 1\t2 * * * *", at(2026, 1, 1)), at(2026, 1, 1, 0, 12));
  EXPECT_EQ(next("0 +7 * * * *", at(2026, 1, 1)), at(2026, 1, 1, 0, 7));
}

TEST_F(CronTest, DaylightSavingChanges) {
  struct Case {
    const char* zone;
    const char* expression;
    int64_t from, expected;  // UTC
  } cases[] = {
      // 2026-03-08 in New York: 02:00 EST becomes 03:00 EDT (07:00 UTC). A time in the
      // gap fires when the gap ends, the same day; the day after it is exact again.
      {"America/New_York", "0 30 2 * * *", at(2026, 3, 8, 5), at(2026, 3, 8, 7)},
      {"America/New_York", "0 30 2 * * *", at(2026, 3, 8, 7), at(2026, 3, 9, 6, 30)},
      {"America/New_York", "0 30 4 * * *", at(2026, 3, 8, 5), at(2026, 3, 8, 8, 30)},
      // Hourly: the gap's half hour fires at its end, then 03:30 as usual.
      {"America/New_York", "0 30 * * * *", at(2026, 3, 8, 6, 45), at(2026, 3, 8, 7)},
      {"America/New_York", "0 30 * * * *", at(2026, 3, 8, 7), at(2026, 3, 8, 7, 30)},
      // A half-hour gap: Lord Howe Island goes from 02:00 to 02:30 (2026-10-03 15:30 UTC).
      {"Australia/Lord_Howe", "0 15 2 * * *", at(2026, 10, 3, 15), at(2026, 10, 3, 15, 30)},
      // 2026-11-01 in New York: 01:00-02:00 is shown twice (EDT until 06:00 UTC, then
      // EST). A daily time in it fires once, at its first showing; a quarter-hourly one
      // keeps going forwards through the second showing.
      {"America/New_York", "0 30 1 * * *", at(2026, 11, 1, 4), at(2026, 11, 1, 5, 30)},
      {"America/New_York", "0 30 1 * * *", at(2026, 11, 1, 5, 30), at(2026, 11, 2, 6, 30)},
      {"America/New_York", "0 */15 * * * *", at(2026, 11, 1, 5, 30), at(2026, 11, 1, 5, 45)},
      {"America/New_York", "0 */15 * * * *", at(2026, 11, 1, 6, 30), at(2026, 11, 1, 6, 45)},
  };
  for (const auto& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(next(c.expression, c.from), c.expected) << c.zone << " " << c.expression << " from " << c.from;
  }
}

TEST(CronTool, PrintsTheNextTimeOrTheError) {
  std::string out;
  EXPECT_EQ(plm::test::runCommand("TZ=UTC " + plm::test::binaryPath("cron-next") + " '*/5 * * * *' 1773136950", &out),
            0);
  EXPECT_EQ(out, "1773137100\n");
  EXPECT_EQ(plm::test::runCommand("TZ=UTC " + plm::test::binaryPath("cron-next") + " '0 0 0 30 2 *' 1773136950", &out),
            0);
  EXPECT_EQ(out, "0\n");
  int status = plm::test::runCommand(plm::test::binaryPath("cron-next") + " '*/0 * * * *' 0", &out);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "Incrementer may not be zero\n");
}

}  // namespace
