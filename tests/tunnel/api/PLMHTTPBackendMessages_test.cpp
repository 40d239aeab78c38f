// The HTTP backend's reading of requests and its responses, as bytes.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "interception/PLMHTTPCoding.h"
#include "tunnel/api/PLMHTTPBackendRequest.h"
#include "tunnel/api/PLMHTTPBackendResponse.h"
#include "tunnel/api/PLMHTTPBackendScriptRun.h"

namespace plm::test {
namespace {

using Head = PLMHTTPBackendRequest::Head;
using Body = PLMHTTPBackendRequest::Body;

TEST(HTTPBackendRequest, Heads) {
  const std::string longField = "X-Long: " + std::string(4100, 'a') + "\r\n";
  struct Case {
    std::string head;
    Head outcome;
  };
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: example:9999\r\n\r\n", Head::Parsed},
      {"GET /hello HTTP/1.1\r\nhost: example\r\n\r\n", Head::Parsed},
      // Only the two spellings of Host count.
      {"GET /hello HTTP/1.1\r\nHOST: example\r\n\r\n", Head::Unsupported},
      {"GET /hello HTTP/1.1\r\nUser-Agent: x\r\n\r\n", Head::Unsupported},
      {"GET /a b HTTP/1.1\r\nHost: example\r\n\r\n", Head::Unsupported},
      {"GET  /a HTTP/1.1\r\nHost: example\r\n\r\n", Head::Unsupported},
      {"connect example:443 HTTP/1.1\r\nHost: example\r\n\r\n", Head::Connect},
      {"GET /hello HTTP/1.1\r\nHost: example\r\n", Head::NeedMore},
      // The cap is on bytes kept without the end; a read that brings the end passes.
      {"GET /hello HTTP/1.1\r\nHost: example\r\n" + longField, Head::TooLong},
      {"GET /hello HTTP/1.1\r\nHost: example\r\n" + longField + "\r\n", Head::Parsed},
  };
  for (const auto& c : cases) {
    PLMHTTPBackendRequest request;
    EXPECT_EQ(PLMHTTPBackendRequest::readHead(plm_data(c.head), false, &request), c.outcome) << c.head.substr(0, 60);
  }
}

TEST(HTTPBackendRequest, FieldsOfAParsedHead) {
  const std::string head =
      "POST /hello?x=1 HTTP/1.1\r\nHost: example:9999\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nhello";
  PLMHTTPBackendRequest request;
  ASSERT_EQ(PLMHTTPBackendRequest::readHead(plm_data(head), true, &request), Head::Parsed);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/hello?x=1");
  EXPECT_EQ(request.hostName, "example");
  EXPECT_EQ(request.absoluteURL, "https://example:9999/hello?x=1");
  EXPECT_EQ(request.headLength, head.size() - 5);
  EXPECT_EQ(request.contentLength, 5);
  EXPECT_FALSE(request.chunked);
  EXPECT_EQ(request.compressOption, 1u);
  const auto record = PLMHTTPBackendScriptRun::requestRecord(request);
  EXPECT_EQ(plm_value(record, "scheme").stringValue(), "https");
  EXPECT_EQ(plm_value(record, "path").stringValue(), "/hello?x=1");
  EXPECT_EQ(plm_value(record, "charset").stringValue(), "ISO-8859-1");
  EXPECT_EQ(plm_value(record, "headers")["Content-Length"].stringValue(), "5");
}

TEST(HTTPBackendRequest, LengthsAndCodings) {
  struct Case {
    const char* fields;
    bool lengthAcceptable;
    bool chunked;
  };
  const Case cases[] = {
      {"Content-Length: 2097152\r\n", true, false},
      {"Content-Length: 2097153\r\n", false, false},
      {"Content-Length: -1\r\n", false, false},
      {"Content-Length: abc\r\n", true, false},
      {"Transfer-Encoding: chunked\r\n", true, true},
      // The coding's name is compared as written.
      {"Transfer-Encoding: Chunked\r\n", true, false},
  };
  for (const auto& c : cases) {
    PLMHTTPBackendRequest request;
    const std::string head = std::string("PUT / HTTP/1.1\r\nHost: h\r\n") + c.fields + "\r\n";
    ASSERT_EQ(PLMHTTPBackendRequest::readHead(plm_data(head), false, &request), Head::Parsed) << c.fields;
    EXPECT_EQ(request.lengthAcceptable, c.lengthAcceptable) << c.fields;
    EXPECT_EQ(request.chunked, c.chunked) << c.fields;
  }
}

TEST(HTTPBackendRequest, Bodies) {
  PLMHTTPBackendRequest plain;
  plain.contentLength = 5;
  PLMData body;
  EXPECT_EQ(plain.readBody(plm_data("hel"), &body), Body::NeedMore);
  // Bytes past the length are not the body's.
  EXPECT_EQ(plain.readBody(plm_data("helloEXTRA"), &body), Body::Complete);
  EXPECT_EQ(plm_string(body), "hello");

  PLMHTTPBackendRequest chunked;
  chunked.chunked = true;
  EXPECT_EQ(chunked.readBody(plm_data("5\r\nhel"), &body), Body::NeedMore);
  EXPECT_EQ(chunked.readBody(plm_data("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"), &body), Body::Complete);
  EXPECT_EQ(plm_string(body), "hello world");
  EXPECT_EQ(chunked.readBody(plm_data("ffffffffffffffffff\r\nx\r\n\r\n"), &body), Body::InvalidChunks);
  PLMData big(PLMHTTPBackendRequest::kMaximumBodyLength + 10, 'a');
  const std::string start = "400000\r\n";
  big.insert(big.begin(), start.begin(), start.end());
  EXPECT_EQ(chunked.readBody(big, &body), Body::TooLong);

  // A coded body reaches the script decoded; one that does not decode, as it came.
  PLMHTTPBackendRequest zipped;
  auto gzipped = PLMHTTPCoding::gzippedData(plm_data("compressed text"));
  ASSERT_TRUE(gzipped);
  zipped.contentLength = int64_t(gzipped->size());
  zipped.compressOption = 1;
  EXPECT_EQ(zipped.readBody(*gzipped, &body), Body::Complete);
  EXPECT_EQ(plm_string(body), "compressed text");
  zipped.contentLength = 7;
  EXPECT_EQ(zipped.readBody(plm_data("not gz!"), &body), Body::Complete);
  EXPECT_EQ(plm_string(body), "not gz!");
}

TEST(HTTPBackendResponse, FromScriptResults) {
  const PLMValue hello = PLMValue(PLMArray{PLMValue(plm_data("hel")), PLMValue(PLMData()), PLMValue(plm_data("lo"))});
  struct Case {
    const char* name;
    std::optional<PLMDictionary> result;
    std::string head;
    std::string body;
  };
  const Case cases[] = {
      {"status and a text body", PLMDictionary{{"status", "HTTP/1.1 200 OK"}, {"body", "hello"}},
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", "hello"},
      {"body blocks", PLMDictionary{{"status", "HTTP/1.1 201 Created"}, {kPLMJSEngineDoneDataKey, hello}},
       "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", "hello"},
      {"one header field", PLMDictionary{{"headers", PLMDictionary{{"Content-Type", "text/plain"}}}, {"body", "hello"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n", "hello"},
      {"blanks around a name", PLMDictionary{{"headers", PLMDictionary{{" X-A\t", 7}}}, {"body", "hi"}},
       "HTTP/1.1 200 OK\r\nX-A: 7\r\nContent-Length: 2\r\n\r\n", "hi"},
      // The script's own framing would stand beside the computed length.
      {"the script's framing",
       PLMDictionary{
           {"headers", PLMDictionary{{"Content-Length", "99"}, {"transfer-encoding", "chunked"}, {"X-B", "b"}}},
           {"body", "hello"}},
       "HTTP/1.1 200 OK\r\nX-B: b\r\nContent-Length: 5\r\n\r\n", "hello"},
      // No body: no content coding is claimed, and the length says so.
      {"an empty object", PLMDictionary{}, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
       ""},
      {"headers without body",
       PLMDictionary{{"status", "HTTP/1.1 204 No Content"}, {"headers", PLMDictionary{{"X-C", "c"}}}},
       "HTTP/1.1 204 No Content\r\nX-C: c\r\nContent-Length: 0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    auto made = PLMHTTPBackendResponse::fromScriptResult(c.result);
    ASSERT_TRUE(std::holds_alternative<PLMHTTPBackendResponse>(made)) << c.name;
    const auto& response = std::get<PLMHTTPBackendResponse>(made);
    EXPECT_EQ(plm_string(response.head), c.head) << c.name;
    std::string body;
    for (const auto& block : response.blocks) {
      EXPECT_FALSE(block.empty()) << c.name;
      body += plm_string(block);
    }
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST(HTTPBackendResponse, ResultsThatMakeNoResponse) {
  struct Case {
    std::optional<PLMDictionary> result;
    const char* reason;
  };
  const Case cases[] = {
      {std::nullopt, "The response should be a object."},
      {PLMDictionary{{"status", 200}, {"headers", PLMDictionary{}}}, "The response status should be a string."},
      {PLMDictionary{{"headers", "X-A: 1"}}, "The response headers should be a dict."},
  };
  for (const auto& c : cases) {
    auto made = PLMHTTPBackendResponse::fromScriptResult(c.result);
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.reason;
    EXPECT_EQ(std::get<std::string>(made), c.reason);
  }
  EXPECT_EQ(plm_string(PLMHTTPBackendResponse::notFound()).size(),
            plm_string(PLMHTTPBackendResponse::notFound()).find("<html>") + 93);
  EXPECT_EQ(plm_string(PLMHTTPBackendResponse::internalError()).size(),
            plm_string(PLMHTTPBackendResponse::internalError()).find("<html>") + 117);
}

}  // namespace
}  // namespace plm::test
