// The pieces of the in-memory index against SQLite's own answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "routing/PLMKeywordAutomaton.h"
#include "routing/PLMLikePattern.h"

namespace {

class SQLite {
 public:
  SQLite() {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_, "PRAGMA case_sensitive_like = true;", nullptr, nullptr, nullptr);
  }
  ~SQLite() { sqlite3_close(db_); }
  int64_t ask(const char* sql, std::string_view a, std::string_view b) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    sqlite3_bind_text(s, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    int64_t out = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(LikePatternTest, AnswersAsSQLiteLikeDoes) {
  struct Case {
    std::string subject, pattern;
  };
  const Case cases[] = {
      {"a.wild.example", "%.wild.example"},
      {"wild.example", "%.wild.example"},
      {"wildcat.example", "_ild%.example"},
      {"Mozilla/5.0 Safari", "Mozilla%Safari%"},
      {"mozilla/5.0", "Mozilla%"},
      {"curl/8.1", "curl/_.%"},
      {"", "%"},
      {"", ""},
      {"", "_"},
      {"abc", "abc"},
      {"abc", "ab"},
      {"abc", "%%%c"},
      {"a%c", "a%c"},
      {"a_c", "a\\_c"},
      {"a\\bc", "a\\_c"},
      // Characters, not bytes, for "_"; malformed sequences read as U+FFFD.
      {"h\xc3\xa9llo", "h_llo"},
      {"h\xc3\xa9llo", "h__llo"},
      {"\xe2\x82\xac", "_"},
      {"x\xc0\x80y", "x\xef\xbf\xbdy"},
      {"x\xc0\x80y", "x_y"},
      {"\x80", "_"},
      {"\xed\xa0\x80", "\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "_"},
      // Zero bytes end a text.
      {std::string("ab\0cd", 5), "ab"},
      {"ab", std::string("ab\0zz", 5)},
      {"aaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%a%b"},
      {"aaaaaaaaaaaaaaaaaaaaaaaa", "%a%a%a%a%a%a%b"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Every lead byte that no valid text holds, with continuation bytes after it: what
  // each contributes to its character decides whether it reads as U+FFFD.
  for (int lead = 0xF5; lead <= 0xFF; lead++) {
    const std::string x = "x" + std::string(1, char(lead));
    all.push_back({x + "\x80", x + "\x80\xbf"});
    all.push_back({x + "\x80\xbf", x + "\x80"});
    all.push_back({x + "\x80\x80\x80\x80\x80", "x\xef\xbf\xbd"});
    all.push_back({x + "\x80\x80\x80\x80\x80", "x_"});
  }
  SQLite sqlite;
  for (const auto& c : all) {
    bool expected = sqlite.ask("SELECT ? LIKE ?", c.subject, c.pattern) == 1;
    EXPECT_EQ(PLMLikePattern::matches(c.subject, c.pattern), expected) << c.subject << " LIKE " << c.pattern;
    if (expected) {
      EXPECT_NE(c.subject.find(PLMLikePattern::requiredLiteral(c.pattern)), std::string::npos);
    }
  }
  EXPECT_EQ(PLMLikePattern::requiredLiteral("ab%cdef_g"), "cdef");
  EXPECT_EQ(PLMLikePattern::requiredLiteral("%_%"), "");
  EXPECT_EQ(PLMLikePattern::requiredLiteral("\xc3\xa9t\xc3\xa9%x"), "t");
}

TEST(KeywordAutomatonTest, FindsEveryKeywordTheTextHoldsAsInstrDoes) {
  const std::vector<std::string> keywords = {"he", "she", "his", "hers", "s", "", "track", "tracker", "ers", "xyz"};
  const std::vector<std::string> texts = {"ushers", "tracker.example", "", "h", "hishers", "xy", "s\xc3\xa9he"};
  PLMKeywordAutomaton automaton;
  for (uint32_t i = 0; i < keywords.size(); i++) automaton.add(keywords[i], i);
  automaton.build();
  SQLite sqlite;
  for (const auto& text : texts) {
    std::set<uint32_t> expected, found;
    for (uint32_t i = 0; i < keywords.size(); i++) {
      if (sqlite.ask("SELECT instr(?, ?) > 0", text, keywords[i]) == 1) expected.insert(i);
    }
    automaton.search(text, [&](uint32_t i) { found.insert(i); });
    EXPECT_EQ(found, expected) << text;
  }
  PLMKeywordAutomaton none;
  none.build();
  bool any = false;
  none.search("anything", [&](uint32_t) { any = true; });
  EXPECT_FALSE(any);
}

}  // namespace
