#include "platform/PLMHTTPCookieStorage.h"

#include <libpsl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

// The platform library compiles in batches: the helpers keep a namespace of their own.
namespace {
namespace cookiejar {

constexpr size_t kMaximumNameAndValueLength = 4096;
constexpr size_t kMaximumAttributeValueLength = 1024;
constexpr size_t kMaximumCookiesPerDomain = 50;
constexpr size_t kMaximumCookies = 3000;
constexpr const char* kCookiesKey = "cookies";

// The request a cookie came with or goes to, in the terms of section 5.
struct Origin {
  std::string host;  // canonical: lower case
  std::string path;  // the URI path, "/" when empty
  bool secure = false;
  bool isIPAddress = false;
};

std::optional<Origin> originOf(const std::string& text) {
  auto url = PLMURL::URLWithString(text);
  if (!url || !url->scheme() || !url->host() || url->host()->empty()) return std::nullopt;
  Origin o;
  o.host = plm_lowercase(*url->host());
  o.path = url->path().empty() ? "/" : url->path();
  o.secure = url->hasScheme("https") || url->hasScheme("wss");
  o.isIPAddress = PLMIPHelper::isIPv4Address(o.host) || PLMIPHelper::isIPv6Address(o.host);
  return o;
}

// 5.1.3: the host is the domain, or ends with "." and the domain, and is no address.
bool domainMatches(const Origin& origin, const std::string& domain) {
  const std::string& host = origin.host;
  if (host == domain) return true;
  return !origin.isIPAddress && !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// 5.1.4.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

std::string defaultPath(const std::string& uriPath) {
  if (uriPath.empty() || uriPath.front() != '/') return "/";
  size_t last = uriPath.rfind('/');
  return last == 0 ? std::string("/") : uriPath.substr(0, last);
}

bool isWSP(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimWSP(std::string_view s) {
  while (!s.empty() && isWSP(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWSP(s.back())) s.remove_suffix(1);
  return s;
}

// Control characters other than tab would end the Cookie header line we build.
bool hasControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// ---- 5.1.1 cookie dates

bool isDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads minDigits..maxDigits digits at `at`; the next character, when any, must not be
// a digit.
std::optional<int> leadingDigits(std::string_view token, size_t& at, size_t minDigits, size_t maxDigits) {
  size_t start = at;
  int value = 0;
  while (at < token.size() && isDigit(token[at]) && at - start < maxDigits) value = value * 10 + (token[at++] - '0');
  if (at - start < minDigits) return std::nullopt;
  if (at < token.size() && isDigit(token[at])) return std::nullopt;
  return value;
}

bool parseTime(std::string_view token, int& hour, int& minute, int& second) {
  size_t at = 0;
  int parts[3];
  for (int i = 0; i < 3; i++) {
    auto value = leadingDigits(token, at, 1, 2);
    if (!value) return false;
    parts[i] = *value;
    if (i < 2) {
      if (at >= token.size() || token[at] != ':') return false;
      at++;
    }
  }
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

bool isLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// ---- the public suffix list

const psl_ctx_t* publicSuffixList() {
  // The distribution's list file when it is newer than the built-in one.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// ---- 5.2 parsing

struct Parsed {
  PLMHTTPCookie cookie;
  std::optional<std::string> domainAttribute;
  std::optional<std::string> pathAttribute;
  std::optional<int64_t> maxAge;   // seconds; <= 0 means already expired
  std::optional<int64_t> expires;  // seconds since 1970
};

std::optional<Parsed> parseSetCookie(std::string_view text) {
  size_t semicolon = text.find(';');
  std::string_view pair = text.substr(0, semicolon);
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);
  size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = trimWSP(pair.substr(0, equals));
  std::string_view value = trimWSP(pair.substr(equals + 1));
  if (name.empty() || name.size() + value.size() > kMaximumNameAndValueLength) return std::nullopt;
  if (hasControlCharacter(name) || hasControlCharacter(value)) return std::nullopt;

  Parsed out;
  out.cookie.name = std::string(name);
  out.cookie.value = std::string(value);
  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ";"
    size_t next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    size_t eq = av.find('=');
    std::string_view attributeName = trimWSP(av.substr(0, eq));
    std::string_view attributeValue = eq == std::string_view::npos ? std::string_view() : trimWSP(av.substr(eq + 1));
    if (attributeValue.size() > kMaximumAttributeValueLength) continue;
    if (plm_equalsIgnoringCase(attributeName, "Expires")) {
      if (auto date = PLMHTTPCookieStorage::parseCookieDate(attributeValue)) out.expires = *date;
    } else if (plm_equalsIgnoringCase(attributeName, "Max-Age")) {
      if (attributeValue.empty() || !(isDigit(attributeValue[0]) || attributeValue[0] == '-')) continue;
      std::string_view digits = attributeValue[0] == '-' ? attributeValue.substr(1) : attributeValue;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
      // Saturates: a delta beyond any date is "never" for our purposes.
      int64_t delta = 0;
      for (char c : digits) {
        if (delta > (std::numeric_limits<int64_t>::max() - 9) / 10) {
          delta = std::numeric_limits<int64_t>::max();
          break;
        }
        delta = delta * 10 + (c - '0');
      }
      out.maxAge = attributeValue[0] == '-' ? -delta : delta;
    } else if (plm_equalsIgnoringCase(attributeName, "Domain")) {
      if (attributeValue.empty()) continue;
      if (attributeValue.front() == '.') attributeValue.remove_prefix(1);
      out.domainAttribute = plm_lowercase(attributeValue);
    } else if (plm_equalsIgnoringCase(attributeName, "Path")) {
      out.pathAttribute = attributeValue.empty() || attributeValue.front() != '/' ? std::optional<std::string>()
                                                                                  : std::string(attributeValue);
      // An unusable Path still counts as the last one: the default path applies.
      if (!out.pathAttribute) out.pathAttribute = std::string();
    } else if (plm_equalsIgnoringCase(attributeName, "Secure")) {
      out.cookie.secure = true;
    } else if (plm_equalsIgnoringCase(attributeName, "HttpOnly")) {
      out.cookie.httpOnly = true;
    }
  }
  return out;
}

// ---- the file

PLMValue encode(const PLMHTTPCookie& c) {
  PLMDictionary d{{"name", PLMValue(plm_data(c.name))},  {"value", PLMValue(plm_data(c.value))},
                  {"domain", PLMValue(c.domain)},        {"path", PLMValue(plm_data(c.path))},
                  {"created", PLMValue(c.creationTime)}, {"accessed", PLMValue(c.lastAccessTime)},
                  {"hostOnly", PLMValue(c.hostOnly)},    {"secure", PLMValue(c.secure)},
                  {"httpOnly", PLMValue(c.httpOnly)}};
  if (c.expiresDate) d["expires"] = PLMValue(*c.expiresDate);
  return PLMValue(std::move(d));
}

std::optional<PLMHTTPCookie> decode(const PLMValue& v) {
  auto* name = v["name"].data();
  auto* value = v["value"].data();
  auto* domain = v["domain"].string();
  auto* path = v["path"].data();
  if (!name || !value || !domain || !path || name->empty() || !v["expires"].isInteger()) return std::nullopt;
  PLMHTTPCookie c;
  c.name = plm_string(*name);
  c.value = plm_string(*value);
  c.domain = *domain;
  c.path = plm_string(*path);
  c.expiresDate = v["expires"].integerValue();
  c.creationTime = v["created"].integerValue();
  c.lastAccessTime = v["accessed"].integerValue();
  c.hostOnly = v["hostOnly"].boolValue();
  c.secure = v["secure"].boolValue();
  c.httpOnly = v["httpOnly"].boolValue();
  return c;
}

std::vector<PLMHTTPCookie> decodeAll(const PLMDictionary& root) {
  std::vector<PLMHTTPCookie> out;
  auto* list = plm_value(root, kCookiesKey).array();
  if (!list) return out;
  for (const auto& entry : *list)
    if (auto c = decode(entry)) out.push_back(std::move(*c));
  return out;
}

PLMValue encodeAll(const std::vector<PLMHTTPCookie>& cookies) {
  PLMArray list;
  list.reserve(cookies.size());
  for (const auto& c : cookies) list.push_back(encode(c));
  return PLMValue(std::move(list));
}

// A host-only cookie and a domain cookie of one name and host are two cookies, as in
// browsers: a deletion without Domain leaves the domain cookie.
bool sameKey(const PLMHTTPCookie& a, const PLMHTTPCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path && a.hostOnly == b.hostOnly;
}

bool isExpired(const PLMHTTPCookie& c, int64_t nowMicroseconds) {
  return c.expiresDate && *c.expiresDate <= nowMicroseconds / 1000000;
}

// Drops expired cookies, then the least recently set while a domain or the jar holds
// too many.
void evict(std::vector<PLMHTTPCookie>& lasting, std::vector<PLMHTTPCookie>& session, int64_t now) {
  std::erase_if(lasting, [&](const PLMHTTPCookie& c) { return isExpired(c, now); });
  auto dropOldest = [&](const std::function<bool(const PLMHTTPCookie&)>& counted, size_t limit) {
    for (;;) {
      size_t count = size_t(std::count_if(lasting.begin(), lasting.end(), counted) +
                            std::count_if(session.begin(), session.end(), counted));
      if (count <= limit) return;
      std::vector<PLMHTTPCookie>* from = nullptr;
      size_t index = 0;
      for (auto* list : {&lasting, &session})
        for (size_t i = 0; i < list->size(); i++)
          if (counted((*list)[i]) && (!from || (*list)[i].lastAccessTime < (*from)[index].lastAccessTime)) {
            from = list;
            index = i;
          }
      from->erase(from->begin() + ptrdiff_t(index));
    }
  };
  std::map<std::string, size_t> perDomain;
  for (auto* list : {&lasting, &session})
    for (const auto& c : *list) perDomain[c.domain]++;
  for (const auto& entry : perDomain)
    if (entry.second > kMaximumCookiesPerDomain) {
      const std::string& domain = entry.first;
      dropOldest([&domain](const PLMHTTPCookie& c) { return c.domain == domain; }, kMaximumCookiesPerDomain);
    }
  dropOldest([](const PLMHTTPCookie&) { return true; }, kMaximumCookies);
}

}  // namespace cookiejar
}  // namespace

std::optional<int64_t> PLMHTTPCookieStorage::parseCookieDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<int> hour, minute, second, day, month, year;
  auto digitsOf = [](std::string_view token, size_t minDigits, size_t maxDigits) {
    size_t at = 0;
    return cookiejar::leadingDigits(token, at, minDigits, maxDigits);
  };
  auto monthOf = [](std::string_view token) -> std::optional<int> {
    if (token.size() < 3) return std::nullopt;
    for (int n = 0; n < 12; n++)
      if (plm_equalsIgnoringCase(token.substr(0, 3), kMonths[n])) return n + 1;
    return std::nullopt;
  };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && cookiejar::isDateDelimiter(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !cookiejar::isDateDelimiter(static_cast<unsigned char>(text[i]))) i++;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // Each token fills the first of these productions not yet found that it matches.
    int h, m, s;
    if (!hour && cookiejar::parseTime(token, h, m, s)) {
      hour = h;
      minute = m;
      second = s;
    } else if (auto d = day ? std::nullopt : digitsOf(token, 1, 2)) {
      day = d;
    } else if (auto mo = month ? std::nullopt : monthOf(token)) {
      month = mo;
    } else if (auto y = year ? std::nullopt : digitsOf(token, 2, 4)) {
      year = y;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDaysInMonth[*month - 1] + (*month == 2 && cookiejar::isLeapYear(y) ? 1 : 0);
  if (*day > last) return std::nullopt;
  return cookiejar::daysFromCivil(y, unsigned(*month), unsigned(*day)) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

bool PLMHTTPCookieStorage::isPublicSuffix(const std::string& domain) {
  const psl_ctx_t* list = cookiejar::publicSuffixList();
  return list && psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

std::shared_ptr<PLMHTTPCookieStorage> PLMHTTPCookieStorage::group() {
  static std::mutex lock;
  static auto* jars = new std::map<std::string, std::shared_ptr<PLMHTTPCookieStorage>>();
  std::string path = PLMProcessInfo::groupContainerDirectory() + "/Library/Cookies/Cookies.plist";
  std::lock_guard<std::mutex> guard(lock);
  auto& jar = (*jars)[path];
  if (!jar) jar = std::make_shared<PLMHTTPCookieStorage>(path);
  return jar;
}

PLMHTTPCookieStorage::PLMHTTPCookieStorage(std::string filePath) : filePath_(std::move(filePath)) {
  if (!filePath_.empty()) file_ = std::make_unique<PLMPlistFileStore>(filePath_, 0600);
}

PLMHTTPCookieStorage::~PLMHTTPCookieStorage() = default;

void PLMHTTPCookieStorage::setClock(std::function<int64_t()> microsecondsSince1970) {
  std::lock_guard<std::mutex> guard(mutex_);
  clock_ = std::move(microsecondsSince1970);
}

int64_t PLMHTTPCookieStorage::now() {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<PLMHTTPCookie> PLMHTTPCookieStorage::lastingCookies() {
  if (file_) return cookiejar::decodeAll(file_->snapshot());
  std::lock_guard<std::mutex> guard(mutex_);
  return memoryLasting_;
}

size_t PLMHTTPCookieStorage::setCookiesFromResponseHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& fields, const std::string& url) {
  std::vector<std::string> values;
  for (const auto& [name, value] : fields)
    if (plm_equalsIgnoringCase(name, "Set-Cookie")) values.push_back(value);
  return values.empty() ? 0 : setCookies(values, url);
}

size_t PLMHTTPCookieStorage::setCookies(const std::vector<std::string>& setCookieValues, const std::string& url,
                                        PLMHTTPCookieSource source) {
  auto origin = cookiejar::originOf(url);
  if (!origin) return 0;
  size_t stored = 0;
  for (const auto& text : setCookieValues) {
    auto parsed = cookiejar::parseSetCookie(text);
    if (!parsed) continue;
    PLMHTTPCookie cookie = std::move(parsed->cookie);
    // 5.3 step 5: a public suffix is only the host's own domain, as a host-only cookie.
    std::string domain = parsed->domainAttribute.value_or("");
    if (!domain.empty() && isPublicSuffix(domain)) {
      if (domain != origin->host) continue;
      domain.clear();
    }
    if (!domain.empty()) {
      if (!cookiejar::domainMatches(*origin, domain)) continue;
      cookie.hostOnly = false;
      cookie.domain = domain;
    } else {
      cookie.hostOnly = true;
      cookie.domain = origin->host;
    }
    cookie.path = parsed->pathAttribute && !parsed->pathAttribute->empty() ? *parsed->pathAttribute
                                                                           : cookiejar::defaultPath(origin->path);
    if (cookie.httpOnly && source == PLMHTTPCookieSource::NonHTTP) continue;
    int64_t nowSeconds;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      nowSeconds = now() / 1000000;
    }
    if (parsed->maxAge) {
      cookie.expiresDate = *parsed->maxAge <= 0 ? INT64_MIN
                           : *parsed->maxAge > std::numeric_limits<int64_t>::max() - nowSeconds
                               ? INT64_MAX
                               : nowSeconds + *parsed->maxAge;
    } else if (parsed->expires) {
      cookie.expiresDate = parsed->expires;
    }
    if (store(std::move(cookie), source)) stored++;
  }
  return stored;
}

bool PLMHTTPCookieStorage::store(PLMHTTPCookie cookie, PLMHTTPCookieSource source) {
  std::lock_guard<std::mutex> guard(mutex_);
  int64_t current = now();
  lastCreation_ = std::max(lastCreation_ + 1, current);
  cookie.creationTime = lastCreation_;
  cookie.lastAccessTime = lastCreation_;
  bool refused = false, kept = false;
  auto change = [&](std::vector<PLMHTTPCookie>& lasting) {
    // 5.3 step 11: the new cookie takes the old one's place and creation time.
    for (auto* list : {&lasting, &session_}) {
      auto old = std::find_if(list->begin(), list->end(), [&](const auto& c) { return cookiejar::sameKey(c, cookie); });
      if (old == list->end()) continue;
      if (source == PLMHTTPCookieSource::NonHTTP && old->httpOnly) {
        refused = true;
        return;
      }
      cookie.creationTime = old->creationTime;
      list->erase(old);
    }
    // One set already expired only deletes.
    if (cookiejar::isExpired(cookie, current)) return;
    kept = true;
    (cookie.isSessionOnly() ? session_ : lasting).push_back(cookie);
    cookiejar::evict(lasting, session_, current);
  };
  if (!file_) {
    change(memoryLasting_);
    return kept && !refused;
  }
  PLMError error;
  bool written = file_->update(
      [&](PLMDictionary& root) {
        auto lasting = cookiejar::decodeAll(root);
        change(lasting);
        if (!refused) root[cookiejar::kCookiesKey] = cookiejar::encodeAll(lasting);
      },
      &error);
  if (!written) {
    PLMLogWarning("[PLMHTTPCookieStorage] The cookie {} was not stored: {}", cookie.name, error.message);
    return false;
  }
  return kept && !refused;
}

std::vector<PLMHTTPCookie> PLMHTTPCookieStorage::cookiesForURL(const std::string& url, PLMHTTPCookieSource source) {
  auto origin = cookiejar::originOf(url);
  if (!origin) return {};
  auto all = cookies();
  std::erase_if(all, [&](const PLMHTTPCookie& c) {
    bool domainOK = c.hostOnly ? origin->host == c.domain : cookiejar::domainMatches(*origin, c.domain);
    return !domainOK || !cookiejar::pathMatches(origin->path, c.path) || (c.secure && !origin->secure) ||
           (c.httpOnly && source == PLMHTTPCookieSource::NonHTTP);
  });
  std::stable_sort(all.begin(), all.end(), [](const PLMHTTPCookie& a, const PLMHTTPCookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.creationTime < b.creationTime;
  });
  return all;
}

std::optional<std::string> PLMHTTPCookieStorage::cookieHeaderForURL(const std::string& url,
                                                                    PLMHTTPCookieSource source) {
  auto list = cookiesForURL(url, source);
  if (list.empty()) return std::nullopt;
  std::string header;
  for (const auto& c : list) {
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

std::vector<PLMHTTPCookie> PLMHTTPCookieStorage::cookies() {
  auto all = lastingCookies();
  std::lock_guard<std::mutex> guard(mutex_);
  int64_t current = now();
  std::erase_if(all, [&](const PLMHTTPCookie& c) { return cookiejar::isExpired(c, current); });
  all.insert(all.end(), session_.begin(), session_.end());
  return all;
}

void PLMHTTPCookieStorage::deleteCookie(const PLMHTTPCookie& cookie) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(session_, [&](const PLMHTTPCookie& c) { return cookiejar::sameKey(c, cookie); });
  std::erase_if(memoryLasting_, [&](const PLMHTTPCookie& c) { return cookiejar::sameKey(c, cookie); });
  if (!file_) return;
  file_->update([&](PLMDictionary& root) {
    auto lasting = cookiejar::decodeAll(root);
    std::erase_if(lasting, [&](const PLMHTTPCookie& c) { return cookiejar::sameKey(c, cookie); });
    root[cookiejar::kCookiesKey] = cookiejar::encodeAll(lasting);
  });
}

void PLMHTTPCookieStorage::removeAllCookies() {
  std::lock_guard<std::mutex> guard(mutex_);
  session_.clear();
  memoryLasting_.clear();
  if (file_) file_->update([](PLMDictionary& root) { root.erase(cookiejar::kCookiesKey); });
}
