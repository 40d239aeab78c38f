#include "platform/PLMStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PLMASCIICase.h"

namespace {

std::vector<uint8_t> bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string textOf(const std::optional<std::vector<uint8_t>>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

}  // namespace

// RFC 4648 section 10: the same vectors in every alphabet the toolbox speaks.
TEST(PLMStrings, PublishedVectorsInEveryEncoding) {
  struct Row {
    const char* plain;
    const char* base64;
    const char* base64URLBare;
    const char* base16;
  };
  const Row rows[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "66"},
      {"fo", "Zm8=", "Zm8", "666F"},
      {"foo", "Zm9v", "Zm9v", "666F6F"},
      {"foob", "Zm9vYg==", "Zm9vYg", "666F6F62"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "666F6F6261"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666F6F626172"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    EXPECT_EQ(plm_base64Encode(bytes(row.plain)), row.base64);
    EXPECT_EQ(plm_base64Encode(std::string_view(row.plain)), row.base64);
    EXPECT_EQ(textOf(plm_base64Decode(row.base64)), row.plain);
    EXPECT_EQ(plm_base64URLEncode(bytes(row.plain), true), row.base64);
    EXPECT_EQ(plm_base64URLEncode(bytes(row.plain), false), row.base64URLBare);
    EXPECT_EQ(textOf(plm_base64URLDecode(row.base64URLBare)), row.plain);
    EXPECT_EQ(textOf(plm_base64URLDecode(row.base64)), row.plain);
    EXPECT_EQ(plm_hexEncode(bytes(row.plain), true), row.base16);
    EXPECT_EQ(textOf(plm_hexDecode(row.base16)), row.plain);
    EXPECT_EQ(textOf(plm_hexDecode(plm_hexEncode(bytes(row.plain)))), row.plain);
  }
}

// The two characters that differ between the alphabets, and every 6-bit value.
TEST(PLMStrings, URLAlphabetAndAllValues) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; i++) all.push_back(uint8_t(i));
  const std::string standard = plm_base64Encode(all);
  const std::string url = plm_base64URLEncode(all, true);
  EXPECT_EQ(url.find_first_of("+/"), std::string::npos);
  EXPECT_NE(url.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(plm_base64Decode(standard), all);
  EXPECT_EQ(plm_base64URLDecode(url), all);
  EXPECT_EQ(plm_base64URLDecode(standard), all);  // either alphabet
  EXPECT_FALSE(plm_base64Decode(url));            // the standard decoder keeps its alphabet
  EXPECT_EQ(plm_base64URLEncode(std::vector<uint8_t>{0xFB, 0xFF}, false), "-_8");
}

TEST(PLMStrings, MalformedTextsDecodeToNothing) {
  for (const char* bad :
       {"Zg=", "Zg", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9v Yg==", "Zg==Zg==", "Zm=v", "Zm9-", "Zm\xC3\xA4"})
    EXPECT_FALSE(plm_base64Decode(bad)) << bad;
  for (const char* bad : {"Z", "Zm9vY", "Zm9v=", "Z=m9", "Zm9v Yg", "Zm9v%"})
    EXPECT_FALSE(plm_base64URLDecode(bad)) << bad;
  for (const char* bad : {"6", "666", "6G", "0x66", " 6", "6 ", "\xC3\xA4"}) EXPECT_FALSE(plm_hexDecode(bad)) << bad;
  EXPECT_EQ(textOf(plm_hexDecode("6f6F")), "oo");  // either case
  // Bits past the last byte are not checked: "Zh==" reads as "Zg==".
  EXPECT_EQ(textOf(plm_base64Decode("Zh==")), "f");
}

TEST(PLMStrings, Trimming) {
  EXPECT_EQ(plm_trimSpacesAndTabs(" \t a b\t "), "a b");
  EXPECT_EQ(plm_trimSpacesAndTabs("\ra\n"), "\ra\n");            // line breaks stay
  EXPECT_EQ(plm_trimSpacesAndTabs("\xC2\xA0x"), "\xC2\xA0x");    // ASCII only
  EXPECT_EQ(plm_trimBlanksView("\xC2\xA0x\xE3\x80\x80"), "x");   // Unicode space separators
  EXPECT_EQ(plm_trimBlanksView(" \xC2 x \xC2"), "\xC2 x \xC2");  // a broken sequence is no blank
  EXPECT_EQ(plm_trimBlanksView(" \t "), "");
  EXPECT_EQ(plm_trimBlanks(" a "), "a");
}

TEST(PLMStrings, UTF16Conversions) {
  EXPECT_EQ(plm_utf16FromUTF8("a\xC3\xA4\xF0\x9F\x98\x80"), std::u16string(u"a\u00E4\U0001F600"));
  EXPECT_EQ(plm_utf8FromUTF16(u"a\u00E4\U0001F600"), std::string("a\xC3\xA4\xF0\x9F\x98\x80"));
  EXPECT_EQ(plm_utf16FromUTF8(""), std::u16string());
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80"}) EXPECT_FALSE(plm_utf16FromUTF8(bad)) << bad;
  const char16_t lone[] = {u'a', char16_t(0xD800)};
  EXPECT_FALSE(plm_utf8FromUTF16(std::u16string_view(lone, 2)));
}

TEST(PLMStrings, ASCIICaseFoldsOnlyLatinLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Encoding", "content-encoding", true},
      {"GZIP", "gzip", true},
      {"gzip", "gzip ", false},
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: people's text, not a token
      {"k", "\xE2\x84\xAA", false},     // the Kelvin sign never folds to k
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plm_equalsIgnoringASCIICase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(plm_startsWithIgnoringASCIICase("HTTP/1.1 200", "http/"));
  EXPECT_FALSE(plm_startsWithIgnoringASCIICase("HTT", "http"));
  EXPECT_TRUE(plm_containsIgnoringASCIICase("text/HTML; charset=utf-8", "html"));
  EXPECT_TRUE(plm_containsIgnoringASCIICase("abc", ""));
  EXPECT_FALSE(plm_containsIgnoringASCIICase("ab", "abc"));
}

TEST(PLMStrings, ASCIIWhitespaceTrimsOnlyTheEnds) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b"},
      {"\n\n", ""},
      {"", ""},
      {"x", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is no ASCII blank
      {"\va\f", "\va\f"},
  };
  for (const auto& c : cases) EXPECT_EQ(plm_trimASCIIWhitespace(c.text), c.trimmed) << c.text;
}
