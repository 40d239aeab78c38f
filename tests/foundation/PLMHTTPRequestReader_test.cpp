// The one reader of request heads the proxy port and inspection share: the forms an
// origin accepts are read, what RFC 9112 has an origin refuse is refused, other
// protocols are told apart, and every cut of a head reads "more" until the outcome.
#include "foundation/PLMHTTPRequestReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Outcome = PLMHTTPRequestReader::Outcome;
using Body = PLMHTTPRequestHead::Body;

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  Outcome outcome;
  std::string method = {}, target = {}, version = {}, host = {};
  Body body = Body::kNone;
  uint64_t length = 0;
};

TEST(PLMHTTPRequestReader, FormsOriginsAcceptAndWhatTheyRefuse) {
  const ReaderCase cases[] = {
      {"plain", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1", "x"},
      {"name in capitals", "GET /a HTTP/1.1\r\nHOST: x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1", "x"},
      {"no blank after the colon", "GET /a HTTP/1.1\r\nHost:x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1", "x"},
      {"tab and trailing blanks", "GET /a HTTP/1.1\r\nHost:\tx \t\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1",
       "x"},
      {"the first of two Host fields", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", Outcome::kHead, "GET", "/a",
       "HTTP/1.1", "x"},
      {"empty lines before", "\r\n\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1",
       "x"},
      {"lines ended by LF", "GET /a HTTP/1.1\nHost: x\n\n", Outcome::kHead, "GET", "/a", "HTTP/1.1", "x"},
      {"blanks around the words", " GET \t /a\vHTTP/1.1 \r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1",
       "x"},
      {"absolute form", "GET http://s.test/greet HTTP/1.1\r\n\r\n", Outcome::kHead, "GET", "http://s.test/greet",
       "HTTP/1.1"},
      {"HTTP/1.0 without fields", "GET /a HTTP/1.0\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.0"},
      {"a request line without a version", "POST /a\r\nHost: x\r\n\r\n", Outcome::kHead, "POST", "/a", "", "x"},
      {"a sized body", "POST /a HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", Outcome::kHead, "POST",
       "/a", "HTTP/1.1", "", Body::kLength, 5},
      {"a chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n\r\n",
       Outcome::kHead, "POST", "/a", "HTTP/1.1", "", Body::kChunked},
      // An origin answers these 400 and closes.
      {"a folded line", "GET /a HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", Outcome::kRefused},
      {"a blank before the colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", Outcome::kRefused},
      {"a line without a colon", "GET /a HTTP/1.1\r\nHost x\r\n\r\n", Outcome::kRefused},
      {"NUL in a value", std::string("GET /a HTTP/1.1\r\nHost: x\0y\r\n\r\n", 30), Outcome::kRefused},
      {"a bare CR in a value", "GET /a HTTP/1.1\r\nHost: x\ry\r\n\r\n", Outcome::kRefused},
      {"two lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Outcome::kRefused},
      {"a length that is no number", "POST /a HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", Outcome::kRefused},
      {"a length and a coding", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       Outcome::kRefused},
      {"chunked not last", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", Outcome::kRefused},
      {"a request line not UTF-8", "GET /\xff HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRefused},
      // Versions by their numbers, as Python's server reads them.
      {"a minor version with a leading zero", "GET /a HTTP/1.01\r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a",
       "HTTP/1.1", "x"},
      {"a minor version of two digits", "GET /a HTTP/1.10\r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.1",
       "x"},
      {"a major version with a leading zero", "GET /a HTTP/01.1\r\nHost: x\r\n\r\n", Outcome::kHead, "GET", "/a",
       "HTTP/1.1", "x"},
      {"HTTP/1.0 with zeros", "GET /a HTTP/001.000\r\n\r\n", Outcome::kHead, "GET", "/a", "HTTP/1.0"},
      // A line some origin answers as a request, which origins read apart: refused,
      // never passed on as another protocol's.
      {"another major version of two digits", "GET /a HTTP/02.0\r\n\r\n", Outcome::kRefused},
      {"a version past ten digits", "GET /a HTTP/1.00000000001\r\n\r\n", Outcome::kRefused},
      {"four words", "GET /a HTTP/1.1 x\r\n\r\n", Outcome::kRefused},
      {"a blank inside the target", "FOO /a b HTTP/1.1\r\n\r\n", Outcome::kRefused},
      {"another version", "GET /a FTP/1.1\r\n\r\n", Outcome::kRefused},
      {"a control in a word", "GET /\x01 HTTP/1.1\r\n\r\n", Outcome::kRefused},
      {"NBSP as a blank", "GET\xa0/a HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRefused},
      {"NBSP before the version", "GET /a\xa0HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRefused},
      {"a separator control as a blank", "GET\x1c/a\x1cHTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRefused},
      {"NEL as a blank", "OPTIONS\x85/a HTTP/1.1\r\n\r\n", Outcome::kRefused},
      {"a bare CR as a blank", "GET\r/a HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kRefused},
      {"an unknown method with odd words", "SMUG /a\x01 HTTP/1.1\r\n\r\n", Outcome::kRefused},
      // Other protocols.
      {"a TLS record", "\x16\x03\x01\x00\x05hello", Outcome::kNotRequest},
      {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", Outcome::kNotRequest},
      {"a line without a version or a path", "EHLO mail.test\r\n", Outcome::kNotRequest},
      {"an unknown method's words", "SET key value\r\n", Outcome::kNotRequest},
      {"a line of one word", "SSH-2.0-OpenSSH_9.2\r\n", Outcome::kNotRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMHTTPRequestHead head;
    std::string reason;
    ASSERT_EQ(PLMHTTPRequestReader::read(bytesOf(c.bytes), 65536, head, &reason), c.outcome);
    if (c.outcome == Outcome::kRefused) EXPECT_FALSE(reason.empty());
    if (c.outcome == Outcome::kHead) {
      EXPECT_EQ(head.method, c.method);
      EXPECT_EQ(head.target, c.target);
      EXPECT_EQ(head.version, c.version);
      EXPECT_EQ(head.field("host").value_or(""), c.host);
      EXPECT_EQ(head.body, c.body);
      EXPECT_EQ(head.contentLength, c.length);
      EXPECT_EQ(head.length, c.bytes.size());
    }
    // Cut anywhere, a head reads as "more" until its outcome shows (another protocol,
    // a refusal, from the bytes that show it).
    for (size_t cut = 0; cut < c.bytes.size(); cut++) {
      SCOPED_TRACE(cut);
      const Outcome part = PLMHTTPRequestReader::read(bytesOf(c.bytes).first(cut), 65536, head);
      EXPECT_TRUE(part == Outcome::kNeedMore || (part == c.outcome && c.outcome != Outcome::kHead)) << int(part);
    }
  }
}

TEST(PLMHTTPRequestReader, TheLimitAndTheEndOfTheStream) {
  PLMHTTPRequestHead head;
  const std::string whole = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  // The head must end within the limit, empty lines before it counted.
  EXPECT_EQ(PLMHTTPRequestReader::read(bytesOf(whole), whole.size(), head), Outcome::kHead);
  EXPECT_EQ(PLMHTTPRequestReader::read(bytesOf(whole), whole.size() - 1, head), Outcome::kRefused);
  EXPECT_EQ(PLMHTTPRequestReader::read(bytesOf("\r\n" + whole), whole.size(), head), Outcome::kRefused);
  // At the end of the stream, the end ends the last line and the head.
  const std::string cut = "GET /a HTTP/1.1\r\nHost: x";
  EXPECT_EQ(PLMHTTPRequestReader::read(bytesOf(cut), 65536, head), Outcome::kNeedMore);
  ASSERT_EQ(PLMHTTPRequestReader::read(bytesOf(cut), 65536, head, nullptr, true), Outcome::kHead);
  EXPECT_EQ(head.field("Host"), "x");
  EXPECT_EQ(PLMHTTPRequestReader::read(bytesOf("hello"), 65536, head, nullptr, true), Outcome::kNotRequest);
  // What surely begins a request, before its line has ended.
  for (const char* sure : {"GET ", "\r\nPOST /x", "FOO /a HTTP/1.1\r\n"})
    EXPECT_TRUE(PLMHTTPRequestReader::beginsRequest(bytesOf(sure))) << sure;
  for (const char* unsure : {"GET", "hello world", "FOO /a", "\x16\x03"})
    EXPECT_FALSE(PLMHTTPRequestReader::beginsRequest(bytesOf(unsure))) << unsure;
}

// The URL a request's row names it by, whoever read the request (a port, inspection).
TEST(PLMHTTPRequestReader, TheURLOfARequestForItsRow) {
  struct Case {
    const char* name;
    std::string head;
    uint16_t port;
    bool tls;
    std::optional<std::string> URL;
  };
  const Case cases[] = {
      {"origin form, the Host", "GET /a?b HTTP/1.1\r\nHost: Example.TEST\r\n\r\n", 80, false,
       "http://example.test/a?b"},
      {"another port is named", "GET /a HTTP/1.1\r\nHost: s.test\r\n\r\n", 8081, false, "http://s.test:8081/a"},
      {"a Host naming its port keeps it alone", "GET /a HTTP/1.1\r\nHost: s.test:8081\r\n\r\n", 8081, false,
       "http://s.test:8081/a"},
      {"absolute form: its authority, not the Host", "GET http://u@t.test:8080/p HTTP/1.1\r\nHost: x\r\n\r\n", 8080,
       false, "http://t.test:8080/p"},
      {"absolute form without a path", "GET http://t.test HTTP/1.1\r\n\r\n", 80, false, "http://t.test/"},
      {"a query alone gets its slash", "GET http://t.test?q=1 HTTP/1.1\r\n\r\n", 80, false, "http://t.test/?q=1"},
      {"TLS, port 443", "GET / HTTP/1.1\r\nHost: t.test\r\n\r\n", 443, true, "https://t.test/"},
      {"no Host: the connection's", "GET /a HTTP/1.0\r\n\r\n", 80, false, "http://fallback.test/a"},
  };
  for (const auto& c : cases) {
    PLMHTTPRequestHead head;
    ASSERT_EQ(PLMHTTPRequestReader::read(bytesOf(c.head), c.head.size(), head), Outcome::kHead) << c.name;
    EXPECT_EQ(head.absoluteURL(c.port, c.tls, "fallback.test"), c.URL) << c.name;
  }
  PLMHTTPRequestHead noHost;
  const std::string bare = "GET /a HTTP/1.0\r\n\r\n";
  ASSERT_EQ(PLMHTTPRequestReader::read(bytesOf(bare), bare.size(), noHost), Outcome::kHead);
  EXPECT_EQ(noHost.absoluteURL(80, false, ""), std::nullopt);
}

}  // namespace
