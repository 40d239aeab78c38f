// Body codings against the gzip, brotli and zstd tools, the spill sink, the chunked
// walk and the header lines: round trips both ways, damaged and hostile input, bombs.
#include "interception/PLMBodyCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "PLMTestSupport.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPHeaders.h"
#include "interception/PLMSpillableDataSink.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace plm::test {
namespace {

std::string text(const PLMBodyDataPtr& body) {
  return body ? std::string(body->view()) : std::string("<none>");
}

// Compressible but not trivial: words with a random sprinkle.
PLMData sampleBody(size_t size, uint32_t seed = 7) {
  std::mt19937 random(seed);
  PLMData out;
  out.reserve(size);
  const std::string words[] = {"pellumo ", "inspects ", "bodies ", "\r\n", "{\"a\":1} ", "\xce\xbb "};
  while (out.size() < size) {
    const auto& word = words[random() % 6];
    out.insert(out.end(), word.begin(), word.end());
    if (random() % 5 == 0) out.push_back(uint8_t(random()));
  }
  out.resize(size);
  return out;
}

class BodyCodecTest : public HomeTest {
 protected:
  std::string file(const std::string& name) { return home_->path() + "/" + name; }
  void write(const std::string& path, const PLMData& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  }
  PLMData read(const std::string& path) { return PLMFiles::readFile(path).value_or(PLMData()); }
};

struct ToolCase {
  uint64_t option;
  const char* tool;
  const char* compress;    // shell command: {in} -> {out}
  const char* decompress;  // shell command: {in} -> {out}
};

// brotli at quality 9: its default, 11, spent 17 s of CPU on the 5 MiB body (one and a
// half at 9), and the stream it writes is the same format for the decoder.
const ToolCase kToolCases[] = {
    {kPLMCompressGzip, "gzip", "gzip -c {in} > {out}", "gzip -dc {in} > {out}"},
    {kPLMCompressBrotli, "brotli", "brotli -q 9 -c {in} > {out}", "brotli -dc {in} > {out}"},
    {kPLMCompressZstd, "zstd", "zstd -q -c {in} > {out}", "zstd -q -dc {in} > {out}"},
};

std::string fill(std::string command, const std::string& in, const std::string& out) {
  command.replace(command.find("{in}"), 4, in);
  command.replace(command.find("{out}"), 5, out);
  return command;
}

TEST_F(BodyCodecTest, RoundTripsWithTheToolsBothWays) {
  for (const auto& c : kToolCases) {
    PLM_REQUIRE_PROGRAM(c.tool);
    SCOPED_TRACE(c.tool);
    for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(5u << 20)}) {
      SCOPED_TRACE(size);
      const PLMData plain = sampleBody(size);
      write(file("plain"), plain);
      // Theirs -> ours.
      ASSERT_EQ(runCommand(fill(c.compress, file("plain"), file("theirs"))), 0);
      const PLMData theirs = read(file("theirs"));
      auto decoded = PLMHTTPCoding::decompressData(theirs, c.option, 64 << 20);
      ASSERT_TRUE(decoded);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), decoded->bytes().begin(), decoded->bytes().end()));
      EXPECT_EQ(decoded->isFileBacked(), size > PLMHTTPCoding::kSpillThreshold);
      // Ours -> theirs. Empty input stays empty (nothing to decode) except for gzip.
      auto ours = PLMHTTPCoding::compressData(plain, c.option);
      ASSERT_TRUE(ours);
      if (size == 0 && c.option != kPLMCompressGzip) {
        EXPECT_TRUE(ours->empty());
        continue;
      }
      write(file("ours"), c.option == kPLMCompressGzip ? *PLMHTTPCoding::gzippedData(plain) : *ours);
      ASSERT_EQ(runCommand(fill(c.decompress, file("ours"), file("back"))), 0);
      EXPECT_EQ(read(file("back")), plain);
    }
  }
}

TEST_F(BodyCodecTest, DeflateTakesTheZlibFormatAndRawDeflate) {
  const PLMData plain = sampleBody(100000);
  auto zlib = PLMHTTPCoding::zlibDeflate(plain);
  ASSERT_TRUE(zlib);
  EXPECT_EQ(text(PLMHTTPCoding::decompressData(*zlib, kPLMCompressDeflate, 1 << 20)),
            std::string(plain.begin(), plain.end()));
  // Raw deflate under "deflate": the zlib header is missing, the bare stream decodes.
  const PLMData raw(zlib->begin() + 2, zlib->end() - 4);
  bool valid = false;
  auto decoded = PLMHTTPCoding::payloadFromDeflateData(raw, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(text(decoded), std::string(plain.begin(), plain.end()));
  // Neither: nothing.
  const PLMData garbage = plm_data("\xff\xff\xff\xff not deflate at all");
  EXPECT_EQ(PLMHTTPCoding::decompressData(garbage, kPLMCompressDeflate, 1 << 20), nullptr);
}

TEST_F(BodyCodecTest, DamagedAndMislabelledInput) {
  const PLMData plain = sampleBody(200000);
  auto gzip = PLMHTTPCoding::gzippedData(plain);
  ASSERT_TRUE(gzip);
  // A gzip body whose end is cut decodes to the bytes before the cut.
  const PLMData cut(gzip->begin(), gzip->begin() + long(gzip->size() / 2));
  auto partial = PLMHTTPCoding::decompressData(cut, kPLMCompressGzip, 1 << 20);
  ASSERT_TRUE(partial);
  EXPECT_GT(partial->size(), 0u);
  EXPECT_LT(partial->size(), plain.size());
  EXPECT_TRUE(std::equal(partial->bytes().begin(), partial->bytes().end(), plain.begin()));
  // So does a deflate body, in the zlib format and raw: only a data error fails it.
  auto zlib = PLMHTTPCoding::zlibDeflate(plain);
  ASSERT_TRUE(zlib);
  for (const PLMData& whole : {*zlib, PLMData(zlib->begin() + 2, zlib->end() - 4)}) {
    auto cutDeflate = PLMHTTPCoding::decompressData(PLMData(whole.begin(), whole.begin() + long(whole.size() / 2)),
                                                    kPLMCompressDeflate, 1 << 20);
    ASSERT_TRUE(cutDeflate);
    EXPECT_GT(cutDeflate->size(), 0u);
    EXPECT_LT(cutDeflate->size(), plain.size());
    EXPECT_TRUE(std::equal(cutDeflate->bytes().begin(), cutDeflate->bytes().end(), plain.begin()));
  }
  // Labelled gzip without the magic: nothing; not gzip at all is reported as invalid.
  bool valid = true;
  EXPECT_EQ(PLMHTTPCoding::payloadFromZippedData(plm_data("plain text"), &valid), nullptr);
  EXPECT_FALSE(valid);
  EXPECT_EQ(PLMHTTPCoding::decompressData(plm_data("plain text"), kPLMCompressGzip, 1 << 20), nullptr);
  // Cut Brotli and zstd streams give nothing.
  auto brotli = PLMHTTPCoding::brotliCompressData(plain);
  auto zstd = PLMHTTPCoding::zstdCompressData(plain);
  ASSERT_TRUE(brotli && zstd);
  EXPECT_EQ(PLMHTTPCoding::decompressData(PLMData(brotli->begin(), brotli->end() - 3), kPLMCompressBrotli, 1 << 20),
            nullptr);
  EXPECT_EQ(PLMHTTPCoding::decompressData(PLMData(zstd->begin(), zstd->end() - 3), kPLMCompressZstd, 1 << 20), nullptr);
  // Option 0 and empty input come back unchanged; unknown options give nothing.
  EXPECT_EQ(text(PLMHTTPCoding::decompressData(plm_data("as is"), kPLMCompressNone, 1)), "as is");
  EXPECT_EQ(text(PLMHTTPCoding::decompressData(PLMData(), kPLMCompressZstd, 1)), "");
  EXPECT_EQ(PLMHTTPCoding::decompressData(plm_data("x"), 9, 1 << 20), nullptr);
  EXPECT_EQ(PLMHTTPCoding::decompressData(std::nullopt, kPLMCompressNone, 1), nullptr);
}

// A small body that expands far beyond what the caller takes stops at its limit.
TEST_F(BodyCodecTest, BombsStopAtTheCallersLimit) {
  const PLMData zeros(16u << 20, 0);
  const size_t limit = 1u << 20;
  for (uint64_t option : {kPLMCompressGzip, kPLMCompressDeflate, kPLMCompressBrotli, kPLMCompressZstd}) {
    SCOPED_TRACE(option);
    auto bomb = PLMHTTPCoding::compressData(zeros, option);
    ASSERT_TRUE(bomb);
    bool exceeded = false;
    EXPECT_EQ(PLMHTTPCoding::decompressData(*bomb, option, limit, &exceeded), nullptr);
    EXPECT_TRUE(exceeded);
    // Nothing was left behind in the temporary folder.
    EXPECT_TRUE(
        PLMFiles::listDirectory(PLMProcessInfo::temporaryDirectory()).value_or(std::vector<std::string>{}).empty());
  }
}

TEST_F(BodyCodecTest, ASinkSpillsPastItsThresholdAndItsFileGoesWithTheData) {
  const PLMData chunk = sampleBody(1u << 20);
  std::string path;
  {
    PLMSpillableDataSink sink;
    for (int i = 0; i < 5; i++) ASSERT_TRUE(sink.appendBytes(chunk.data(), chunk.size()));
    path = sink.spillPath();
    ASSERT_FALSE(path.empty());
    auto body = sink.finalizeOrNil();
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->isFileBacked());
    EXPECT_EQ(body->size(), 5 * chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), body->bytes().begin() + long(4 * chunk.size())));
    EXPECT_EQ(sink.finalizeOrNil(), nullptr);  // handed out once
    EXPECT_TRUE(PLMFiles::exists(path));
  }
  EXPECT_FALSE(PLMFiles::exists(path));
  // A sink freed before it is finalized deletes its file too.
  {
    PLMSpillableDataSink sink(16);
    ASSERT_TRUE(sink.appendBytes(chunk.data(), 100));
    path = sink.spillPath();
    EXPECT_TRUE(PLMFiles::exists(path));
  }
  EXPECT_FALSE(PLMFiles::exists(path));
  // Below the threshold the bytes stay in memory.
  PLMSpillableDataSink small;
  ASSERT_TRUE(small.appendBytes(chunk.data(), 10));
  auto body = small.finalizeOrNil();
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->isFileBacked());
}

TEST(HTTPChunkedTest, CompleteIncompleteAndHostileBodies) {
  struct Case {
    const char* body;
    bool more;
    bool valid;
    const char* payload;  // nullptr: none
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", false, true, "hello"},
      {"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false, true, "hello world"},
      {"5\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", false, true, "hello"},
      {"5\r\nhello\r\n", true, true, nullptr},           // no empty line yet
      {"a\r\nhello\r\n0\r\n\r\n", true, true, nullptr},  // 10 announced, 5 there
      {"zz\r\n\r\n\r\n", false, true, ""},               // no number: the last chunk
      // Sizes no body can hold must not wrap an offset around.
      {"ffffffffffffffff\r\nhello\r\n0\r\n\r\n", false, false, nullptr},
      {"fffffffffffffffff0\r\nhello\r\n0\r\n\r\n", false, false, nullptr},
      {"fffffffffffffff0\r\nhello\r\n0\r\n\r\n", false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const PLMData body = plm_data(c.body);
    bool valid = !c.valid;
    EXPECT_EQ(PLMHTTPChunked::needMoreChunkData(body, &valid), c.more);
    EXPECT_EQ(valid, c.valid);
    auto payload = PLMHTTPChunked::payloadFromChunkData(body, 1 << 20);
    if (c.payload)
      EXPECT_EQ(text(payload), c.payload);
    else
      EXPECT_EQ(payload, nullptr);
  }
  // The payload limit holds.
  EXPECT_EQ(PLMHTTPChunked::payloadFromChunkData(plm_data("5\r\nhello\r\n0\r\n\r\n"), 4), nullptr);
}

TEST(ContentEncodingTest, OptionsFromValuesAndHeaderBlocks) {
  EXPECT_EQ(PLMBodyCodec::optionFromContentEncoding("GZip"), kPLMCompressGzip);
  EXPECT_EQ(PLMBodyCodec::optionFromContentEncoding("br, identity"), kPLMCompressBrotli);
  EXPECT_EQ(PLMBodyCodec::optionFromContentEncoding("zstd"), kPLMCompressZstd);
  EXPECT_EQ(PLMBodyCodec::optionFromContentEncoding("identity"), kPLMCompressNone);
  EXPECT_EQ(PLMBodyCodec::optionFromContentEncoding(std::nullopt), kPLMCompressNone);
  EXPECT_EQ(PLMBodyCodec::optionFromHeaderBlock("HTTP/1.1 200 OK\r\ncontent-encoding: deflate\r\n\r\n"),
            kPLMCompressDeflate);
  // The line must follow a line end and have one blank after its colon.
  EXPECT_EQ(PLMBodyCodec::optionFromHeaderBlock("Content-Encoding: gzip\r\n"), kPLMCompressNone);
  EXPECT_EQ(PLMBodyCodec::optionFromHeaderBlock("X\r\nContent-Encoding:gzip\r\n"), kPLMCompressNone);
  EXPECT_EQ(PLMBodyCodec::tokenForOption(kPLMCompressBrotli), "br");
  EXPECT_EQ(PLMBodyCodec::tokenForOption(0), std::nullopt);
}

TEST(HTTPHeadersTest, LinesKeepTheirOrderAndRepeats) {
  const auto headers = PLMHTTPHeaders::fromHeaderString(
      "Set-Cookie: a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT\r\n"
      "X-Tag:one\r\nno colon here\r\nSet-Cookie: b=2\r\ncontent-length: 5\r\nX-Tag: two\n");
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers.lines()[0].second, "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT");
  EXPECT_EQ(headers.lines()[1], (PLMHTTPHeaders::Line{"X-Tag", "one"}));
  EXPECT_EQ(headers.lines()[2], (PLMHTTPHeaders::Line{"Set-Cookie", "b=2"}));
  EXPECT_EQ(headers.value("Content-Length"), "5");
  EXPECT_EQ(headers.value("x-tag"), "two");  // the last line of a name
  EXPECT_EQ(headers.serialized().find("Set-Cookie: b=2\r\n") != std::string::npos, true);
  EXPECT_TRUE(PLMHTTPHeaders::fromHeaderString(std::nullopt).empty());
}

}  // namespace
}  // namespace plm::test
