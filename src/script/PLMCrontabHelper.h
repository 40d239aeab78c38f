#pragma once
// Cron expressions of scheduled tasks: six fields (second minute hour day-of-month
// month day-of-week), parsed into bit sets and searched field by field in the local
// time zone (TZ). A five-field text gets a seconds field "0" in front.
//
// Stateless and re-entrant: callable from any thread.
#include <cstdint>
#include <string>

// One bit per allowed value; bit n lives in byte n / 8 at position n % 8.
struct cron_expr {
  uint8_t seconds[8];
  uint8_t minutes[8];
  uint8_t hours[3];
  uint8_t days_of_week[1];   // 0-6, Sunday 0
  uint8_t days_of_month[4];  // 1-31
  uint8_t months[2];         // 0-11, January 0
};

// Fills `target` from a six-field expression. On failure `*error` (when given) names
// the fault with a fixed text and the target's content is undefined.
void cron_parse_expr(const char* expression, cron_expr* target, const char** error);
// The first matching time strictly after `date` (seconds since 1970), searched at most
// a little over four years ahead; -1 when there is none.
int64_t cron_next(const cron_expr* expr, int64_t date);

class PLMCrontabHelper {
 public:
  // The next fire time after now in seconds since 1970; 0 when the text does not
  // parse or never matches.
  static int64_t nextDateFromCrontabString(const std::string& text);
  // The same from a given time (tools and tests).
  static int64_t nextDateFromCrontabString(const std::string& text, int64_t now);
  // The text as the parser sees it: six blank-separated pieces stay, anything else
  // gets "0 " in front.
  static std::string normalizedExpression(const std::string& text);
  // The parser's error text for the normalised text, or empty when it parses.
  static std::string parseError(const std::string& text);
};
