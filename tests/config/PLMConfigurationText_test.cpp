#include "config/PLMConfigurationText.h"

#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationSections.h"

using Sections = PLMConfigurationSections;
using Text = PLMConfigurationText;

namespace {

struct Line {
  std::string content;
  int64_t location, length;
};

std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> out;
  Text::enumerateLines(text, [&](const PLMConfigurationLine& l) {
    out.push_back({std::string(l.content), l.range.location, l.range.length});
    return true;
  });
  return out;
}

}  // namespace

TEST(PLMConfigurationText, EveryLineBreakEndsALineAndRangesCountUTF16Units) {
  // LF, CR LF, CR, NEL, LS, PS; "😀" is two UTF-16 units, "é" one, "中" one.
  std::string text =
      "a\nb\r\nc\rd\xC2\x85"
      "e\xE2\x80\xA8"
      "f\xE2\x80\xA9"
      "\xF0\x9F\x98\x80"
      "x\n\xC3\xA9\xE4\xB8\xAD";
  auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 8u);
  std::vector<Line> want = {{"a", 0, 2},
                            {"b", 2, 3},
                            {"c", 5, 2},
                            {"d", 7, 2},
                            {"e", 9, 2},
                            {"f", 11, 2},
                            {"\xF0\x9F\x98\x80x", 13, 4},
                            {"\xC3\xA9\xE4\xB8\xAD", 17, 2}};
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(lines[i].content, want[i].content) << i;
    EXPECT_EQ(lines[i].location, want[i].location) << i;
    EXPECT_EQ(lines[i].length, want[i].length) << i;
  }
  EXPECT_EQ(Text::utf16Length(text), 19);
  // A trailing break makes no extra line; a blank line in the middle is a line.
  EXPECT_EQ(Text::lineCount("a\n"), 1);
  EXPECT_EQ(Text::lineCount("a\n\nb"), 3);
  EXPECT_EQ(Text::lineCount(""), 0);
}

TEST(PLMConfigurationText, TrimsHorizontalSpaceOnly) {
  // Tab, no-break space and the ideographic space are trimmed; a form feed is not.
  EXPECT_EQ(Text::trim("\t\xC2\xA0 [dns]\xE3\x80\x80 "), "[dns]");
  EXPECT_EQ(Text::trim("\f[dns]"), "\f[dns]");
  EXPECT_EQ(Text::trim(" \t "), "");
}

TEST(PLMConfigurationText, ReplacesUTF16RangesInUTF8Text) {
  std::string text = "\xF0\x9F\x98\x80[policy]\nx";
  EXPECT_EQ(*Text::replacingRange(text, {2, 8}, "[dns]"), "\xF0\x9F\x98\x80[dns]\nx");
  EXPECT_EQ(*Text::replacingRange(text, {12, 0}, "\ny"), text + "\ny");
  // Half of a surrogate pair and a range beyond the end address no characters.
  EXPECT_FALSE(Text::replacingRange(text, {1, 1}, ""));
  EXPECT_FALSE(Text::replacingRange(text, {10, 5}, ""));
  EXPECT_FALSE(Text::replacingRange(text, PLMTextRange::notFound(), ""));
}

TEST(PLMConfigurationText, RejectsMalformedUTF8) {
  EXPECT_TRUE(Text::isValidUTF8("plain \xE4\xB8\xAD"));
  EXPECT_TRUE(Text::isValidUTF8(""));
  EXPECT_FALSE(Text::isValidUTF8("\xC0\xAF"));       // overlong "/"
  EXPECT_FALSE(Text::isValidUTF8("\xED\xA0\x80"));   // a surrogate
  EXPECT_FALSE(Text::isValidUTF8("tail \xE4\xB8"));  // cut short
}

TEST(PLMConfigurationSections, HeaderCodes) {
  struct Case {
    const char* line;
    uint64_t code;
  } cases[] = {
      {"[general]", 1},       {"[dns]", 2},           {"[policy]", 3},
      {"[server_remote]", 4}, {"[filter_remote]", 5}, {"[rewrite_remote]", 6},
      {"[server_local]", 7},  {"[filter_local]", 8},  {"[rewrite_local]", 9},
      {"[task_local]", 10},   {"[http_backend]", 11}, {"[mitm]", 12},
      {"[GENERAL]", 0},       {"[general] ;note", 0}, {"[ general ]", 0},
      {"[unknown]", 0},       {"general", 0},
  };
  for (auto& c : cases) EXPECT_EQ(Sections::sectionTypeOfString(c.line), c.code) << c.line;
  // Callers hand over the trimmed line.
  EXPECT_EQ(Sections::sectionTypeOfString(Text::trim(" \t[dns]\t")), 2u);
}

TEST(PLMConfigurationSections, CommentLines) {
  for (const char* line : {";x", "#x", "//x", "  ; x", "\t# x", " // x"})
    EXPECT_TRUE(Sections::isCommentLine(line)) << line;
  for (const char* line : {"/x", "host, a.example#b, direct", "x ; y", "", "[general]"}) {
    EXPECT_FALSE(Sections::isCommentLine(line)) << line;
  }
  EXPECT_TRUE(Sections::isCommentLine(std::nullopt));
}

TEST(PLMConfigurationSections, DefaultPatternShortcutAgreesWithTheRegex) {
  std::string original = Sections::commentLineRegularExpression();
  const char* lines[] = {";",   "#",  "//", "/", " \xE3\x80\x80;x", "\xC2\xA0#",     "\f//",
                         "\v;", "a;", "",   " ", "\xC2\x85;",       "\xE2\x80\xA8#", "x//"};
  std::vector<bool> shortcut;
  for (auto* l : lines) shortcut.push_back(Sections::isCommentLine(l));
  // The same pattern in another spelling goes through the regex engine.
  ASSERT_TRUE(Sections::setCommentLineRegularExpression(R"(^\s*(?:;|#|//))"));
  for (size_t i = 0; i < std::size(lines); i++) EXPECT_EQ(Sections::isCommentLine(lines[i]), shortcut[i]) << i;
  EXPECT_FALSE(Sections::setCommentLineRegularExpression("(unclosed"));
  ASSERT_TRUE(Sections::setCommentLineRegularExpression(original));
}

TEST(PLMConfigurationSections, RangesOfLinesAndSections) {
  std::string text = "; c\n[general]\nkey = 1\n\n[policy]\np1\n[policy]\np2";
  EXPECT_EQ(Sections::lineRangeForRow(1, text), (PLMTextRange{0, 4}));
  EXPECT_EQ(Sections::lineRangeForRow(4, text), (PLMTextRange{22, 1}));
  EXPECT_EQ(Sections::lineRangeForRow(8, text), (PLMTextRange{44, 2}));
  for (int64_t row : {0, -1, 9}) EXPECT_FALSE(Sections::lineRangeForRow(row, text).found()) << row;
  EXPECT_EQ(Sections::lineRangeForRow(1, std::string("\nabc")), (PLMTextRange{0, 1}));

  // Two [policy] headers: the first is the mark, its body ends where the second begins.
  EXPECT_EQ(Sections::markRangeForSection(3, text), (PLMTextRange{23, 9}));
  EXPECT_EQ(Sections::rangeForSection(3, text), (PLMTextRange{32, 3}));
  EXPECT_EQ(Sections::rangeForSection(1, text), (PLMTextRange{14, 9}));
  EXPECT_FALSE(Sections::rangeForSection(12, text).found());
  EXPECT_EQ(Sections::markRangeForNewSectionOfConfiguration(text), (PLMTextRange{46, 0}));

  // A header as the last line without a break: its range ends at the end of the text.
  std::string last = "x\n  [policy]";
  EXPECT_EQ(Sections::markRangeForSection(3, last), (PLMTextRange{2, 10}));
  EXPECT_EQ(Sections::rangeForSection(3, last), (PLMTextRange{12, 0}));

  // A commented header is no header.
  EXPECT_FALSE(Sections::markRangeForSection(1, std::string("; [general]\n")).found());
}

TEST(PLMConfigurationSections, EmptyAndMissingTexts) {
  for (std::optional<std::string_view> text :
       {std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
    EXPECT_FALSE(Sections::lineRangeForRow(1, text).found());
    EXPECT_FALSE(Sections::markRangeForSection(1, text).found());
    EXPECT_FALSE(Sections::rangeForSection(1, text).found());
    EXPECT_FALSE(Sections::rangeForMitMPassphraseInConfiguration(text).found());
  }
  EXPECT_EQ(Sections::markRangeForNewSectionOfConfiguration(std::string_view("")), (PLMTextRange{0, 0}));
  EXPECT_FALSE(Sections::markRangeForNewSectionOfConfiguration(std::nullopt).found());
}

TEST(PLMConfigurationSections, MitMKeyLines) {
  std::string text = "[mitm]\nhostname = a.example\nPASSPHRASE = s3cret\np12 = MIIB==\n[general]\nskip_src_ip = x\n";
  EXPECT_EQ(Sections::rangeForMitMHostNameInConfiguration(text), (PLMTextRange{7, 21}));
  EXPECT_EQ(Sections::rangeForMitMPassphraseInConfiguration(text), (PLMTextRange{28, 20}));
  EXPECT_EQ(Sections::rangeForMitMP12InConfiguration(text), (PLMTextRange{48, 13}));
  // Keys outside [mitm] are not found.
  EXPECT_FALSE(Sections::rangeForMitMSkipSourceIPInConfiguration(text).found());
  // A line without "=" stops the search.
  std::string broken = "[mitm]\nhostname = a\nbroken line\npassphrase = x\n";
  EXPECT_TRUE(Sections::rangeForMitMHostNameInConfiguration(broken).found());
  EXPECT_FALSE(Sections::rangeForMitMPassphraseInConfiguration(broken).found());
}

class PLMConfigurationSectionFileTest : public plm::test::ConfigTest {};

TEST_F(PLMConfigurationSectionFileTest, IndexOfRewriteSection) {
  EXPECT_EQ(Sections::indexOfSectionRewrite(manager().defaultConfiguration()), -1);
  writeConfiguration("[\xE4\xB8\xAD]\n[rewrite_local]\nx\n");
  EXPECT_EQ(Sections::indexOfSectionRewrite(manager().defaultConfiguration()), 20);
  writeConfiguration("[general]\n");
  EXPECT_EQ(Sections::indexOfSectionRewrite(manager().defaultConfiguration()), -1);
}
