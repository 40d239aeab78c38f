#include "script/PLMCrontabHelper.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/PLMStrings.h"

namespace {

// Texts this long or longer are never split (nor are empty ones).
constexpr size_t kMaximumSplitLength = 256;

constexpr const char* kMonths[] = {"FOO", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

void setBit(uint8_t* bits, int n) {
  bits[n / 8] |= uint8_t(1u << (n % 8));
}
void clearBit(uint8_t* bits, int n) {
  bits[n / 8] &= uint8_t(~(1u << (n % 8)));
}
bool getBit(const uint8_t* bits, int n) {
  return bits[n / 8] & (1u << (n % 8));
}

bool isCronSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The runs between delimiters with every white-space character removed; empty runs
// are dropped. nullopt for an empty text or one of 256 bytes or more.
std::optional<std::vector<std::string>> splitPieces(std::string_view text, char delimiter) {
  if (text.empty() || text.size() >= kMaximumSplitLength) return std::nullopt;
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == delimiter) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else if (!isCronSpace(c)) {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// Decimal digits with an optional leading "+", the whole text, 0 to 2147483647.
std::optional<int> parseNumber(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') i++;
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483647) return std::nullopt;
  }
  return int(value);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string upperCased(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Reads a range element ("*", "a-b" or "n") into start and end.
const char* parseRange(const std::string& element, int lower, int upper, int& start, int& end) {
  if (element == "*") {
    start = lower;
    end = upper - 1;
    return nullptr;
  }
  if (element.find('-') != std::string::npos) {
    auto parts = splitPieces(element, '-');
    if (!parts || parts->size() != 2) return "Specified range requires two fields";
    auto first = parseNumber((*parts)[0]);
    if (!first) return "Unsigned integer parse error 2";
    auto second = parseNumber((*parts)[1]);
    if (!second) return "Unsigned integer parse error 3";
    start = *first;
    end = *second;
    return nullptr;
  }
  auto value = parseNumber(element);
  if (!value) return "Unsigned integer parse error 1";
  start = end = *value;
  return nullptr;
}

const char* checkRange(int start, int end, int lower, int upper) {
  if (start >= upper || end >= upper) return "Specified range exceeds maximum";
  if (start < lower || end < lower) return "Specified range is less than minimum";
  if (start > end) return "Specified range start exceeds range end";
  return nullptr;
}

const char* parseField(const std::string& field, uint8_t* bits, int lower, int upper) {
  auto elements = splitPieces(field, ',');
  if (!elements) return "Comma split error";
  for (const auto& element : *elements) {
    int start = 0, end = 0, step = 1;
    if (element.find('/') == std::string::npos) {
      if (auto error = parseRange(element, lower, upper, start, end)) return error;
    } else {
      auto parts = splitPieces(element, '/');
      if (!parts || parts->size() != 2) return "Incrementer must have two fields";
      if (auto error = parseRange((*parts)[0], lower, upper, start, end)) return error;
      if ((*parts)[0].find('-') == std::string::npos) end = upper - 1;
      auto increment = parseNumber((*parts)[1]);
      if (!increment) return "Unsigned integer parse error 4";
      if (*increment == 0) return "Incrementer may not be zero";
      step = *increment;
    }
    if (auto error = checkRange(start, end, lower, upper)) return error;
    for (int64_t n = start; n <= end; n += step) setBit(bits, int(n));
  }
  return nullptr;
}

// ---- the search, on a broken-down local time

enum class Field { Second, Minute, Hour, DayOfWeek, DayOfMonth, Month, Year };

// The search runs on wall-clock times, as if the zone never changed its offset: a
// time inside a daylight-saving gap must stay 02:30 to match, not become 03:30.
bool normalise(struct tm& calendar) {
  calendar.tm_isdst = 0;
  errno = 0;
  time_t t = timegm(&calendar);
  return !(t == time_t(-1) && errno != 0);
}

// A wall-clock time as a plain number, to compare two of them.
int64_t wallSeconds(struct tm calendar) {
  return int64_t(timegm(&calendar));
}

std::optional<int64_t> wallSecondsAt(time_t instant) {
  struct tm calendar {};
  if (!localtime_r(&instant, &calendar)) return std::nullopt;
  return wallSeconds(calendar);
}

// The first instant after `after` showing the wall-clock time `wall`: of a time the zone
// shows twice the earlier that is still ahead, and of one it skips the end of the gap.
std::optional<int64_t> instantOf(const struct tm& wall, int64_t after) {
  int64_t target = wallSeconds(wall);
  std::optional<int64_t> best;
  for (int dst : {0, 1}) {
    struct tm probe = wall;
    probe.tm_isdst = dst;
    time_t t = mktime(&probe);
    if (t == time_t(-1) || wallSecondsAt(t) != target || int64_t(t) <= after) continue;
    if (!best || int64_t(t) < *best) best = int64_t(t);
  }
  if (best) return best;
  struct tm probe = wall;
  probe.tm_isdst = -1;
  time_t past = mktime(&probe);
  if (past == time_t(-1)) return std::nullopt;
  auto shown = wallSecondsAt(past);
  if (!shown || *shown <= target) return std::nullopt;  // shown twice, both behind `after`
  // The gap ends at the first instant whose wall-clock time is past the target; gaps
  // last at most a day.
  int64_t lo = int64_t(past) - 2 * 86400, hi = int64_t(past);
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    auto at = wallSecondsAt(time_t(mid));
    if (!at) return std::nullopt;
    (*at >= target ? hi : lo) = mid;
  }
  return hi > after ? std::optional<int64_t>(hi) : std::nullopt;
}

bool addToField(struct tm& calendar, Field field, int amount) {
  switch (field) {
    case Field::Second:
      calendar.tm_sec += amount;
      break;
    case Field::Minute:
      calendar.tm_min += amount;
      break;
    case Field::Hour:
      calendar.tm_hour += amount;
      break;
    case Field::DayOfWeek:  // a day more is a day of the month more
    case Field::DayOfMonth:
      calendar.tm_mday += amount;
      break;
    case Field::Month:
      calendar.tm_mon += amount;
      break;
    case Field::Year:
      calendar.tm_year += amount;
      break;
  }
  return normalise(calendar);
}

bool setField(struct tm& calendar, Field field, int value) {
  switch (field) {
    case Field::Second:
      calendar.tm_sec = value;
      break;
    case Field::Minute:
      calendar.tm_min = value;
      break;
    case Field::Hour:
      calendar.tm_hour = value;
      break;
    case Field::DayOfWeek:
      calendar.tm_wday = value;
      break;
    case Field::DayOfMonth:
      calendar.tm_mday = value;
      break;
    case Field::Month:
      calendar.tm_mon = value;
      break;
    case Field::Year:
      calendar.tm_year = value;
      break;
  }
  return normalise(calendar);
}

int minimumOf(Field field) {
  return field == Field::DayOfMonth ? 1 : 0;
}

bool resetAll(struct tm& calendar, const std::vector<Field>& fields) {
  for (auto field : fields)
    if (!setField(calendar, field, minimumOf(field))) return false;
  return true;
}

std::optional<int> nextSetBit(const uint8_t* bits, int max, int from) {
  for (int n = from; n < max; n++)
    if (getBit(bits, n)) return n;
  return std::nullopt;
}

// The advance rule: the first allowed value at or after the current one, rolling the
// next field over when there is none. nullopt ends the search.
std::optional<int> findNext(const uint8_t* bits, int max, int value, struct tm& calendar, Field field, Field next,
                            const std::vector<Field>& resets) {
  auto found = nextSetBit(bits, max, value);
  if (!found) {
    if (!addToField(calendar, next, 1) || !setField(calendar, field, minimumOf(field))) return std::nullopt;
    found = nextSetBit(bits, max, 0);
    if (!found) return std::nullopt;
    if (!setField(calendar, field, *found) || !resetAll(calendar, resets)) return std::nullopt;
    return found;
  }
  if (*found != value && (!setField(calendar, field, *found) || !resetAll(calendar, resets))) return std::nullopt;
  return found;
}

// A day matches only when both its day of month and its day of week are allowed.
std::optional<int> findNextDay(const cron_expr& expr, struct tm& calendar, const std::vector<Field>& resets) {
  constexpr int kMaximumDays = 366;
  int count = 0;
  while ((!getBit(expr.days_of_month, calendar.tm_mday) || !getBit(expr.days_of_week, calendar.tm_wday)) &&
         count++ < kMaximumDays) {
    if (!addToField(calendar, Field::DayOfMonth, 1) || !resetAll(calendar, resets)) return std::nullopt;
  }
  return calendar.tm_mday;
}

bool doNext(const cron_expr& expr, struct tm& calendar, int startYear, int depth) {
  // Each pass either settles or moves the calendar forwards; the year limit below
  // ends every search, this only guards the stack.
  if (depth > 4096) return false;
  std::vector<Field> resets;
  const std::vector<Field> none;

  int second = calendar.tm_sec;
  auto updated = findNext(expr.seconds, 60, second, calendar, Field::Second, Field::Minute, none);
  if (!updated) return false;
  if (*updated == second) resets.push_back(Field::Second);

  int minute = calendar.tm_min;
  updated = findNext(expr.minutes, 60, minute, calendar, Field::Minute, Field::Hour, resets);
  if (!updated) return false;
  if (*updated == minute) {
    resets.push_back(Field::Minute);
  } else if (!doNext(expr, calendar, startYear, depth + 1)) {
    return false;
  }

  int hour = calendar.tm_hour;
  updated = findNext(expr.hours, 24, hour, calendar, Field::Hour, Field::DayOfWeek, resets);
  if (!updated) return false;
  if (*updated == hour) {
    resets.push_back(Field::Hour);
  } else if (!doNext(expr, calendar, startYear, depth + 1)) {
    return false;
  }

  int day = calendar.tm_mday;
  updated = findNextDay(expr, calendar, resets);
  if (!updated) return false;
  if (*updated == day) {
    resets.push_back(Field::DayOfMonth);
  } else if (!doNext(expr, calendar, startYear, depth + 1)) {
    return false;
  }

  int month = calendar.tm_mon;
  updated = findNext(expr.months, 12, month, calendar, Field::Month, Field::Year, resets);
  if (!updated) return false;
  if (*updated != month) {
    if (calendar.tm_year - startYear > 4) return false;
    if (!doNext(expr, calendar, startYear, depth + 1)) return false;
  }
  return true;
}

}  // namespace

void cron_parse_expr(const char* expression, cron_expr* target, const char** error) {
  const char* fault = nullptr;
  auto fail = [&](const char* text) {
    fault = text;
    if (error) *error = fault;
  };
  if (error) *error = nullptr;
  if (!expression) return fail("Invalid NULL expression");
  if (!target) return fail("Invalid NULL target");
  std::memset(target, 0, sizeof(*target));

  auto fields = splitPieces(expression, ' ');
  if (!fields || fields->size() != 6) return fail("Invalid number of fields, expression must consist of 6 fields");
  auto& f = *fields;
  if (auto e = parseField(f[0], target->seconds, 0, 60)) return fail(e);
  if (auto e = parseField(f[1], target->minutes, 0, 60)) return fail(e);
  if (auto e = parseField(f[2], target->hours, 0, 24)) return fail(e);
  if (auto e = parseField(f[3] == "?" ? std::string("*") : f[3], target->days_of_month, 1, 32)) return fail(e);

  // Months are read 1-12 and kept 0-11.
  std::string months = upperCased(f[4]);
  for (int i = 0; i <= 12; i++) months = replaceAll(std::move(months), kMonths[i], std::to_string(i));
  uint8_t monthBits[2] = {0, 0};
  if (auto e = parseField(months, monthBits, 1, 13)) return fail(e);
  for (int m = 1; m <= 12; m++)
    if (getBit(monthBits, m)) setBit(target->months, m - 1);

  // Day of week 7 is Sunday as 0; the bit set has room for 0-7 while parsing.
  std::string days = f[5] == "?" ? std::string("*") : upperCased(f[5]);
  for (int i = 0; i <= 6; i++) days = replaceAll(std::move(days), kDays[i], std::to_string(i));
  if (auto e = parseField(days, target->days_of_week, 0, 8)) return fail(e);
  if (getBit(target->days_of_week, 7)) {
    clearBit(target->days_of_week, 7);
    setBit(target->days_of_week, 0);
  }
}

int64_t cron_next(const cron_expr* expr, int64_t date) {
  if (!expr) return -1;
  time_t original = time_t(date);
  struct tm calendar {};
  if (!localtime_r(&original, &calendar)) return -1;
  // Strictly after: the search starts a second later. A wall-clock match can lie
  // behind `date` when the zone shows the time twice; then it goes on from the next one.
  for (int attempt = 0; attempt < 8; attempt++) {
    if (!addToField(calendar, Field::Second, 1)) return -1;
    if (!doNext(*expr, calendar, calendar.tm_year, 0)) return -1;
    if (auto found = instantOf(calendar, date)) return *found;
  }
  return -1;
}

std::string PLMCrontabHelper::normalizedExpression(const std::string& text) {
  return plm_split(text, " ").size() == 6 ? text : "0 " + text;
}

std::string PLMCrontabHelper::parseError(const std::string& text) {
  cron_expr expr;
  const char* error = nullptr;
  cron_parse_expr(normalizedExpression(text).c_str(), &expr, &error);
  return error ? error : "";
}

int64_t PLMCrontabHelper::nextDateFromCrontabString(const std::string& text, int64_t now) {
  cron_expr expr;
  const char* error = nullptr;
  cron_parse_expr(normalizedExpression(text).c_str(), &expr, &error);
  if (error) return 0;
  int64_t next = cron_next(&expr, now);
  return next <= now ? 0 : next;
}

int64_t PLMCrontabHelper::nextDateFromCrontabString(const std::string& text) {
  return nextDateFromCrontabString(text, int64_t(time(nullptr)));
}
