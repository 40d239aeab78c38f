#include "platform/PLMURL.h"

#include <gtest/gtest.h>

TEST(PLMURL, ReadsTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;  // -1: none
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
  } cases[] = {
      {"https://dns.example/dns-query", "https", "dns.example", -1, "/dns-query", nullptr, nullptr},
      {"quic://dns.example:853", "quic", "dns.example", 853, "", nullptr, nullptr},
      {"quic://dns.example/", "quic", "dns.example", -1, "/", nullptr, nullptr},
      {"HTTP://u:p@[2001:db8::1]:8080/a/b?x=1&y#frag", "HTTP", "2001:db8::1", 8080, "/a/b", "x=1&y", "frag"},
      {"http://h?q", "http", "h", -1, "", "q", nullptr},
      {"http://h:/p", "http", "h", -1, "/p", nullptr, nullptr},
      {"mailto:a@b.test", "mailto", nullptr, -1, "a@b.test", nullptr, nullptr},
  };
  for (auto& c : cases) {
    auto url = PLMURL::URLWithString(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme().value_or("<none>"), c.scheme) << c.text;
    EXPECT_EQ(url->host().value_or("<none>"), c.host ? c.host : "<none>") << c.text;
    EXPECT_EQ(url->port() ? int(*url->port()) : -1, c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query().value_or("<none>"), c.query ? c.query : "<none>") << c.text;
    EXPECT_EQ(url->fragment().value_or("<none>"), c.fragment ? c.fragment : "<none>") << c.text;
  }
  EXPECT_TRUE(PLMURL::URLWithString("HtTp://x")->hasScheme("http"));
  EXPECT_FALSE(PLMURL::URLWithString("https://x")->hasScheme("http"));
  EXPECT_FALSE(PLMURL::URLWithString("/relative/path")->scheme());
}

TEST(PLMURL, RefusesWhatNoURLHolds) {
  for (const char* bad : {"", "http://a b", "http://h/\x01", "http://h/\xC3\xA4", "http://h:65536/", "http://h:8o/",
                          "http://h/%zz", "http://h/%4", "http://h/#a#b", "http://[::1/", "http://[zz]/",
                          "http://h/[x]", "http://h/<x>", "http://h/{x}", "http://h|x/"})
    EXPECT_FALSE(PLMURL::URLWithString(bad)) << bad;
}

TEST(PLMPercentCoding, QuerySetAndStrictDecoding) {
  EXPECT_EQ(plm_percentEncode("a b/c?d=e&f#g%", PLMPercentSet::Query), "a%20b/c?d=e&f%23g%25");
  EXPECT_EQ(plm_percentEncode("\xC3\xA4", PLMPercentSet::Fragment), "%C3%A4");
  EXPECT_EQ(plm_percentEncode("!$&'()*+,-./:;=?@_~", PLMPercentSet::Fragment), "!$&'()*+,-./:;=?@_~");
  EXPECT_EQ(plm_percentEncode("a/b", PLMPercentSet::Unreserved), "a%2Fb");
  EXPECT_EQ(*plm_percentDecode("a%20b%C3%a4"), "a b\xC3\xA4");
  for (const char* bad : {"%", "%2", "%zz", "%FF", "%C3"}) EXPECT_FALSE(plm_percentDecode(bad)) << bad;
}

// The examples of RFC 3986 section 5.4 against its base "http://a/b/c/d;p?q".
TEST(PLMURL, ReferencesResolveAsTheRFCExamplesSay) {
  const auto base = *PLMURL::URLWithString("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = plm_resolveURLReference(base, reference);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->absoluteString(), expected) << reference;
  }
  // A base with an authority and no path, and a port kept.
  EXPECT_EQ(plm_resolveURLReference(*PLMURL::URLWithString("https://h:8443"), "next")->absoluteString(),
            "https://h:8443/next");
  EXPECT_FALSE(plm_resolveURLReference(*PLMURL::URLWithString("/relative"), "g"));
  EXPECT_FALSE(plm_resolveURLReference(base, "http://a b/"));
}
