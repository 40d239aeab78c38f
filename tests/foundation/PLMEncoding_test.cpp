#include "foundation/PLMEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "PLMTestSupport.h"
#include "foundation/PLMEmojiHelper.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"

namespace {

using plm::test::randomBytes;

PLMData sampleText(size_t n) {
  PLMData d;
  std::mt19937 rng(7);
  const char* words[] = {"pellumo ", "proxy ", "rule ", "tunnel ", "policy\n"};
  while (d.size() < n) {
    const char* w = words[rng() % 5];
    d.insert(d.end(), w, w + std::strlen(w));
  }
  d.resize(n);
  return d;
}

// An independent encoder: the brotli and zstd command-line tools of Debian.
PLMData encodeWithTool(const char* tool, const PLMData& input) {
  plm::test::TemporaryHome home;
  std::string in = home.path() + "/in", out = home.path() + "/out";
  PLMFiles::writeFile(in, input.data(), input.size());
  std::string command = std::string(tool) + (std::string(tool) == "zstd" ? " -q" : "") + " -c " + in + " > " + out;
  EXPECT_EQ(plm::test::runCommand(command), 0) << command;
  return PLMFiles::readFile(out).value_or(PLMData());
}

}  // namespace

TEST(PLMEncodingBrotli, RoundTripAndPartialInput) {
  PLMData text = sampleText(100000);
  auto packed = PLMEncoding::brotliCompressedWithQuality(plm_bytes(text), 5);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size() / 4);
  EXPECT_EQ(*PLMEncoding::brotliDecompressed(plm_bytes(*packed)), text);

  PLMBytes half(packed->data(), packed->size() / 2);
  EXPECT_FALSE(PLMEncoding::brotliDecompressedAllowPartialInput(half, false));
  PLMError error;
  auto prefix =
      PLMEncoding::brotliDecompressedAllowPartialInput(half, true, PLMEncoding::kDefaultDecompressedSizeLimit, &error);
  ASSERT_TRUE(prefix);
  EXPECT_GT(prefix->size(), 0u);
  EXPECT_LT(prefix->size(), text.size());
  EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), text.begin()));
}

TEST(PLMEncodingBrotli, KnownStreamAndBadInput) {
  // "hello" as encoded by the reference encoder (brotli -c, quality 11).
  PLMData known = plm::test::bytesFromHex("0f028068656c6c6f03");
  EXPECT_EQ(plm_string(*PLMEncoding::brotliDecompressed(plm_bytes(known))), "hello");

  PLMError error;
  PLMData garbage = randomBytes(64);
  garbage[0] = 0xff;
  EXPECT_FALSE(PLMEncoding::brotliDecompressedAllowPartialInput(plm_bytes(garbage), true,
                                                                PLMEncoding::kDefaultDecompressedSizeLimit, &error));
  EXPECT_EQ(error.code, PLMEncoding::kErrorCorrupt);
  EXPECT_FALSE(PLMEncoding::brotliDecompressed(PLMBytes()));
  EXPECT_EQ(PLMEncoding::brotliDecompressedAllowPartialInput(PLMBytes(), true)->size(), 0u);
}

TEST(PLMEncodingBrotli, AgreesWithTheReferenceTool) {
  PLM_REQUIRE_PROGRAM("brotli");
  PLMData text = sampleText(300000);
  EXPECT_EQ(*PLMEncoding::brotliDecompressed(plm_bytes(encodeWithTool("brotli", text))), text);
  // And the other way: the tool decodes what we encode.
  plm::test::TemporaryHome home;
  auto packed = *PLMEncoding::brotliCompressedWithQuality(plm_bytes(text), 7);
  PLMFiles::writeFile(home.path() + "/p.br", packed.data(), packed.size());
  std::string decoded;
  ASSERT_EQ(plm::test::runCommand("brotli -d -c " + home.path() + "/p.br", &decoded), 0);
  EXPECT_EQ(plm_data(decoded), text);
}

TEST(PLMEncodingBrotli, OutputBeyondTheLimitIsRefused) {
  PLMData zeros(4 * 1024 * 1024, 0);  // a bomb in miniature: a few bytes unpack to 4 MiB
  auto packed = PLMEncoding::brotliCompressedWithQuality(plm_bytes(zeros), 9);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), 1000u);
  PLMError error;
  EXPECT_FALSE(PLMEncoding::brotliDecompressedAllowPartialInput(plm_bytes(*packed), true, 1024 * 1024, &error));
  EXPECT_EQ(error.code, PLMEncoding::kErrorTooLarge);
  EXPECT_EQ(PLMEncoding::brotliDecompressed(plm_bytes(*packed), zeros.size())->size(), zeros.size());
}

class PLMEncodingFileTest : public plm::test::HomeTest {};

TEST_F(PLMEncodingFileTest, BrotliToFileRemovesTheFileOnFailure) {
  PLMData text = sampleText(50000);
  auto packed = *PLMEncoding::brotliCompressedWithQuality(plm_bytes(text), 4);
  auto path = PLMEncoding::brotliDecompressedToURL(plm_bytes(packed));
  ASSERT_TRUE(path);
  EXPECT_EQ(*PLMFiles::readFile(*path), text);
  std::string tmp = PLMFiles::deletingLastPathComponent(*path);
  size_t before = PLMFiles::listDirectory(tmp)->size();
  EXPECT_FALSE(PLMEncoding::brotliDecompressedToURL(PLMBytes(packed.data(), packed.size() - 3)));
  EXPECT_FALSE(PLMEncoding::brotliDecompressedToURL(plm_bytes(packed), 1000));
  EXPECT_EQ(PLMFiles::listDirectory(tmp)->size(), before);
}

TEST(PLMEncodingZstd, FramesTruncationAndLimits) {
  PLMData a = sampleText(70000), b = randomBytes(5000);
  auto fa = PLMEncoding::zstdCompressedAtLevel(plm_bytes(a), 3);
  auto fb = PLMEncoding::zstdCompressed(plm_bytes(b));
  ASSERT_TRUE(fa && fb);
  PLMData both = *fa;
  both.insert(both.end(), fb->begin(), fb->end());
  PLMData expected = a;
  expected.insert(expected.end(), b.begin(), b.end());

  struct Case {
    const char* name;
    PLMData input;
    bool ok;
  } cases[] = {
      {"one frame", *fa, true},
      {"two frames", both, true},
      {"truncated frame", PLMData(fa->begin(), fa->end() - 5), false},
      {"second frame cut", PLMData(both.begin(), both.end() - 1), false},
      {"header only", PLMData(fa->begin(), fa->begin() + 4), false},
      {"garbage", randomBytes(100), false},
  };
  for (auto& c : cases) {
    auto out = PLMEncoding::zstdDecompressed(plm_bytes(c.input));
    EXPECT_EQ(out.has_value(), c.ok) << c.name;
  }
  EXPECT_EQ(*PLMEncoding::zstdDecompressed(plm_bytes(both)), expected);
  EXPECT_TRUE(PLMEncoding::zstdDecompressed(PLMBytes())->empty());

  PLMError error;
  EXPECT_FALSE(PLMEncoding::zstdDecompressed(plm_bytes(both), 70000, &error));
  EXPECT_EQ(error.code, PLMEncoding::kErrorTooLarge);
}

// A frame whose decoded size is a whole number of the decoder's output steps ends as
// the last step fills: that is the end, not a cut stream.
TEST(PLMEncodingTest, ZstdFrameEndingWithAFullOutputStep) {
  PLMData plain;
  while (plain.size() < (1u << 20)) {
    const std::string word = "step " + std::to_string(plain.size() % 977) + " ";
    plain.insert(plain.end(), word.begin(), word.end());
  }
  plain.resize(1u << 20);
  auto frame = PLMEncoding::zstdCompressed(plm_bytes(plain));
  ASSERT_TRUE(frame);
  auto out = PLMEncoding::zstdDecompressed(plm_bytes(*frame));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, plain);
}

TEST(PLMEncodingZstd, DecodesTheReferenceToolAndRefusesHugeWindows) {
  PLM_REQUIRE_PROGRAM("zstd");
  PLMData text = sampleText(200000);
  PLMData packed = encodeWithTool("zstd", text);
  EXPECT_EQ(*PLMEncoding::zstdDecompressed(plm_bytes(packed)), text);

  // A frame that declares a 128 MiB window would make us reserve that much.
  PLMData big = sampleText(1 << 20);
  plm::test::TemporaryHome home;
  std::string in = home.path() + "/in", out = home.path() + "/out";
  PLMFiles::writeFile(in, big.data(), big.size());
  // Read from a pipe, the tool cannot shrink the window to the input's size.
  ASSERT_EQ(plm::test::runCommand("cat " + in + " | zstd -q --long=27 -c > " + out), 0);
  PLMError error;
  EXPECT_FALSE(PLMEncoding::zstdDecompressed(plm_bytes(*PLMFiles::readFile(out)), SIZE_MAX, &error));
  EXPECT_EQ(error.code, PLMEncoding::kErrorCorrupt);
}

TEST(PLMEncodingBlocks, CopiesAndSplits) {
  PLMData d = randomBytes(70000);
  auto blocks = plm_splitToBlocksBySize(plm_bytes(d), 32768);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0]->length(), 32768u);
  EXPECT_EQ((*blocks)[1]->length(), 32768u);
  EXPECT_EQ((*blocks)[2]->length(), 4464u);
  PLMData joined;
  for (auto& b : *blocks) joined.insert(joined.end(), b->bytes(), b->bytes() + b->length());
  EXPECT_EQ(joined, d);
  EXPECT_FALSE(plm_splitToBlocks(PLMBytes()));
  EXPECT_FALSE(plm_splitToBlocksBySize(plm_bytes(d), 0));
  EXPECT_EQ(plm_copiedDataWithBytes(d.data(), 0)->length(), 0u);
  auto copy = plm_copiedDataWithData(plm_bytes(d));
  EXPECT_EQ(copy->data(), d);
}

TEST_F(PLMEncodingFileTest, UTF8ToUTF16File) {
  struct Case {
    const char* name;
    std::string hexIn;
    std::string hexOut;  // empty: refused
  } cases[] = {
      {"ascii", "4142", "41004200"},     {"two-byte", "c3a9", "e900"},
      {"three-byte", "e282ac", "ac20"},  {"surrogate pair", "f09f9880", "3dd800de"},
      {"lone continuation", "41bf", ""}, {"lead above f7", "f8808080", ""},
      {"cut two-byte", "41c3", ""},      {"cut four-byte", "f09f98", ""},
      {"above 10ffff", "f4908080", ""},
  };
  for (auto& c : cases) {
    auto in = plm::test::bytesFromHex(c.hexIn);
    auto path = PLMEncoding::plmEncodingUTF8DataToUTF16Data(plm_bytes(in));
    if (c.hexOut.empty()) {
      EXPECT_FALSE(path) << c.name;
      continue;
    }
    ASSERT_TRUE(path) << c.name;
    EXPECT_EQ(plm::test::hexFromBytes(*PLMFiles::readFile(*path)), c.hexOut) << c.name;
  }
  EXPECT_FALSE(PLMEncoding::plmEncodingUTF8DataToUTF16Data(PLMBytes()));
  // Longer than one output buffer, with pairs across its edge.
  std::string many;
  for (int i = 0; i < 40000; i++) many += "a\xf0\x9f\x98\x80";
  auto path = PLMEncoding::plmEncodingUTF8DataToUTF16Data(plm_bytes(many));
  ASSERT_TRUE(path);
  auto out = *PLMFiles::readFile(*path);
  ASSERT_EQ(out.size(), 40000u * 6);
  EXPECT_EQ(plm::test::hexFromBytes(PLMData(out.end() - 6, out.end())), "61003dd800de");
}

TEST(PLMStringHelpers, ByteCounts) {
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536000, "1.46 MB"},
      {200 * 1024, "200 KB"},
      {15 * 1024 + 512, "15.5 KB"},
      {1LL << 40, "1.00 TB"},
      {1LL << 50, "1.00 PB"},
      {1LL << 60, "1024 PB"},
      {-5, "-5 B"},
  };
  for (auto& c : cases) EXPECT_EQ(plm_stringFromByteCount(c.count), c.text) << c.count;
}

TEST(PLMStringHelpers, WildcardMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"img.abc.def", "*.abc.def", true},
      {"img.abc.def", "*.ABC.def", false},
      {"abc.def", "*.abc.def", false},
      {"bx", "[a-c]?", true},
      {"dx", "[a-c]?", false},
      {"bx", "[c-a]?", true},
      {"dx", "[^a-c]?", true},
      {"bx", "[^a-c]?", false},
      {"[", "[", false},
      {"a", "[a-]", false},
      {"-", "[\\-]", true},
      {"]", "[\\]]", true},
      {"abxbc", "a*b*c", true},
      {"abxb", "a*b*c", false},
      {"abc", "a**c", true},
      {"anything", "*", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"a*c", "a\\*c", true},
      {"abc", "a\\*c", false},
      {"a\\", "a\\", false},
      {"ab", "*ab*b", false},
      {"www.example.com", "*.example.*", true},
      {"caf\xc3\xa9", "caf*", false},
      {"cafe", "caf\xc3\xa9", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"aXbXc", "*X*X*", true},
  };
  for (auto& c : cases) EXPECT_EQ(plm_likeWildcard(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(PLMStringHelpers, RandomStringsUseTheirAlphabet) {
  std::string s = plm_randomAlphanumericStringWithLength(2000);
  ASSERT_EQ(s.size(), 2000u);
  bool upper = false;
  for (char c : s) {
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    upper |= std::isupper(static_cast<unsigned char>(c)) != 0;
  }
  EXPECT_TRUE(upper);
  for (char c : plm_randomLowercaseAlphanumericStringWithLength(500))
    ASSERT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)));
  EXPECT_NE(plm_randomAlphanumericStringWithLength(32), plm_randomAlphanumericStringWithLength(32));
}

TEST(PLMEmojiHelper, Flags) {
  EXPECT_EQ(*PLMEmojiHelper::emojiFromCountry2Code("US"), "\xf0\x9f\x87\xba\xf0\x9f\x87\xb8");
  EXPECT_FALSE(PLMEmojiHelper::emojiFromCountry2Code("USA"));
  EXPECT_FALSE(PLMEmojiHelper::emojiFromCountry2Code("u"));
  EXPECT_FALSE(PLMEmojiHelper::emojiFromCountry2Code("us"));
}
