// The cookie jar against RFC 6265: the examples of its section 3.1, the date formats
// its section 5.1.1 must read, domain, path, Secure and HttpOnly rules, expiry, the
// public suffix list, and the shared file written by two processes at once.
#include "platform/PLMHTTPCookieStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "PLMTestSupport.h"
#include "platform/PLMProcessInfo.h"

using plm::test::binaryPath;
using plm::test::runCommand;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t k2020 = 1577836800;  // 2020-01-01 00:00:00 UTC

class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jar_ = std::make_unique<PLMHTTPCookieStorage>("");
    jar_->setClock([this] { return now_; });
  }
  size_t set(const std::string& line, const std::string& url) { return jar_->setCookies({line}, url); }
  std::string header(const std::string& url) { return jar_->cookieHeaderForURL(url).value_or(""); }

  int64_t now_ = k2020 * kSecond;
  std::unique_ptr<PLMHTTPCookieStorage> jar_;
};

TEST_F(CookieJarTest, TheExamplesOfSection3) {
  // 3.1: a host-only session cookie.
  EXPECT_EQ(set("SID=31d4d96e407aad42", "http://example.com/"), 1u);
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42");
  jar_->removeAllCookies();

  // Two cookies for the domain and below it.
  set("SID=31d4d96e407aad42; Path=/; Domain=example.com", "http://example.com/");
  set("lang=en-US; Path=/; Domain=example.com", "http://example.com/");
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42; lang=en-US");
  EXPECT_EQ(header("http://www.example.com/x"), "SID=31d4d96e407aad42; lang=en-US");
  // A date in the past removes the cookie of that name.
  set("lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "http://example.com/");
  // The one above was a domain cookie; this deletion named no domain, so it was a
  // host-only cookie of its own and the domain cookie stays.
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42; lang=en-US");
  set("lang=; Domain=example.com; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "http://example.com/");
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42");
  jar_->removeAllCookies();

  // Secure and HttpOnly: sent only over a secure channel.
  set("SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", "https://example.com/");
  set("lang=en-US; Path=/; Domain=example.com", "https://example.com/");
  EXPECT_EQ(header("https://example.com/"), "SID=31d4d96e407aad42; lang=en-US");
  EXPECT_EQ(header("http://example.com/"), "lang=en-US");
  jar_->removeAllCookies();

  // A persistent cookie until its date, then deleted by one with a date in the past.
  set("SID=31d4d96e407aad42", "http://example.com/");
  set("lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://example.com/");
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42; lang=en-US");
  set("lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "http://example.com/");
  EXPECT_EQ(header("http://example.com/"), "SID=31d4d96e407aad42");
}

TEST(CookieDate, TheFormatsOfSection5) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      // The three formats of HTTP dates, and the same moment written loosely.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"6 nOvEmBeR 1994 8:49:37", 784111777},
      {"1994-Nov-06 08:49:37 junk", 784111777},
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      // Two-digit years: 70-99 are 19xx, 0-69 are 20xx.
      {"01 Jan 69 00:00:00", 3124224000},
      {"01 Jan 70 00:00:00", 0},
      {"01 Jan 1601 00:00:00", -11644473600},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      // Not dates.
      {"", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"Sun, 06 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 19945 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMHTTPCookieStorage::parseCookieDate(c.text), c.expected) << c.text;
}

TEST_F(CookieJarTest, DomainPathAndSecureRules) {
  struct Case {
    const char* setCookie;
    const char* from;
    const char* to;
    const char* sent;  // "" when the cookie does not go there (or was refused)
  } cases[] = {
      // Host-only without Domain.
      {"a=b", "http://example.com/", "http://example.com/", "a=b"},
      {"a=b", "http://example.com/", "http://www.example.com/", ""},
      // Domain: leading dot and letter case do not matter; the domain and below.
      {"a=b; Domain=.EXAMPLE.com", "http://www.example.com/", "http://example.com/", "a=b"},
      {"a=b; Domain=example.com", "http://www.example.com/", "http://a.b.example.com/", "a=b"},
      {"a=b; Domain=example.com", "http://www.example.com/", "http://notexample.com/", ""},
      {"a=b; Domain=", "http://www.example.com/", "http://www.example.com/", "a=b"},
      {"a=b; Domain=", "http://www.example.com/", "http://x.www.example.com/", ""},
      // A domain the host is not in, or a public suffix, is refused.
      {"a=b; Domain=other.com", "http://example.com/", "http://other.com/", ""},
      {"a=b; Domain=other.com", "http://example.com/", "http://example.com/", ""},
      {"a=b; Domain=com", "http://example.com/", "http://example.com/", ""},
      {"a=b; Domain=co.uk", "http://example.co.uk/", "http://example.co.uk/", ""},
      // ... unless the suffix is the host itself: then host-only.
      {"a=b; Domain=co.uk", "http://co.uk/", "http://co.uk/", "a=b"},
      {"a=b; Domain=co.uk", "http://co.uk/", "http://example.co.uk/", ""},
      // Addresses match only themselves.
      {"a=b; Domain=0.0.1", "http://127.0.0.1/", "http://127.0.0.1/", ""},
      {"a=b; Domain=127.0.0.1", "http://127.0.0.1/", "http://127.0.0.1:8080/", "a=b"},
      // Paths: the attribute, or the default path of the request.
      {"a=b; Path=/docs", "http://h.test/", "http://h.test/docs", "a=b"},
      {"a=b; Path=/docs", "http://h.test/", "http://h.test/docs/web", "a=b"},
      {"a=b; Path=/docs", "http://h.test/", "http://h.test/docsets", ""},
      {"a=b; Path=/docs", "http://h.test/", "http://h.test/", ""},
      {"a=b; Path=/docs/", "http://h.test/", "http://h.test/docs/x", "a=b"},
      {"a=b", "http://h.test/dir/page", "http://h.test/dir/other", "a=b"},
      {"a=b", "http://h.test/dir/page", "http://h.test/dir", "a=b"},
      {"a=b", "http://h.test/dir/page", "http://h.test/", ""},
      {"a=b", "http://h.test/page", "http://h.test/", "a=b"},
      {"a=b; Path=relative", "http://h.test/dir/page", "http://h.test/dir/x", "a=b"},
      {"a=b; Path=relative", "http://h.test/dir/page", "http://h.test/", ""},
      // The last attribute of a name counts.
      {"a=b; Path=/x; Path=/y", "http://h.test/", "http://h.test/y", "a=b"},
      {"a=b; Path=/x; Path=/y", "http://h.test/", "http://h.test/x", ""},
      // Secure: only over https.
      {"a=b; Secure", "https://h.test/", "https://h.test/", "a=b"},
      {"a=b; secure", "https://h.test/", "http://h.test/", ""},
      // Names and values: blanks around them go; no "=", no name or a control
      // character refuses the line.
      {" a = b c ; Path=/", "http://h.test/", "http://h.test/", "a=b c"},
      {"a=", "http://h.test/", "http://h.test/", "a="},
      {"ab", "http://h.test/", "http://h.test/", ""},
      {"=b", "http://h.test/", "http://h.test/", ""},
      {"a=b\x01", "http://h.test/", "http://h.test/", ""},
      {"a=b\r\nX-Injected: 1", "http://h.test/", "http://h.test/", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    set(c.setCookie, c.from);
    EXPECT_EQ(header(c.to), c.sent) << "Set-Cookie: " << c.setCookie << " from " << c.from << " to " << c.to;
  }
}

TEST(CookiePublicSuffix, TheSystemsList) {
  EXPECT_TRUE(PLMHTTPCookieStorage::isPublicSuffix("com"));
  EXPECT_TRUE(PLMHTTPCookieStorage::isPublicSuffix("co.uk"));
  EXPECT_TRUE(PLMHTTPCookieStorage::isPublicSuffix("github.io"));
  EXPECT_FALSE(PLMHTTPCookieStorage::isPublicSuffix("example.com"));
  EXPECT_FALSE(PLMHTTPCookieStorage::isPublicSuffix("example.co.uk"));
}

TEST_F(CookieJarTest, LongerPathsFirstThenOlderAndAReplacementKeepsItsPlace) {
  set("a=1; Path=/", "http://h.test/");
  set("b=2; Path=/x", "http://h.test/");
  set("c=3; Path=/", "http://h.test/");
  EXPECT_EQ(header("http://h.test/x/y"), "b=2; a=1; c=3");
  set("a=9; Path=/", "http://h.test/");
  EXPECT_EQ(header("http://h.test/x/y"), "b=2; a=9; c=3");
  // Same name, another path: a cookie of its own.
  set("a=7; Path=/x", "http://h.test/");
  EXPECT_EQ(header("http://h.test/x/y"), "b=2; a=7; a=9; c=3");
}

TEST_F(CookieJarTest, ExpiryFromMaxAgeBeforeExpires) {
  set("a=1; Max-Age=10", "http://h.test/");
  // Max-Age wins whichever comes first.
  set("b=2; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=10", "http://h.test/");
  set("c=3; Max-Age=0; Expires=Wed, 09 Jun 2100 10:18:14 GMT", "http://h.test/");
  // An unreadable Max-Age is ignored: a session cookie.
  set("d=4; Max-Age=1x", "http://h.test/");
  set("e=5; Max-Age=-", "http://h.test/");
  EXPECT_EQ(header("http://h.test/"), "a=1; b=2; d=4; e=5");
  auto list = jar_->cookiesForURL("http://h.test/");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].expiresDate, k2020 + 10);
  EXPECT_TRUE(list[2].isSessionOnly());
  now_ += 9 * kSecond;
  EXPECT_EQ(header("http://h.test/"), "a=1; b=2; d=4; e=5");
  now_ += 1 * kSecond;
  EXPECT_EQ(header("http://h.test/"), "d=4; e=5");
  // Max-Age=0 and a negative one delete at once.
  set("d=x; Max-Age=-5", "http://h.test/");
  set("e=x; Max-Age=0", "http://h.test/");
  EXPECT_EQ(header("http://h.test/"), "");
}

TEST_F(CookieJarTest, HttpOnlyStaysWithHTTP) {
  set("a=1; HttpOnly", "http://h.test/");
  set("b=2", "http://h.test/");
  EXPECT_EQ(header("http://h.test/"), "a=1; b=2");
  EXPECT_EQ(jar_->cookieHeaderForURL("http://h.test/", PLMHTTPCookieSource::NonHTTP), "b=2");
  // A script can neither set an HttpOnly cookie nor replace one.
  EXPECT_EQ(jar_->setCookies({"c=3; HttpOnly"}, "http://h.test/", PLMHTTPCookieSource::NonHTTP), 0u);
  EXPECT_EQ(jar_->setCookies({"a=x"}, "http://h.test/", PLMHTTPCookieSource::NonHTTP), 0u);
  EXPECT_EQ(jar_->setCookies({"b=x"}, "http://h.test/", PLMHTTPCookieSource::NonHTTP), 1u);
  EXPECT_EQ(header("http://h.test/"), "a=1; b=x");
}

TEST_F(CookieJarTest, SizeAndCountLimits) {
  std::string name(96, 'n');
  EXPECT_EQ(set(name + "=" + std::string(4000, 'v'), "http://h.test/"), 1u);
  EXPECT_EQ(set(name + "x=" + std::string(4001, 'v'), "http://h.test/"), 0u);
  jar_->removeAllCookies();
  // 51 cookies for one domain: the least recently set goes.
  for (int i = 0; i <= 50; i++) {
    now_ += kSecond;
    set("c" + std::to_string(i) + "=1", "http://h.test/");
  }
  auto list = jar_->cookiesForURL("http://h.test/");
  EXPECT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().name, "c1");
  EXPECT_EQ(list.back().name, "c50");
  // Another domain keeps its own.
  set("d=1", "http://other.test/");
  EXPECT_EQ(header("http://other.test/"), "d=1");
}

TEST_F(CookieJarTest, UnusableURLsStoreAndSendNothing) {
  EXPECT_EQ(set("a=1", "not a url"), 0u);
  EXPECT_EQ(set("a=1", "file:///tmp/x"), 0u);
  EXPECT_EQ(header("http:///path"), "");
  EXPECT_TRUE(jar_->cookies().empty());
}

class CookieFileTest : public plm::test::HomeTest {};

TEST_F(CookieFileTest, LastingCookiesAreSharedAndSessionCookiesStayWithTheirJar) {
  std::string path = home_->path() + "/jar/Cookies.plist";
  PLMHTTPCookieStorage one(path), two(path);
  one.setCookies({"lasting=1; Max-Age=3600", "session=1"}, "http://h.test/");
  EXPECT_EQ(one.cookieHeaderForURL("http://h.test/"), "lasting=1; session=1");
  EXPECT_EQ(two.cookieHeaderForURL("http://h.test/"), "lasting=1");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A deletion through one jar is seen by the other; a new jar reads the file.
  two.setCookies({"lasting=; Max-Age=0"}, "http://h.test/");
  EXPECT_EQ(one.cookieHeaderForURL("http://h.test/"), "session=1");
  two.setCookies({"kept=2; Expires=Wed, 09 Jun 2100 10:18:14 GMT"}, "http://h.test/");
  PLMHTTPCookieStorage three(path);
  auto list = three.cookies();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "kept");
  EXPECT_EQ(list[0].expiresDate, 4116219494);
  // The app group's jar is one object per home.
  EXPECT_EQ(PLMHTTPCookieStorage::group(), PLMHTTPCookieStorage::group());
  EXPECT_EQ(PLMHTTPCookieStorage::group()->filePath(),
            PLMProcessInfo::groupContainerDirectory() + "/Library/Cookies/Cookies.plist");
}

TEST_F(CookieFileTest, TwoProcessesWritingAtOnceKeepEachOthersCookies) {
  std::string helper = binaryPath("plm-platform-helper");
  std::string command =
      "'" + helper + "' cookies-set a 60 & a=$!; '" + helper + "' cookies-set b 60; b=$?; wait $a && exit $b";
  ASSERT_EQ(runCommand(command), 0);
  auto jar = PLMHTTPCookieStorage::group();
  EXPECT_EQ(jar->cookies().size(), 120u);
  EXPECT_EQ(jar->cookieHeaderForURL("http://a59.example/"), "c59=v59");
  EXPECT_EQ(jar->cookieHeaderForURL("http://b0.example/"), "c0=v0");
}

}  // namespace
