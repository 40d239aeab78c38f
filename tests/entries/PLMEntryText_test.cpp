#include "entries/PLMEntryText.h"

#include <gtest/gtest.h>

TEST(PLMEntryText, TrimsHorizontalBlanksOnly) {
  EXPECT_EQ(plm_trimBlanks(" \t a b \xC2\xA0"), "a b");         // U+00A0 is a space separator
  EXPECT_EQ(plm_trimBlanks("\xE3\x80\x80x\xE3\x80\x80"), "x");  // ideographic space
  EXPECT_EQ(plm_trimBlanks("\nx\n"), "\nx\n");                  // line breaks stay
  EXPECT_EQ(plm_trimBlanks("   "), "");
}

TEST(PLMEntryText, LowerCaseIsUnicode) {
  EXPECT_EQ(plm_lowercase("HTTP"), "http");
  EXPECT_EQ(plm_lowercase("\xC3\x84"), "\xC3\xA4");  // Ä -> ä
  EXPECT_TRUE(plm_isBuiltInPolicyName("DiReCt"));
  EXPECT_FALSE(plm_isBuiltInPolicyName("directs"));
  EXPECT_EQ(plm_normalizedPolicyName("PROXY"), "proxy");
  EXPECT_EQ(plm_normalizedPolicyName("MyPolicy"), "MyPolicy");
}

TEST(PLMEntryText, LineHygiene) {
  EXPECT_TRUE(plm_isAcceptableLine("a\tb \xE4\xBD\xA0"));
  for (std::string bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f"), std::string("\xC2\x85"),
        std::string("\xE2\x80\xA8"), std::string("\xff"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80")})
    EXPECT_FALSE(plm_isAcceptableLine(bad)) << bad;
}

TEST(PLMEntryText, LeadingIntegersSaturateInsteadOfOverflowing) {
  EXPECT_EQ(plm_leadingInteger("30s"), 30);
  EXPECT_EQ(plm_leadingInteger(" -12x"), -12);
  EXPECT_EQ(plm_leadingInteger("x"), 0);
  EXPECT_EQ(plm_leadingInteger(""), 0);
  EXPECT_EQ(plm_leadingInteger("999999999999999999999999999999"), INT64_MAX);
  EXPECT_EQ(plm_leadingInteger("-999999999999999999999999999999"), INT64_MIN);
  EXPECT_EQ(plm_leadingInteger("-9223372036854775808"), INT64_MIN);
}

TEST(PLMEntryText, PortsAreDecimalDigitsInRange) {
  EXPECT_EQ(plm_portFromText("1"), 1);
  EXPECT_EQ(plm_portFromText("65535"), 65535);
  EXPECT_EQ(plm_portFromText("0080"), 80);
  for (const char* bad : {"0", "65536", "65537", "+80", "-1", "80a", "", " 80", "999999999999999999999999999999"})
    EXPECT_FALSE(plm_portFromText(bad)) << bad;
}

TEST(PLMEntryText, Base64IsStrict) {
  // RFC 4648 section 10 vectors.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto& [plain, encoded] : vectors) {
    EXPECT_EQ(plm_base64Encode(PLMData(plain, plain + strlen(plain))), encoded);
    auto decoded = plm_base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm9v Yg==", "Zg==Zg==", "Zm=v", "Zm9-", "Zm9_"})
    EXPECT_FALSE(plm_base64Decode(bad)) << bad;
  // base64url: both alphabets, padded or not.
  EXPECT_EQ(*plm_base64URLDecode("-_8"), (PLMData{0xfb, 0xff}));
  EXPECT_EQ(*plm_base64URLDecode("+/8="), (PLMData{0xfb, 0xff}));
  EXPECT_FALSE(plm_base64URLDecode("Zm9vY"));  // a length of 4n+1 can never decode
}

TEST(PLMEntryText, Hex) {
  EXPECT_EQ(*plm_hexDecode(""), PLMData{});
  EXPECT_EQ(*plm_hexDecode("0aFf"), (PLMData{0x0a, 0xff}));
  for (const char* bad : {"abc", "0g", " 1", "+1", "-1"}) EXPECT_FALSE(plm_hexDecode(bad)) << bad;
  EXPECT_EQ(plm_hexEncode(PLMData{0xab, 0x01}), "ab01");
  EXPECT_EQ(plm_hexEncode(PLMData{0xab, 0x01}, true), "AB01");
}

TEST(PLMOptionScan, PlacesSpansAndDuplicates) {
  const std::vector<std::string_view> keys = {"tag", "password", "obfs"};
  auto scan = PLMOptionScan::scan("x=1, foo=2 ,password = a,b , tag=T, bar=3", keys);
  ASSERT_TRUE(scan);
  EXPECT_EQ(*scan->value("password"), "a,b");  // a comma without a key stays in the value
  EXPECT_EQ(*scan->value("tag"), "T, bar=3");  // an unknown pair joins the value before it
  EXPECT_FALSE(scan->value("obfs"));
  EXPECT_EQ(scan->firstPlace(), 11u);
  // Keys are case-sensitive; white space (line breaks too) may surround them.
  EXPECT_FALSE(PLMOptionScan::scan("a, TAG=1", keys)->has("tag"));
  EXPECT_TRUE(PLMOptionScan::scan("a,\t tag\t=1", keys)->has("tag"));
  // White space is the Unicode property, beyond ASCII too; other controls are not.
  EXPECT_TRUE(PLMOptionScan::scan("a,\xC2\xA0tag\xE3\x80\x80=1", keys)->has("tag"));
  EXPECT_TRUE(PLMOptionScan::scan("a,\v\f\r\ntag\xE2\x80\xA8=1", keys)->has("tag"));
  for (const char* line : {"a,\x1Ctag=1", "a,tag\x1F=1", "a,\x85tag=1", "a,\xC2\xADtag=1"}) {
    EXPECT_FALSE(PLMOptionScan::scan(line, keys)->has("tag")) << line;
  }
  EXPECT_FALSE(PLMOptionScan::scan("a, tag=1, tag=2", keys));
  // "obfs" does not match inside "obfs-host".
  EXPECT_FALSE(PLMOptionScan::scan("a, obfs-host=1", keys)->has("obfs"));
  EXPECT_TRUE(PLMOptionScan::containsKey("x, tag =y", "tag"));
  EXPECT_FALSE(PLMOptionScan::containsKey("x, tags=y", "tag"));
  // A value empty after its "=".
  EXPECT_EQ(*PLMOptionScan::scan("a, tag=", keys)->value("tag"), "");
}
