// Padding-scheme text: what parses, what is refused, and how sizes are drawn.
#include "outbound/PLMAnyTLSPaddingScheme.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "PLMAnyTLSVectors.h"

namespace {

using Token = PLMAnyTLSSchemeToken;
using Tokens = PLMAnyTLSPaddingScheme::Tokens;

const Token kCheck = Token::check();

TEST(PLMAnyTLSPaddingScheme, DefaultScheme) {
  const auto& scheme = PLMAnyTLSPaddingScheme::defaultScheme();
  ASSERT_TRUE(scheme);
  EXPECT_EQ(scheme->stop(), 8u);
  ASSERT_EQ(scheme->entries().size(), 8u);
  EXPECT_EQ(*scheme->entryForPacket(0), Tokens{Token::fixed(30)});
  EXPECT_EQ(*scheme->entryForPacket(1), Tokens{Token::rangeMin(100, 400)});
  const Tokens two = {Token::rangeMin(400, 500),  kCheck, Token::rangeMin(500, 1000), kCheck,
                      Token::rangeMin(500, 1000), kCheck, Token::rangeMin(500, 1000), kCheck,
                      Token::rangeMin(500, 1000)};
  EXPECT_EQ(*scheme->entryForPacket(2), two);
  EXPECT_EQ(*scheme->entryForPacket(3), (Tokens{Token::fixed(9), Token::rangeMin(500, 1000)}));
  for (uint32_t n = 4; n < 8; n++) EXPECT_EQ(*scheme->entryForPacket(n), Tokens{Token::rangeMin(500, 1000)});
  EXPECT_EQ(scheme->entryForPacket(8), nullptr);
  // The digest the server compares is that of the text as the protocol writes it.
  const PLMData md5 = plm::test::anytlsVector("scheme/default_md5");
  EXPECT_EQ(PLMData(scheme->md5().begin(), scheme->md5().end()), md5);
  EXPECT_EQ(scheme->md5Hex(), plm::test::hexFromBytes(md5));
}

struct ValidCase {
  const char* text;
  uint32_t stop;
  std::map<uint32_t, Tokens> entries;
};

TEST(PLMAnyTLSPaddingScheme, ParsesValidText) {
  const ValidCase cases[] = {
      {"stop=1", 1, {}},
      {"stop=3\n1=500-100", 3, {{1, {Token::rangeMin(100, 500)}}}},
      {"stop=3\n1=20000-30000", 3, {{1, {Token::fixed(16384)}}}},
      {"stop=3\n1=9000-20000", 3, {{1, {Token::rangeMin(9000, 16384)}}}},
      {"stop=3\n2=7-7,c", 3, {{2, {Token::fixed(7), kCheck}}}},
      // Lines without "=" and empty lines are skipped; later entries replace earlier.
      {"\nstop=4\nnoise\n\n1=5-5\n1=6-6\n", 4, {{1, {Token::fixed(6)}}}},
      // Bad items are skipped one by one; a key left without items sets nothing.
      {"stop=4\n1=0-5,a-b,1-2-3,-5-7,5,c\n2=0-0\n3=x", 4, {{1, {kCheck}}}},
      // Negative keys are skipped; a key without digits counts as 0; digits lead.
      {"stop=4\n-1=4-4\nx=5-5\n3abc=8-8", 4, {{0, {Token::fixed(5)}}, {3, {Token::fixed(8)}}}},
      // Sizes and stop read their leading digits, after blanks.
      {"stop= 5x\n1=10k-20", 5, {{1, {Token::rangeMin(10, 20)}}}},
      // A key past 32 bits is a packet never reached.
      {"stop=2\n4294967296=5-5\n4294967295=6-6", 2, {{4294967295u, {Token::fixed(6)}}}},
      {"stop=4294967295", 4294967295u, {}},
  };
  for (const auto& c : cases) {
    PLMError error;
    const auto scheme = PLMAnyTLSPaddingScheme::schemeWithText(c.text, &error);
    ASSERT_TRUE(scheme) << c.text << ": " << error.message;
    EXPECT_EQ(scheme->stop(), c.stop) << c.text;
    EXPECT_EQ(scheme->entries(), c.entries) << c.text;
    EXPECT_EQ(scheme->md5Hex(), PLMEncryptor::md5StringOfString(c.text)) << c.text;
  }
}

TEST(PLMAnyTLSPaddingScheme, RefusesInvalidText) {
  const std::string notUTF8 = "stop=8\n1=\xff\xfe";
  const char* cases[] = {
      "",
      "1=100-200",      // no stop line
      "stop=0\n1=5-5",  // stop below 1
      "stop=-3",
      "stop=abc",
      "stop=4294967296",  // past 32 bits: would wrap to 0
      "stop=99999999999999999999999",
      "stop=4\nstop=0",  // a later invalid stop fails the text
      "STOP=4",
  };
  for (const char* text : cases) {
    PLMError error;
    EXPECT_FALSE(PLMAnyTLSPaddingScheme::schemeWithText(text, &error)) << text;
    EXPECT_EQ(error.domain, kPLMAnyTLSErrorDomain) << text;
    EXPECT_EQ(error.code, PLMAnyTLSError::kInvalidScheme) << text;
    EXPECT_FALSE(error.message.empty()) << text;
  }
  EXPECT_FALSE(PLMAnyTLSPaddingScheme::schemeWithText(notUTF8));
}

TEST(PLMAnyTLSSchemeToken, ResolveDrawsBelowTheUpperBound) {
  std::vector<uint32_t> bounds;
  const PLMAnyTLSRandomDraw spy = [&bounds](uint32_t bound) {
    bounds.push_back(bound);
    return std::optional<uint32_t>(bound - 1);
  };
  EXPECT_EQ(Token::rangeMin(100, 400).resolve(spy), 399);
  EXPECT_EQ(bounds, std::vector<uint32_t>{300});
  EXPECT_EQ(Token::fixed(30).resolve(spy), 30);
  EXPECT_EQ(kCheck.resolve(spy), -1);
  EXPECT_EQ(Token::rangeMin(5, 5).resolve(spy), 5) << "an empty range gives its low end";
  EXPECT_EQ(bounds.size(), 1u) << "only ranges draw";
  const PLMAnyTLSRandomDraw failing = [](uint32_t) { return std::optional<uint32_t>(); };
  EXPECT_FALSE(Token::rangeMin(1, 10).resolve(failing));
}

TEST(PLMAnyTLSSchemeToken, SystemDrawStaysInRange) {
  const Token token = Token::rangeMin(500, 503);
  std::set<int32_t> seen;
  for (int i = 0; i < 400; i++) {
    const auto size = token.resolve();
    ASSERT_TRUE(size);
    ASSERT_GE(*size, 500);
    ASSERT_LT(*size, 503);
    seen.insert(*size);
  }
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
