#pragma once
// The HTTP cookie jar (RFC 6265 section 5): Set-Cookie lines of responses are parsed
// and stored, and requests get the Cookie header the stored cookies make for their URL.
//
// The app group's jar (group()) is shared by every process: cookies with an expiry
// live in one property-list file in the group container (Library/Cookies, mode 0600),
// each change a locked read-modify-write so concurrent writers keep each other's
// cookies; session cookies (no Expires, no Max-Age) live in this process's jar object
// and end with it, as a browser's do.
//
// Who uses it: the platform's HTTP session when its configuration names a jar (script
// downloads and scripts' requests), and any HTTP client of our own, which calls
//   jar->cookieHeaderForURL(url)                  before each request (and each
//                                                 redirect hop) without its own Cookie,
//   jar->setCookiesFromResponseHeaderFields(fields, url)   for each response, redirect
//                                                 responses included, with that hop's URL.
//
// Rules kept: the cookie-date parser of 5.1.1; domain and path matching; host-only
// cookies (no Domain attribute); a Domain that is a public suffix (libpsl, the system's
// list) is refused unless it is the request's host itself, which makes the cookie
// host-only; Max-Age before Expires; a cookie set already expired deletes the stored
// one; Secure cookies go only to https and wss; HttpOnly cookies are neither set nor
// read through the non-HTTP source. Beyond RFC 6265: name and value together at most
// 4096 bytes and control characters (other than tab) refused, since the value goes back
// into a header; at most 50 cookies per domain and 3000 in all, the least recently set
// dropped first; a cookie is replaced only by one of the same name, domain, path and
// host-only flag (a host-only and a domain cookie of one host are kept apart).
//
// Thread-safe: any method from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PLMPlistFileStore;

// Where a cookie comes from or goes to: an HTTP exchange, or a script's own API.
enum class PLMHTTPCookieSource { HTTP, NonHTTP };

struct PLMHTTPCookie {
  std::string name, value;
  // Lower case, no leading dot; the request's host for a host-only cookie.
  std::string domain;
  std::string path;
  // Seconds since 1970; none for a session cookie.
  std::optional<int64_t> expiresDate;
  // Microseconds since 1970: when the cookie was first set (kept when replaced), and
  // last set. Creation orders cookies of equal path length in the Cookie header.
  int64_t creationTime = 0;
  int64_t lastAccessTime = 0;
  bool hostOnly = true;
  bool secure = false;
  bool httpOnly = false;

  bool isSessionOnly() const { return !expiresDate; }
  bool operator==(const PLMHTTPCookie&) const = default;
};

class PLMHTTPCookieStorage {
 public:
  // The app group's jar under the current PELLUMO_HOME: one object per file for the
  // life of the process, so its session cookies are shared by the process's clients.
  static std::shared_ptr<PLMHTTPCookieStorage> group();

  // A jar whose lasting cookies live in `filePath`; an empty path keeps every cookie in
  // memory.
  explicit PLMHTTPCookieStorage(std::string filePath);
  ~PLMHTTPCookieStorage();
  PLMHTTPCookieStorage(const PLMHTTPCookieStorage&) = delete;
  PLMHTTPCookieStorage& operator=(const PLMHTTPCookieStorage&) = delete;

  // Parses each Set-Cookie field (any letter case) as received from `url` and stores
  // what the rules allow. Answers how many cookies were stored (deletions not counted).
  size_t setCookiesFromResponseHeaderFields(const std::vector<std::pair<std::string, std::string>>& fields,
                                            const std::string& url);
  // The same for Set-Cookie values, one cookie each (never split at commas).
  size_t setCookies(const std::vector<std::string>& setCookieValues, const std::string& url,
                    PLMHTTPCookieSource source = PLMHTTPCookieSource::HTTP);

  // The cookies to send to `url`, in Cookie-header order: longer paths first, then
  // earlier created.
  std::vector<PLMHTTPCookie> cookiesForURL(const std::string& url,
                                           PLMHTTPCookieSource source = PLMHTTPCookieSource::HTTP);
  // "a=1; b=2" for `url`; nullopt when no cookie applies.
  std::optional<std::string> cookieHeaderForURL(const std::string& url,
                                                PLMHTTPCookieSource source = PLMHTTPCookieSource::HTTP);

  // Every live cookie, lasting ones first.
  std::vector<PLMHTTPCookie> cookies();
  // Removes the cookie of that name, domain, path and host-only flag.
  void deleteCookie(const PLMHTTPCookie& cookie);
  void removeAllCookies();

  const std::string& filePath() const { return filePath_; }
  // The clock of expiry checks, microseconds since 1970 (tests).
  void setClock(std::function<int64_t()> microsecondsSince1970);

  // RFC 6265 section 5.1.1: a cookie date as seconds since 1970; nullopt when the text
  // is no date.
  static std::optional<int64_t> parseCookieDate(std::string_view text);
  // Whether `domain` (lower case) is a public suffix of the system's list.
  static bool isPublicSuffix(const std::string& domain);

 private:
  int64_t now();
  bool store(PLMHTTPCookie cookie, PLMHTTPCookieSource source);
  std::vector<PLMHTTPCookie> lastingCookies();

  std::string filePath_;
  std::unique_ptr<PLMPlistFileStore> file_;
  std::mutex mutex_;
  std::vector<PLMHTTPCookie> session_;        // guarded by mutex_
  std::vector<PLMHTTPCookie> memoryLasting_;  // guarded by mutex_; without a file only
  std::function<int64_t()> clock_;            // guarded by mutex_
  int64_t lastCreation_ = 0;                  // guarded by mutex_
};
