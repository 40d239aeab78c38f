// Downloads of configurations, resources, scripts and data against the loopback
// server, with a scripted resource parser in place of the scripting layer's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "PLMConfigTestSupport.h"
#include "PLMDownloadTestSupport.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMResourceParseHelper.h"
#include "config/PLMServerTrafficReport.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMServer.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSharedDefaults.h"

using namespace std::chrono_literals;
using plm::test::DownloadServer;
using plm::test::runMainUntil;

namespace {

const std::string kServerA = "shadowsocks = 192.0.2.10:8388, method = aes-256-gcm, password = pw, tag = A";
const std::string kServerB = "trojan = 192.0.2.11:443, password = pw, tag = B";
const std::string kLinkC = "ss://YWVzLTI1Ni1nY206cHc@192.0.2.10:8388#C";
const std::string kParserURL = "https://example.com/parser.js";

std::string base64(const std::string& text) {
  return plm_base64Encode(PLMData(text.begin(), text.end()));
}

// Answers parse requests with what the test scripted, and records them.
class ScriptedParser : public PLMResourceParser {
 public:
  std::function<PLMResourceParseResult(const PLMResourceParseRequest&)> answer;
  std::vector<PLMResourceParseRequest> requests;
  std::mutex m;

  void parseResource(PLMResourceParseRequest request, std::function<void(PLMResourceParseResult)> completion) override {
    PLMResourceParseResult result;
    {
      std::lock_guard<std::mutex> lock(m);
      requests.push_back(request);
      result = answer(request);
    }
    queue_->async([completion = std::move(completion), result] { completion(result); });
  }

 private:
  PLMDispatchQueuePtr queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.parser");
};

class ResourceDownloadTest : public plm::test::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    PLMSharedDefaults::registerApplicationDefaults();
    writeConfiguration(plm::test::configurationWith("resource_parser_url = " + kParserURL + "\n"));
  }
  void TearDown() override {
    PLMResourceParseHelper::setResourceParser(nullptr);
    ConfigTest::TearDown();
  }
  static void SetUpTestSuite() { shared_ = new DownloadServer(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // The parser script is "in the script cache".
  void installParser(std::shared_ptr<ScriptedParser> parser) {
    PLMFiles::writeFile(PLMFileManager::scriptCacheDirectoryURL() + "/" + *PLMFileManager::MD5FromString(kParserURL),
                        "parse();", 8);
    PLMResourceParseHelper::setResourceParser(std::move(parser));
  }

  struct Servers {
    std::optional<PLMError> error;
    std::vector<std::string> tags;
    uint32_t rejected = 0;
  };
  Servers servers(const std::string& url, bool parser = false, const std::string& link = "https://example.com/sub") {
    std::atomic<int> calls{0};
    Servers out;
    manager().downloads().downloadServerFromURL(url, link, parser, "Sub",
                                                [&](auto error, auto list, uint32_t rejected) {
                                                  out.error = error;
                                                  for (auto& s : list) out.tags.push_back(s->tag().value_or(""));
                                                  out.rejected = rejected;
                                                  calls++;
                                                });
    EXPECT_TRUE(runMainUntil([&] { return calls.load() > 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    return out;
  }
  std::pair<std::optional<PLMError>, std::vector<std::string>> filters(const std::string& url, bool parser = false) {
    std::atomic<bool> done{false};
    std::pair<std::optional<PLMError>, std::vector<std::string>> out;
    manager().downloads().downloadFilterFromURL(url, url, parser, "", [&](auto error, auto list) {
      out.first = error;
      for (auto& f : list) out.second.push_back(f->filterConfigurationString());
      done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    return out;
  }
  static DownloadServer& server() { return *shared_; }
  static std::string put(const std::string& name, const std::string& body) {
    server().put(name, body);
    return server().url("/" + name);
  }

  static DownloadServer* shared_;
};

DownloadServer* ResourceDownloadTest::shared_ = nullptr;

TEST_F(ResourceDownloadTest, ServerListsPlainAndBase64) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  struct Case {
    std::string name, body;
    std::optional<std::string> error;
    std::vector<std::string> tags;
    uint32_t rejected;
  } cases[] = {
      {"plain", kServerA + "\n; a comment\n\n" + kServerB + "\n" + kLinkC + "\n", {}, {"A", "B", "C"}, 0},
      {"base64", base64(kServerA + "\n" + kLinkC + "\n"), {}, {"A", "C"}, 0},
      // Padding is added back, blanks and line breaks around the body are dropped.
      {"unpadded", "\n " + base64(kServerB).substr(0, base64(kServerB).find('=')) + "\n", {}, {"B"}, 0},
      // An unrecognised line fails a plain list; inside Base64 it is only counted.
      {"plain-bad", kServerA + "\nnot a server, at all\n", "Response invalid", {}, 0},
      {"base64-bad", base64(kServerA + "\nnot a server\nvmess = broken\n"), {}, {"A"}, 2},
      // The kind is told by the untrimmed line: an indented server is no server.
      {"indented", kServerA + "\n  " + kServerB + "\n", "Response invalid", {}, 0},
      // Information entries of subscriptions are dropped and not counted.
      {"information",
       base64(kServerA + "\n" + "http = 192.0.2.1:80, tag = 剩余流量 10GB\n" +
              "http = 192.0.2.1:80, tag = BANDWIDTH\n" + "http = 192.0.2.1:80, tag = see https://example.com\n"),
       {},
       {"A"},
       0},
      {"only-information", base64("http = 192.0.2.1:80, tag = 过期时间 2025-01-01\n"), {}, {}, 0},
      // Wrapped Base64 is no Base64: its lines are rejected.
      {"wrapped", base64(kServerA + "\n" + kServerB).insert(20, "\n"), "Response invalid", {}, 0},
      {"empty", "", "Response invalid", {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = servers(put("servers-" + c.name, c.body));
    if (c.error) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->code, PLMConfigurationErrorServerResource);
      EXPECT_EQ(result.error->message, *c.error);
    } else {
      EXPECT_FALSE(result.error) << result.error->message;
      EXPECT_EQ(result.tags, c.tags);
      EXPECT_EQ(result.rejected, c.rejected);
    }
  }
}

TEST_F(ResourceDownloadTest, ServerFetchFailures) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto status = servers(server().url("/status/404"));
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->code, PLMConfigurationErrorServerResource);
  EXPECT_EQ(status.error->message, "Status code 404");
  server().put("latin1", "tag = \xe9t\xe9");
  auto notText = servers(server().url("/latin1"));
  ASSERT_TRUE(notText.error);
  EXPECT_EQ(notText.error->message, "Empty response string");
}

TEST_F(ResourceDownloadTest, FilterLists) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto ok = filters(put("filters-ok", "host, a.com, proxy\n// note\nhost-suffix, b.com, direct\n"));
  EXPECT_FALSE(ok.first);
  EXPECT_EQ(ok.second.size(), 2u);

  // The third line is no filter: the download fails even though later lines are fine.
  auto bad =
      filters(put("filters-bad", "host, a.com, proxy\nhost, b.com, proxy\n  not a filter  \nhost, c.com, proxy\n"));
  ASSERT_TRUE(bad.first);
  EXPECT_EQ(bad.first->code, PLMConfigurationErrorFilterResource);
  EXPECT_EQ(bad.first->message, "Invalid Line not a filter");
  EXPECT_TRUE(bad.second.empty());

  auto missing = filters(server().url("/status/404"));
  ASSERT_TRUE(missing.first);
  EXPECT_EQ(missing.first->code, PLMConfigurationErrorFilterResource);
  EXPECT_EQ(missing.first->message, "Status code 404");

  auto empty = filters(put("filters-empty", ""));
  ASSERT_TRUE(empty.first);
  EXPECT_EQ(empty.first->message, "Response invalid");
}

TEST_F(ResourceDownloadTest, BuiltInFilterFileIsMadeOnFirstUse) {
  std::string path = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/FILTER_LAN";
  ASSERT_FALSE(PLMFiles::exists(path));
  auto result = filters("file://" + path);
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second.size(), 5u);
  EXPECT_TRUE(PLMFiles::isHidden(path));
}

TEST_F(ResourceDownloadTest, RewriteListsWithHostNames) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  struct Result {
    std::optional<PLMError> error;
    size_t filters = 0, rewrites = 0;
    std::optional<std::string> hostNames;
  };
  auto download = [&](const std::string& name, const std::string& body) {
    Result out;
    std::atomic<bool> done{false};
    manager().downloads().downloadRewriteAndFiltersFromURL(put(name, body), "link", false, "",
                                                           [&](auto e, auto f, auto r, auto h) {
                                                             out = {e, f.size(), r.size(), h};
                                                             done = true;
                                                           });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    return out;
  };
  auto two = download("rewrites-1", "hostname = a.com, b.com \n^http://x url reject\nhost, c.com, proxy\n");
  EXPECT_FALSE(two.error);
  EXPECT_EQ(two.hostNames, "a.com, b.com");
  EXPECT_EQ(two.filters, 1u);
  EXPECT_EQ(two.rewrites, 1u);

  auto last = download("rewrites-2", "hostname = a.com\n^http://x url reject\nhostname=c.com\n");
  EXPECT_EQ(last.hostNames, "c.com");

  auto none = download("rewrites-3", "^http://x url reject\n");
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.hostNames);

  // A capital H is no host-name line: the filter and rewrite parsers refuse it.
  auto capital = download("rewrites-4", "Hostname = a.com\n");
  ASSERT_TRUE(capital.error);
  EXPECT_EQ(capital.error->code, PLMConfigurationErrorRewriteResource);
  EXPECT_EQ(capital.error->message, "Invalid Line Hostname = a.com");
}

TEST_F(ResourceDownloadTest, MissingParserFailsAtOnceWithoutARequest) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  std::string url = server().url("/never-fetched");
  std::optional<PLMError> seen;
  bool called = false;
  manager().downloads().downloadServerFromURL(url, url, true, "", [&](auto error, auto, auto) {
    seen = error;
    called = true;
  });
  ASSERT_TRUE(called) << "the parser gate answers on the caller's thread";
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, PLMConfigurationErrorFilterResource);
  EXPECT_EQ(seen->message, PLMLanguageManager::text("PELLUMO_0442"));
  bool rewriteCalled = false;
  manager().downloads().downloadRewriteAndFiltersFromURL(url, url, true, "", [&](auto error, auto, auto, auto) {
    rewriteCalled = error && error->code == PLMConfigurationErrorFilterResource;
  });
  EXPECT_TRUE(rewriteCalled);
  EXPECT_EQ(server().requestFor("/never-fetched"), "");
}

// The gate finds a parser where the runner reads it: a plain name in the Scripts folder
// (and nowhere outside it), else the cached download of the location. A parser kept in
// the Scripts folder was refused as missing.
TEST_F(ResourceDownloadTest, TheParserGateLooksWhereTheRunnerReads) {
  const std::string scripts = PLMFileManager::sharedScriptsDirectoryURL();
  const std::string cache = PLMFileManager::scriptCacheDirectoryURL();
  ASSERT_TRUE(PLMFiles::createDirectories(scripts));
  ASSERT_TRUE(PLMFiles::createDirectories(cache));
  const std::string_view script = "$done({});\n";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(scripts + "/local.js", script));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(scripts + "/empty.js", std::string_view()));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::deletingLastPathComponent(scripts) + "/outside.js", script));
  for (const char* cached : {"https://h/p.js", "cached.js"})
    ASSERT_TRUE(PLMFiles::writeFileAtomically(cache + "/" + *PLMFileManager::MD5FromString(cached), script));
  struct Case {
    const char* location;
    bool found;
  } cases[] = {{"local.js", true},  {"cached.js", true},   {"https://h/p.js", true}, {"https://h/local.js", false},
               {"empty.js", false}, {"missing.js", false}, {"../outside.js", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(PLMResourceParseHelper::parserExisted(c.location), c.found) << c.location;
}

TEST_F(ResourceDownloadTest, ParserContentFailuresAndFigures) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto parser = std::make_shared<ScriptedParser>();
  installParser(parser);
  parser->answer = [](const PLMResourceParseRequest& r) {
    PLMResourceParseResult result;
    result.success = r.resource == "raw";
    result.text = result.success ? kServerB + "\n" : "parser says no";
    result.bytesUsed = "100";
    result.bytesRemaining = "900";
    result.expiryDate = "1735689600";
    return result;
  };
  std::vector<PLMValue> reports;
  auto token = PLMNotificationCenter::defaultCenter().addObserver(
      PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged, nullptr,
      [&](const std::string&, const PLMValue& info) { reports.push_back(info); });

  auto parsed = servers(put("parsed", "raw"), true, "https://example.com/sub#tag");
  EXPECT_FALSE(parsed.error);
  EXPECT_EQ(parsed.tags, std::vector<std::string>{"B"});
  {
    std::lock_guard<std::mutex> lock(parser->m);
    ASSERT_EQ(parser->requests.size(), 1u);
    auto& r = parser->requests[0];
    EXPECT_EQ(r.typeName, "server");
    EXPECT_EQ(r.tag, "Sub");
    EXPECT_EQ(r.fromLocation, "https://example.com/sub#tag");
    EXPECT_EQ(r.parserLocation, kParserURL);
    EXPECT_FALSE(r.userAgent);
    EXPECT_FALSE(r.additionalInfo);
  }
  // No subscription header: the parser's figures are reported, in-process only.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            PLMServerTrafficReport::notificationUserInfo("https://example.com/sub#tag", 100, 1000,
                                                         PLMServerTrafficReport::expiryDateText(1735689600)));
  EXPECT_TRUE(PLMNotificationManager::deliveredNotifications().empty());

  // With the header, its value goes to the parser and the parser's figures are ignored.
  reports.clear();
  auto withHeader =
      servers(server().url("/header?name=subscription-userinfo&value=upload%3D5%3B%20total%3D50&body=raw"), true,
              "https://example.com/sub#tag");
  EXPECT_FALSE(withHeader.error);
  {
    std::lock_guard<std::mutex> lock(parser->m);
    EXPECT_EQ(parser->requests.back().additionalInfo, "upload=5; total=50");
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            PLMServerTrafficReport::notificationUserInfo("https://example.com/sub#tag", 5, 50, std::nullopt));
  EXPECT_TRUE(PLMNotificationManager::deliveredNotifications().empty()) << "no user notification with the parser on";

  auto failed = servers(put("parsed-fail", "other"), true);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, PLMConfigurationErrorServerResource);
  EXPECT_EQ(failed.error->message, "parser says no");
  PLMNotificationCenter::defaultCenter().removeObserver(token);

  // Rewrite resources report the parser's own failure with the filter code.
  std::atomic<bool> done{false};
  std::optional<PLMError> rewriteError;
  manager().downloads().downloadRewriteAndFiltersFromURL(put("rewrite-parsed-fail", "other"), "l", true, "",
                                                         [&](auto e, auto, auto, auto) {
                                                           rewriteError = e;
                                                           done = true;
                                                         });
  ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
  ASSERT_TRUE(rewriteError);
  EXPECT_EQ(rewriteError->code, PLMConfigurationErrorFilterResource);

  // An empty parser text, and one with a bad line, in the parser's words.
  parser->answer = [](const PLMResourceParseRequest& r) {
    PLMResourceParseResult result;
    result.success = true;
    result.text = r.resource == "empty" ? "" : "host, a.com, proxy\nbad line\n";
    return result;
  };
  auto empty = filters(put("filter-parsed-empty", "empty"), true);
  ASSERT_TRUE(empty.first);
  EXPECT_EQ(empty.first->message, "Resource parser result is invalid.");
  auto badLine = filters(put("filter-parsed-bad", "bad"), true);
  ASSERT_TRUE(badLine.first);
  EXPECT_EQ(badLine.first->message, "Resource parser result with invalid Line bad line");
}

TEST_F(ResourceDownloadTest, ParserRetryUserAgentFetchesOnceMore) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto parser = std::make_shared<ScriptedParser>();
  installParser(parser);
  parser->answer = [](const PLMResourceParseRequest& r) {
    PLMResourceParseResult result;
    if (!r.userAgent) {
      result.text = "first run";
      result.retryUserAgent = "Retry/1.0";
      return result;
    }
    result.success = true;
    result.text = kServerA + "\n";
    return result;
  };
  std::string url = put("retry", "raw");
  auto result = servers(url, true, "https://example.com/retry");
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.tags, std::vector<std::string>{"A"});
  std::string log = server().requests();
  size_t first = log.find("GET /retry\n");
  ASSERT_NE(first, std::string::npos);
  size_t second = log.find("GET /retry\n", first + 1);
  ASSERT_NE(second, std::string::npos) << "fetched once more";
  EXPECT_NE(log.find("User-Agent: Retry/1.0", second), std::string::npos);
  EXPECT_EQ(log.find("GET /retry\n", second + 1), std::string::npos) << "never a third time";

  // A file is never fetched again; its parser failure stands.
  std::string file = home_->path() + "/local-servers";
  PLMFiles::writeFile(file, "raw", 3);
  auto local = servers("file://" + file, true, "https://example.com/retry");
  ASSERT_TRUE(local.error);
  EXPECT_EQ(local.error->message, "first run");
}

TEST_F(ResourceDownloadTest, ConfigurationText) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto download = [&](const std::string& url) {
    std::pair<std::optional<PLMError>, std::optional<std::string>> out;
    std::atomic<bool> done{false};
    manager().downloads().downloadConfigurationFromURL(url, [&](auto e, auto t) {
      out = {e, t};
      done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    return out;
  };
  auto blanks = download(put("conf-blank.conf", " \n\t\n"));
  EXPECT_FALSE(blanks.first);
  EXPECT_EQ(blanks.second, " \n\t\n");
  auto empty = download(put("conf-empty.conf", ""));
  ASSERT_TRUE(empty.first);
  EXPECT_EQ(empty.first->code, PLMConfigurationErrorConfigurationDownload);
  EXPECT_EQ(empty.first->message, "Response invalid");
  auto missing = download(server().url("/status/403"));
  ASSERT_TRUE(missing.first);
  EXPECT_EQ(missing.first->code, PLMConfigurationErrorConfigurationDownload);
  EXPECT_EQ(missing.first->message, "Status code 403");
}

TEST_F(ResourceDownloadTest, ScriptsAreTrimmedOfBlanksOnly) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  struct Case {
    std::string body;
    std::optional<std::string> text;
  } cases[] = {
      {"  \n\t\n ", "\n\t\n"},
      {"\tconsole.log(1);\n", "console.log(1);\n"},
      {"   ", std::nullopt},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(i);
    std::string name = "script-" + std::to_string(i++) + ".js";
    std::pair<std::optional<PLMError>, std::optional<std::string>> out;
    std::atomic<bool> done{false};
    manager().downloads().downloadJSFromURL(put(name, c.body), [&](auto e, auto t) {
      out = {e, t};
      done = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    if (c.text) {
      EXPECT_FALSE(out.first);
      EXPECT_EQ(out.second, c.text);
    } else {
      ASSERT_TRUE(out.first);
      EXPECT_EQ(out.first->code, PLMConfigurationErrorScriptDownload);
      EXPECT_EQ(out.first->message, "Response invalid");
    }
    EXPECT_NE(server().requestFor("/" + name).find("X-Requested-With: Pellumo"), std::string::npos);
  }
}

TEST_F(ResourceDownloadTest, DataIsDeliveredAsItCame) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server());
  auto download = [&](const std::string& url) {
    std::pair<std::optional<PLMError>, std::optional<PLMData>> out;
    std::atomic<bool> done{false};
    manager().downloads().downloadDataFromURL(url, [&](auto e, auto d) {
      out = {e, d};
      done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    return out;
  };
  auto empty = download(put("data-empty", ""));
  EXPECT_FALSE(empty.first);
  ASSERT_TRUE(empty.second);
  EXPECT_TRUE(empty.second->empty());
  auto binary = download(put("data-binary", std::string("\x00\xff\xfe", 3)));
  ASSERT_TRUE(binary.second);
  EXPECT_EQ(*binary.second, (PLMData{0x00, 0xff, 0xfe}));
  auto failed = download(server().url("/status/500"));
  ASSERT_TRUE(failed.first);
  EXPECT_EQ(failed.first->code, PLMConfigurationErrorDataDownload);
  EXPECT_EQ(failed.first->message, "Status code 500");
}

TEST_F(ResourceDownloadTest, ScriptAndDataCaches) {
  const std::string name = *PLMFileManager::MD5FromString("https://example.com/a.js");
  const std::string path = PLMFileManager::scriptCacheDirectoryURL() + "/" + name;
  bool changed = true;
  EXPECT_FALSE(manager().caches().updateJSCache("", name, &changed));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(PLMFiles::exists(path));

  EXPECT_TRUE(manager().caches().updateJSCache("a();", name, &changed));
  EXPECT_TRUE(changed);
  // The same text again: only the date moves.
  PLMFiles::setModificationDate(path, PLMDate::fromUnix(1000000000));
  EXPECT_TRUE(manager().caches().updateJSCache("a();", name, &changed));
  EXPECT_FALSE(changed);
  EXPECT_GT(PLMFiles::modificationDate(path)->unixSeconds(), PLMDate::now().unixSeconds() - 60);
  EXPECT_TRUE(manager().caches().updateJSCache("b();", name, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(PLMFiles::readText(path), "b();");
  // Names are file names of the cache, nothing else.
  EXPECT_FALSE(manager().caches().updateJSCache("x", "../default.conf", &changed));

  const std::string dataPath = PLMFileManager::dataCacheDirectoryURL() + "/" + name;
  EXPECT_FALSE(manager().caches().updateDataCache(std::nullopt, name, &changed));
  EXPECT_TRUE(manager().caches().updateDataCache(PLMData{}, name, &changed));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(PLMFiles::exists(dataPath));
  EXPECT_TRUE(manager().caches().updateDataCache(PLMData{}, name, &changed));
  EXPECT_FALSE(changed);

  EXPECT_FALSE(manager().caches().removeJSCacheWithMD5URLString(""));
  EXPECT_TRUE(manager().caches().removeJSCacheWithMD5URLString(name));
  EXPECT_FALSE(PLMFiles::exists(path));
  EXPECT_TRUE(manager().caches().removeDataCacheWithMD5URLString(name));
  EXPECT_FALSE(PLMFiles::exists(dataPath));
}

}  // namespace
