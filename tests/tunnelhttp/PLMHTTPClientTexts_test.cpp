// The client's texts on their own: the request's head and body pieces, the fields of a
// response head, and the chunked coding read as it arrives.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMURL.h"
#include "tunnelhttp/PLMHTTPChunkedStream.h"
#include "tunnelhttp/PLMHTTPClient.h"

namespace {

PLMHTTPClientRequest request(const std::string& url, const std::string& method = "",
                             PLMHTTPClientHeaders headers = {}) {
  PLMHTTPClientRequest r;
  r.URLString = url;
  r.HTTPMethod = method;
  r.headerFields = std::move(headers);
  return r;
}

TEST(PLMHTTPClientTexts, TheRequestLineCarriesThePathAndQueryButNeverTheFragment) {
  struct Case {
    const char* url;
    const char* line;
  } cases[] = {
      {"http://h", "GET / HTTP/1.1"},
      {"http://h?a=1", "GET /?a=1 HTTP/1.1"},
      {"http://h/p?q=1#f", "GET /p?q=1 HTTP/1.1"},
      {"http://h/a%20b/", "GET /a%20b/ HTTP/1.1"},
      {"https://h:8443/x#only", "GET /x HTTP/1.1"},
  };
  for (const auto& c : cases) {
    auto pieces = PLMHTTPClient::requestPieces(request(c.url), std::nullopt);
    const std::string head = plm_string(pieces.front());
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.line) << c.url;
  }
}

TEST(PLMHTTPClientTexts, TheHeadIsBuiltInItsOrderWithTheBodysOwnLength) {
  auto post =
      request("http://h:8080/form", "POST",
              {{"Content-Length", "3"}, {"X-Token", "t"}, {"accept-encoding", "br"}, {"Transfer-Encoding", "chunked"}});
  post.HTTPBody = std::vector<PLMData>{plm_data("12345"), plm_data("67890")};
  auto pieces = PLMHTTPClient::requestPieces(post, "sid=1");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(plm_string(pieces[0]),
            "POST /form HTTP/1.1\r\nHost: h:8080\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n"
            "Cookie: sid=1\r\nUser-Agent: " +
                PLMSystemInfo::HTTPUserAgent() +
                "\r\nX-Token: t\r\nAccept-Encoding: br\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(plm_string(pieces[1]), "12345");

  struct Case {
    const char* method;
    bool lengthLine;
  } cases[] = {{"GET", false}, {"POST", true}, {"put", true}, {"DELETE", false}};
  for (const auto& c : cases) {
    const std::string head = plm_string(PLMHTTPClient::requestPieces(request("http://h/", c.method), std::nullopt)[0]);
    EXPECT_EQ(head.find("Content-Length: 0\r\n") != std::string::npos, c.lengthLine) << c.method;
  }
  // A script's own Host and Cookie win; an IPv6 host is written in brackets.
  const std::string own = plm_string(PLMHTTPClient::requestPieces(
      request("http://[2001:db8::1]/", "", {{"Cookie", "a=b"}, {"Host", "x"}}), "sid=1")[0]);
  EXPECT_NE(own.find("Host: x\r\n"), std::string::npos);
  EXPECT_NE(own.find("Cookie: a=b\r\n"), std::string::npos);
  EXPECT_EQ(own.find("sid=1"), std::string::npos);
  EXPECT_NE(plm_string(PLMHTTPClient::requestPieces(request("http://[2001:db8::1]:81/"), std::nullopt)[0])
                .find("Host: [2001:db8::1]:81\r\n"),
            std::string::npos);
}

TEST(PLMHTTPClientTexts, ResponseFieldsTakeTheirCanonicalNamesAndCookiesJoin) {
  std::vector<std::string> cookies;
  auto fields = PLMHTTPClient::extractHeadersFromHeaderString(
      "content-length: 12\r\nX-Thing:  v1 \r\nSet-Cookie: a=1; Path=/\r\nno colon here\r\nset-cookie: b=2\r\n"
      "X-Thing: v2\r\nlocation:/next",
      &cookies);
  EXPECT_EQ(fields.value("Content-Length"), "12");
  EXPECT_EQ(fields.fields().front().first, "Content-Length");
  EXPECT_EQ(fields.value("X-Thing"), "v2");
  EXPECT_EQ(fields.value("Location"), "/next");
  EXPECT_EQ(fields.value("Set-Cookie"), "a=1; Path=/, b=2");
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2"}));
}

TEST(PLMHTTPChunkedStream, WholeCutAndHostileBodies) {
  struct Case {
    const char* name;
    std::string body;
    PLMHTTPChunkedStream::State state;
    std::string decoded;
  } cases[] = {
      {"two chunks", "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", PLMHTTPChunkedStream::State::Done, "hello world"},
      {"trailer", "1\r\na\r\n0\r\nExpires: never\r\n\r\n", PLMHTTPChunkedStream::State::Done, "a"},
      {"the last line end missing", "5\r\nhello\r\n0\r\n", PLMHTTPChunkedStream::State::Trailer, "hello"},
      {"cut inside a chunk", "8\r\nabcd", PLMHTTPChunkedStream::State::Data, "abcd"},
      {"seventeen digits", "10000000000000000\r\nx", PLMHTTPChunkedStream::State::Invalid, ""},
      {"past the limit", "ffffffffffffffff\r\nx", PLMHTTPChunkedStream::State::Invalid, ""},
      {"no digits", "zz\r\n", PLMHTTPChunkedStream::State::Invalid, ""},
      {"data longer than its size", "2\r\nabc\r\n", PLMHTTPChunkedStream::State::Invalid, "ab"},
      {"a bare line feed", "2\nab\r\n0\r\n\r\n", PLMHTTPChunkedStream::State::Invalid, ""},
  };
  for (const auto& c : cases) {
    // Fed whole and one byte at a time: the same outcome.
    for (size_t step : {c.body.size(), size_t(1)}) {
      PLMHTTPChunkedStream stream(1024);
      std::string decoded;
      auto sink = [&](std::span<const uint8_t> piece) {
        decoded.append(piece.begin(), piece.end());
        return true;
      };
      for (size_t i = 0; i < c.body.size(); i += step) {
        const PLMData piece = plm_data(std::string_view(c.body).substr(i, step));
        stream.feed(piece, sink);
      }
      EXPECT_EQ(stream.state(), c.state) << c.name << " step " << step;
      EXPECT_EQ(decoded, c.decoded) << c.name << " step " << step;
    }
  }
  // Bytes after the last chunk do not belong to the body.
  PLMHTTPChunkedStream stream(1024);
  const PLMData body = plm_data("1\r\na\r\n0\r\n\r\nHTTP/1.1 200");
  EXPECT_EQ(stream.feed(body, [](auto) { return true; }), body.size() - 12);
}

TEST(PLMHTTPClientTexts, IdempotentMethods) {
  for (const char* m : {"GET", "head", "PUT", "DELETE", "OPTIONS", "TRACE"})
    EXPECT_TRUE(PLMHTTPClient::isIdempotentMethod(m));
  for (const char* m : {"POST", "PATCH", "CONNECT"}) EXPECT_FALSE(PLMHTTPClient::isIdempotentMethod(m));
}

}  // namespace
