// A dumped HTTP record is a capture the request log takes back: the folder passes the
// import check and its exchange reads back with the same URL, heads and bodies.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMFiles.h"

namespace {
class PLMHTTPRecordDumpTest : public plm::test::HomeTest {};
}  // namespace

TEST_F(PLMHTTPRecordDumpTest, DumpPassesTheImportCheckAndReadsBack) {
  const std::string requestBody = home_->path() + "/request", responseBody = home_->path() + "/response";
  ASSERT_TRUE(PLMFiles::writeFile(requestBody, "a=1&b=2", 7));
  ASSERT_TRUE(PLMFiles::writeFile(responseBody, std::string(1000, 'x').data(), 1000));
  PLMHTTPRecord record;
  record.absoluteURL = "https://a.test/p?q=1";
  record.requestHeaders = plm_data("POST /p?q=1 HTTP/1.1\r\nHost: a.test\r\nContent-Length: 7\r\n\r\n");
  record.requestBodyFileURL = requestBody;
  record.responseHeaders = plm_data("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  record.responseBodyFileURL = responseBody;

  const std::string folder = record.defaultURLForDump();
  PLMError error;
  ASSERT_TRUE(record.dumpToDirectoryOfURL(folder, &error)) << error.message;
  PLMRequestLogManager log;
  EXPECT_TRUE(log.validateDumpedHTTPRecordOfURL(folder));

  PLMHTTPRecord back = log.getFullHTTPRecordOfSessionDirectory(folder + "/0");
  EXPECT_EQ(back.absoluteURL, record.absoluteURL);
  EXPECT_EQ(back.requestHeaders, record.requestHeaders);
  EXPECT_EQ(back.responseHeaders, record.responseHeaders);
  EXPECT_EQ(back.requestBodySize, 7);
  EXPECT_EQ(back.responseBodySize, 1000);
  EXPECT_EQ(back.upSize, int64_t(record.requestHeaders->size()) + 7);
  EXPECT_EQ(back.downSize, int64_t(record.responseHeaders->size()) + 1000);
  ASSERT_TRUE(back.requestBodyFileURL);
  EXPECT_EQ(PLMFiles::readText(*back.requestBodyFileURL), "a=1&b=2");
}
