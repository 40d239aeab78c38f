// Captured exchanges as HAR 1.2: the members every reader needs, heads read as the
// lines say, decoded bodies against stored sizes, and the time stamps in UTC.
#include "ui/screens/capture/PLMHARExport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CaptureScreenTest.h"
#include "hub/PLMRequestRecords.h"

namespace plm::test {
namespace {

using json = nlohmann::json;

json entryOf(const PLMHARExport::Exchange& e, PLMHARExport::Decoding d = PLMHARExport::Decoding::Display) {
  auto document = json::parse(PLMHARExport::documentOf({e}, d, PLMDate::fromUnix(0)));
  EXPECT_EQ(document["log"]["version"], "1.2");
  EXPECT_EQ(document["log"]["creator"]["name"], "Pellumo");
  return document["log"]["entries"][0];
}

TEST(HARExportTest, AnEntryHasEveryRequiredMember) {
  PLMData body;
  for (int i = 0; i < 1000; i++) body.push_back(uint8_t('a' + (i * 7 + i / 13) % 26));
  const PLMData stored = captureGzipped(body);
  PLMHARExport::Exchange e{
      .absoluteURL = "https://example.com/a?b=1",
      .requestDate = PLMDate::fromUnix(1700000000.25),
      .requestHeaders =
          captureBytes("POST /a?b=1 HTTP/1.1\r\nHost : example.com\r\nX-A:  one: two \r\nno colon\r\n\r\nX-After: 1"),
      .requestBody = captureBytes("k=v"),
      .responseHeaders =
          captureBytes("HTTP/1.1 200 Very OK\r\nContent-Type: TEXT/Plain; charset=utf-8\r\nContent-Encoding: gzip"),
      .responseBody = stored,
      .responseBodySize = int64_t(stored.size())};
  const json entry = entryOf(e);
  EXPECT_EQ(entry["startedDateTime"], "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(entry["time"], -1);
  EXPECT_EQ(entry["timings"], (json{{"send", -1}, {"wait", -1}, {"receive", -1}}));
  EXPECT_EQ(entry["cache"], json::object());
  const json& request = entry["request"];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(request["url"], "https://example.com/a?b=1");
  EXPECT_EQ(request["headers"],
            (json::array({{{"name", "Host "}, {"value", "example.com"}}, {{"name", "X-A"}, {"value", "one: two"}}})));
  EXPECT_EQ(request["queryString"], json::array());
  EXPECT_EQ(request["postData"]["mimeType"], "application/octet-stream");
  EXPECT_EQ(request["postData"]["encoding"], "base64");
  EXPECT_EQ(request["postData"]["text"], "az12");
  EXPECT_EQ(request["bodySize"], 3);
  const json& response = entry["response"];
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["statusText"], "Very OK");
  EXPECT_EQ(response["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(response["content"]["mimeType"], "TEXT/Plain");
  EXPECT_EQ(response["content"]["size"], 1000);
  EXPECT_EQ(response["content"]["text"], std::string(body.begin(), body.end()));
  EXPECT_FALSE(response["content"].contains("encoding"));
  EXPECT_EQ(response["bodySize"], int64_t(stored.size()));
  EXPECT_EQ(response["redirectURL"], "");
  EXPECT_EQ(response["headersSize"], int64_t(e.responseHeaders->size()));
}

TEST(HARExportTest, MissingPartsTakeTheirDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> requestHead, responseHead;
    std::string method, version;
    int64_t status;
    std::string responseVersion;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, "GET", "HTTP/1.1", 0, "HTTP/1.1"},
      {"two-part lines", "GET /", "HTTP/2 204", "GET", "HTTP/1.1", 0, "HTTP/1.1"},
      {"HTTP/2", "PUT / HTTP/2", "HTTP/2 404 Not Found", "PUT", "HTTP/2", 404, "HTTP/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMHARExport::Exchange e;
    if (c.requestHead) e.requestHeaders = captureBytes(*c.requestHead);
    if (c.responseHead) e.responseHeaders = captureBytes(*c.responseHead);
    const json entry = entryOf(e);
    EXPECT_EQ(entry["request"]["method"], c.method);
    EXPECT_EQ(entry["request"]["httpVersion"], c.version);
    EXPECT_EQ(entry["request"]["url"], "");
    EXPECT_FALSE(entry["request"].contains("postData"));
    EXPECT_EQ(entry["response"]["status"], c.status);
    EXPECT_EQ(entry["response"]["httpVersion"], c.responseVersion);
    EXPECT_EQ(entry["response"]["content"], (json{{"mimeType", "text/plain"}, {"text", ""}, {"size", 0}}));
  }
}

TEST(HARExportTest, MediaTypesDecideTextOrBase64) {
  struct Case {
    std::optional<std::string> type;
    bool text;
  } cases[] = {{"application/json", true}, {"image/svg+xml", true}, {"application/vnd.api+json", true},
               {"application/sql", true},  {"image/png", false},    {"", false},
               {std::nullopt, false},      {"TEXT/HTML", true},     {"application/octet-stream", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    EXPECT_EQ(PLMHARExport::isTextBasedContentType(c.type), c.text);
  }
  EXPECT_EQ(PLMHARExport::extractContentTypeFromHeaders("HTTP/1.1 200 OK\r\ncontent-type:  image/png ; q=1\r\nA: b"),
            "image/png");
  EXPECT_EQ(PLMHARExport::extractContentTypeFromHeaders("HTTP/1.1 200 OK\r\nContent-Type:\r\n"), "");
  EXPECT_EQ(PLMHARExport::extractContentTypeFromHeaders("HTTP/1.1 200 OK\r\nX-Content-Type: a/b"), std::nullopt);
}

class HARFolderTest : public CaptureScreenTest {};

// A folder's exchanges oldest first; a directory without a request head is left out;
// the file is named after the folder.
TEST_F(HARFolderTest, AFolderExportsItsExchangesOldestFirst) {
  const std::string folder = PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-01-000000");
  writeExchange(folder + "/1", {.url = "https://a.example/"});
  writeExchange(folder + "/2", {.url = "https://b.example/"});
  ASSERT_TRUE(PLMFiles::createDirectories(folder + "/3"));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/3/basic", std::string("https://c.example/")));
  const double now = PLMDate::now().secondsSinceReferenceDate;
  ASSERT_TRUE(PLMFiles::setCreationDate(folder + "/1", PLMDate{now - 10}));
  ASSERT_TRUE(PLMFiles::setCreationDate(folder + "/2", PLMDate{now - 20}));
  auto exchanges = PLMHARExport::exchangesOfFolder(folder, *hub_->requestRecords());
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].absoluteURL, "https://b.example/");
  EXPECT_EQ(exchanges[1].absoluteURL, "https://a.example/");
  EXPECT_EQ(PLMFiles::lastPathComponent(PLMHARExport::fileForFolder(folder)), "pellumo-2026-01-01-000000.har");
  auto empty = json::parse(PLMHARExport::documentOf({}, PLMHARExport::Decoding::Folder));
  EXPECT_EQ(empty["log"]["entries"], json::array());
}

}  // namespace
}  // namespace plm::test
