// Bodies of captured exchanges decoded as the capture screens show and export them: the
// chunk framing (cut and forged sizes never read past the end) and the content codings,
// several of them undone last-applied first.
#include "ui/screens/capture/PLMHTTPContent.h"

#include <gtest/gtest.h>

#include "CaptureScreenTest.h"
#include "PLMTestSupport.h"
#include "foundation/PLMEncoding.h"

namespace plm::test {
namespace {

std::string text(const std::optional<PLMData>& data) {
  return data ? std::string(data->begin(), data->end()) : "(none)";
}

TEST(HTTPContentTest, DechunkingReadsSizesAndNeverPastTheEnd) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // "(none)": fails
  } cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"extension", "5;ext=1\r\nhello\r\n0\r\n\r\n", "hello"},
      {"two chunks and a trailer", "3\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n", "hello"},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"no final chunk", "5\r\nhello\r\n", "hello"},
      {"missing CRLF after the data", "5\r\nhello", "(none)"},
      {"size past the bytes", "9\r\nhello\r\n", "(none)"},
      {"overflowing size", "ffffffffffffffff\r\nhello\r\n0\r\n\r\n", "(none)"},
      {"longer than 64 bits", "1ffffffffffffffff5\r\nhello\r\n", "(none)"},
      {"only the zero chunk", "0\r\n\r\n", "(none)"},
      {"no CRLF at all", "hello", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size buffer, so a read past the end shows under the address sanitizer.
    auto data = std::make_unique<uint8_t[]>(c.body.size());
    std::memcpy(data.get(), c.body.data(), c.body.size());
    EXPECT_EQ(text(PLMHTTPContent::dechunked(PLMBytes(data.get(), c.body.size()))), c.expected);
  }
}

TEST(HTTPContentTest, DisplayDecodingFollowsTheHeaders) {
  const PLMData hello = captureBytes("hello world");
  const PLMData gz = captureGzipped(hello);
  const std::string gzChunked = "\r\n" + std::string(gz.begin(), gz.end());
  char size[16];
  std::snprintf(size, sizeof size, "%zx", gz.size());
  const PLMData chunked = captureBytes(std::string(size) + gzChunked + "\r\n0\r\n\r\n");
  struct Case {
    const char* name;
    std::optional<PLMData> body;
    std::optional<std::string> headers;
    std::string expected;
  } cases[] = {
      {"plain", hello, "HTTP/1.1 200 OK\r\nContent-Type: text/plain", "hello world"},
      {"gzip", gz, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "hello world"},
      {"gzip, case ignored", gz, "HTTP/1.1 200 OK\r\ncontent-encoding: GZIP", "hello world"},
      {"chunked gzip", chunked, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip",
       "hello world"},
      {"broken gzip", captureBytes("\x1f\x8bxx"), "HTTP/1.1 200 OK\r\nContent-Encoding: gzip", "(none)"},
      {"no headers", hello, std::nullopt, "(none)"},
      {"no body", std::nullopt, "HTTP/1.1 200 OK", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(PLMHTTPContent::parseHTTPContent(c.body, c.headers)), c.expected);
  }
}

// "Content-Encoding: br, gzip" says br was applied first: gzip comes off first.
TEST(HTTPContentTest, FolderDecodingUndoesCodingsLastAppliedFirst) {
  const PLMData plain = captureBytes("{\"a\": 1}");
  const PLMData brThenGzip = captureGzipped(*PLMEncoding::brotliCompressed(plain));
  const PLMData gzipThenBr = *PLMEncoding::brotliCompressed(captureGzipped(plain));
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(brThenGzip, "HTTP/1.1 200 OK\r\nContent-Encoding: br, gzip")),
            "{\"a\": 1}");
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(gzipThenBr, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, br")),
            "{\"a\": 1}");
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(plain, "HTTP/1.1 200 OK\r\nContent-Encoding: identity")),
            "{\"a\": 1}");
  // lz4 and lzma as their tools write them, under and over another coding.
  std::string tool;
  const std::string printPlain = "printf %s '{\"a\": 1}'";
  ASSERT_EQ(runCommand(printPlain + " | gzip -c | lz4 -q -c", &tool), 0);
  EXPECT_EQ(
      text(PLMHTTPContent::parseHTTPBodyContent(captureBytes(tool), "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, lz4")),
      "{\"a\": 1}");
  ASSERT_EQ(runCommand(printPlain + " | xz -q -c | brotli -c", &tool), 0);
  EXPECT_EQ(
      text(PLMHTTPContent::parseHTTPBodyContent(captureBytes(tool), "HTTP/1.1 200 OK\r\nContent-Encoding: lzma, br")),
      "{\"a\": 1}");
  // lz4 or lzma bytes that do not decode are left as they are; a failing required one fails.
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(plain, "HTTP/1.1 200 OK\r\nContent-Encoding: lz4")),
            "{\"a\": 1}");
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(plain, "HTTP/1.1 200 OK\r\nContent-Encoding: lzma")),
            "{\"a\": 1}");
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(plain, "HTTP/1.1 200 OK\r\nContent-Encoding: br")), "(none)");
  EXPECT_EQ(text(PLMHTTPContent::parseHTTPBodyContent(plain, std::nullopt)), "{\"a\": 1}");
}

TEST(HTTPContentTest, TextsOfHeadersAndBodies) {
  EXPECT_EQ(PLMHTTPContent::headerText(captureBytes("a\xe9")), "a\xc3\xa9");  // Latin-1 when not UTF-8
  EXPECT_EQ(PLMHTTPContent::headerText(PLMData()), std::nullopt);
  EXPECT_EQ(PLMHTTPContent::textInEncoding(plm_bytes(captureBytes("\xe4")), "windows-1252"), "\xc3\xa4");
  EXPECT_EQ(PLMHTTPContent::textInEncoding(plm_bytes(captureBytes("\xe4")), "UTF-8"), std::nullopt);
  EXPECT_EQ(PLMHTTPContent::textInEncoding(plm_bytes(captureBytes("\xe4")), "US-ASCII"), std::nullopt);
  EXPECT_EQ(PLMHTTPContent::sizeText(1536), "1KB");
  EXPECT_EQ(PLMHTTPContent::sizeText(1073741824), "1.00GB");
}

}  // namespace
}  // namespace plm::test
