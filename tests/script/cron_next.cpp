// cron-next '<expression>' <unix time>
//
// Prints the first time after <unix time> that the cron expression matches, in the
// local time zone (TZ), as a unix time; 0 when the search finds none within its
// four-year limit. A five-field expression gets the seconds field "0" in front, as task
// lines do. An expression that does not parse prints the parser's error text and
// exits 1; a usage error exits 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/PLMCrontabHelper.h"
#include "script/PLMJSLeakSuppressions.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cron-next '<expression>' <unix time>\n");
    return 2;
  }
  char* end = nullptr;
  long long now = std::strtoll(argv[2], &end, 10);
  if (!*argv[2] || *end) {
    std::fprintf(stderr, "cron-next: the time must be whole seconds since 1970\n");
    return 2;
  }
  std::string expression = PLMCrontabHelper::normalizedExpression(argv[1]);
  cron_expr expr;
  const char* error = nullptr;
  cron_parse_expr(expression.c_str(), &expr, &error);
  if (error) {
    std::printf("%s\n", error);
    return 1;
  }
  int64_t next = cron_next(&expr, now);
  std::printf("%lld\n", static_cast<long long>(next < 0 ? 0 : next));
  return 0;
}
