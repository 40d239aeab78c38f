#include "foundation/PLMHTTPRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "PLMTestSupport.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace {

class HTTPRecordTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The template is read from the resource folder; give each case its own.
    resources_ = home_->path() + "/resources";
    PLMFiles::createDirectories(resources_);
    environment_.emplace();
    environment_->set("PELLUMO_RESOURCE_DIR", resources_.c_str());
  }
  void TearDown() override {
    environment_.reset();
    HomeTest::TearDown();
  }
  void writeTemplate(const std::string& text) {
    PLMFiles::writeFile(resources_ + "/http-template", text.data(), text.size());
  }
  std::string resources_;
  std::optional<plm::test::ScopedEnvironment> environment_;
};

TEST(HTTPRecordText, EncodingFromContentType) {
  struct Case {
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html; Charset= ISO-8859-1", "ISO-8859-1"},
      {"text/html; charset=\"ISO-8859-1\"", "ISO-8859-1"},
      {"text/html", "UTF-8"},
      {"text/html; charset=no-such-charset", "UTF-8"},
      {"text/html; charset=", "UTF-8"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=GBK\r\nServer: x\r\n\r\n", "GBK"},
      {"text/plain; charset=utf-8", "UTF-8"},
      {std::nullopt, "UTF-8"},
  };
  for (auto& c : cases)
    EXPECT_EQ(PLMHTTPRecord::encodingFromContentType(c.input), c.expected) << c.input.value_or("<none>");
}

TEST(HTTPRecordText, MethodFromRequest) {
  EXPECT_EQ(PLMHTTPRecord::methodFromRequest("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n"), "OPTIONS");
  EXPECT_EQ(PLMHTTPRecord::methodFromRequest("GET / HTTP/1.1\r\n"), "GET");
  EXPECT_FALSE(PLMHTTPRecord::methodFromRequest("GET / HTTP/1.1"));
  EXPECT_FALSE(PLMHTTPRecord::methodFromRequest("GET  / HTTP/1.1\r\n")) << "a doubled space";
  EXPECT_FALSE(PLMHTTPRecord::methodFromRequest(std::nullopt));
}

TEST(HTTPRecordText, HeaderFields) {
  auto h = PLMHTTPRecord::extractHeadersFromRequest(
      "GET / HTTP/1.1\r\nHost: a.example:8080\r\nCookie: a=1\r\nCookie: b=2\r\nX-Empty:\r\nName : v\r\nnocolon\r\n");
  ASSERT_TRUE(h);
  PLMHTTPHeaderFields expected{{"Host", "a.example:8080"}, {"Cookie", "b=2"}, {"X-Empty", ""}, {"Name ", "v"}};
  EXPECT_EQ(*h, expected);
  EXPECT_FALSE(PLMHTTPRecord::extractHeadersFromRequest("GET / HTTP/1.1"));
  EXPECT_TRUE(PLMHTTPRecord::extractHeadersFromRequest("GET / HTTP/1.1\r\n")->empty());
}

TEST(HTTPRecordText, ContentKind) {
  struct Case {
    const char* headers;
    int64_t kind;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n", 9},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n", 5},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 1},
      {"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", 4},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 2},
  };
  for (auto& c : cases) EXPECT_EQ(PLMHTTPRecord::mimeTypeFromHTTPHeaders(std::string(c.headers)), c.kind) << c.headers;
  EXPECT_EQ(PLMHTTPRecord::mimeTypeFromHTTPHeaders(std::nullopt), 0);
}

TEST_F(HTTPRecordTest, RequestBecomesScript) {
  writeTemplate("fetch(%URL%, %METHOD%, %HEADERS%, %BODY%);");
  auto script = PLMHTTPRecord::formattedRequestStringFromURLString(
      "http://a.example/", "POST / HTTP/1.1\r\nHost: a.example\r\nContent-Length: 2\r\n\r\n", "{}");
  EXPECT_EQ(script, "fetch(`http://a.example/`, `POST`, {\n'Host' : `a.example`\n}, `{}`);");
  auto onlyLength = PLMHTTPRecord::formattedRequestStringFromURLString(
      "http://a/", "GET / HTTP/1.1\r\nContent-Length: 0\r\n", std::nullopt);
  EXPECT_EQ(onlyLength, "fetch(`http://a/`, `GET`, {\n\n}, ``);");
  EXPECT_FALSE(PLMHTTPRecord::formattedRequestStringFromURLString("http://a/", "GET / HTTP/1.1\r\n", std::nullopt))
      << "no header line";
  PLMFiles::removeItem(resources_ + "/http-template");
  EXPECT_FALSE(PLMHTTPRecord::formattedRequestStringFromURLString("http://a/", "GET / HTTP/1.1\r\nHost: a\r\n", "x"));
}

TEST_F(HTTPRecordTest, CapturedTrafficCannotAddCodeToTheScript) {
  writeTemplate("url=%URL%;method=%METHOD%;headers=%HEADERS%;body=%BODY%;");
  auto script = PLMHTTPRecord::formattedRequestStringFromURLString(
      "http://a/`+steal()+`${steal()}\\%BODY%", "GET / HTTP/1.1\r\nX-A: `${x}\\\r\nX-'B: v\r\n", "`);steal();(`${1}");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script,
            "url=`http://a/\\`+steal()+\\`\\${steal()}\\\\%BODY%`;method=`GET`;"
            "headers={\n'X-A' : `\\`\\${x}\\\\`,\n'X-\\'B' : `v`\n};"
            "body=`\\`);steal();(\\`\\${1}`;");
}

TEST_F(HTTPRecordTest, ExportAndDumpNamesStayInOwnTemporaryFolder) {
  PLMHTTPRecord r;
  std::string tmp = PLMProcessInfo::temporaryDirectory();
  auto har = r.defaultURLForExportHar();
  EXPECT_TRUE(har.starts_with(tmp + "/pellumo-")) << har;
  EXPECT_TRUE(har.ends_with(".har"));
  EXPECT_EQ(PLMFiles::lastPathComponent(har).size(), std::string("pellumo-20250307-100000.har").size());
  auto dump = r.defaultURLForDump();
  EXPECT_EQ(PLMFiles::deletingLastPathComponent(dump), tmp);
  EXPECT_EQ(PLMFiles::lastPathComponent(dump).size(), std::string("20250307_100000").size());
  EXPECT_FALSE(PLMFiles::exists(dump));
}

TEST_F(HTTPRecordTest, EmptyRecordDumpsAValidFolder) {
  PLMHTTPRecord r;
  std::string dir = r.defaultURLForDump();
  PLMError error;
  ASSERT_TRUE(r.dumpToDirectoryOfURL(dir, &error)) << error.message;
  for (const char* f : {"basic", "request_headers", "response_headers"}) {
    EXPECT_EQ(PLMFiles::readText(dir + "/0/" + f), "") << f;
  }
  EXPECT_FALSE(PLMFiles::exists(dir + "/0/request_body"));
  EXPECT_TRUE(PLMRequestLogManager().validateDumpedHTTPRecordOfURL(dir));
}

TEST_F(HTTPRecordTest, SecondDumpLeavesNothingOfTheFirst) {
  std::string body = home_->path() + "/body";
  PLMFiles::writeFile(body, "first body", 10);
  PLMHTTPRecord first;
  first.absoluteURL = "http://a/1";
  first.requestHeaders = plm_data("GET /1 HTTP/1.1\r\n\r\n");
  first.requestBodyFileURL = body;
  first.responseBodyFileURL = body;
  std::string dir = home_->path() + "/dump";
  ASSERT_TRUE(first.dumpToDirectoryOfURL(dir));
  EXPECT_EQ(PLMFiles::readText(dir + "/0/request_body"), "first body");

  PLMHTTPRecord second;
  second.absoluteURL = "http://a/2";
  std::string other = home_->path() + "/other";
  PLMFiles::writeFile(other, "2", 1);
  second.responseBodyFileURL = other;
  ASSERT_TRUE(second.dumpToDirectoryOfURL(dir));
  EXPECT_EQ(PLMFiles::readText(dir + "/0/basic"), "http://a/2");
  EXPECT_EQ(PLMFiles::readText(dir + "/0/request_headers"), "");
  EXPECT_FALSE(PLMFiles::exists(dir + "/0/request_body")) << "stale body of the first dump";
  EXPECT_EQ(PLMFiles::readText(dir + "/0/response_body"), "2");

  // A body that is gone at its source is left out without failing.
  PLMHTTPRecord gone;
  gone.requestBodyFileURL = home_->path() + "/missing";
  EXPECT_TRUE(gone.dumpToDirectoryOfURL(dir));
}

TEST_F(HTTPRecordTest, FailedDumpReportsItAndNeverWritesThroughLinks) {
  PLMHTTPRecord r;
  r.absoluteURL = "http://a/";
  std::string file = home_->path() + "/plain-file";
  PLMFiles::writeFile(file, "keep", 4);
  PLMError error;
  EXPECT_FALSE(r.dumpToDirectoryOfURL(file, &error));
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(PLMFiles::readText(file), "keep");

  std::string dir = home_->path() + "/dump";
  PLMFiles::createDirectories(dir + "/0");
  ASSERT_EQ(symlink(file.c_str(), (dir + "/0/basic").c_str()), 0);
  ASSERT_TRUE(r.dumpToDirectoryOfURL(dir));
  EXPECT_EQ(PLMFiles::readText(file), "keep") << "the link was replaced, not followed";
  EXPECT_EQ(PLMFiles::readText(dir + "/0/basic"), "http://a/");

  if (!plm::test::isRoot()) {
    std::string locked = home_->path() + "/locked";
    PLMFiles::createDirectories(locked + "/0", 0500);
    chmod((locked + "/0").c_str(), 0500);
    EXPECT_FALSE(r.dumpToDirectoryOfURL(locked));
  }
}

}  // namespace
