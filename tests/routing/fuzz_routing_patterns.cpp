// The in-memory index against SQLite itself: for a subject and a few patterns from
// the input (one per line, the subject first), LIKE and instr() must answer as the
// filter database's connection does, and a pattern's required literal must be in
// every subject it matches.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "routing/PLMKeywordAutomaton.h"
#include "routing/PLMLikePattern.h"

namespace {

sqlite3* connection() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "PRAGMA case_sensitive_like = true;", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

int64_t ask(const char* sql, std::string_view a, std::string_view b) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(connection(), sql, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  int64_t out = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  return out;
}

bool startsWithContinuation(std::string_view text) {
  return !text.empty() && (static_cast<uint8_t>(text[0]) & 0xC0) == 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!input.empty() && lines.size() < 9) {
    size_t end = input.find('\n');
    lines.push_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  if (lines.size() < 2) return 0;
  std::string_view subject = lines[0];

  PLMKeywordAutomaton automaton;
  std::set<uint32_t> expected;
  for (uint32_t i = 1; i < lines.size(); i++) {
    std::string_view pattern = lines[i];
    bool like = ask("SELECT ? LIKE ?", subject, pattern) == 1;
    if (PLMLikePattern::matches(subject, pattern) != like) std::abort();
    if (like && subject.find(PLMLikePattern::requiredLiteral(pattern)) == std::string_view::npos) std::abort();
    // Keywords come from configuration lines: valid text never starts mid-character.
    if (startsWithContinuation(pattern)) continue;
    automaton.add(pattern, i);
    if (ask("SELECT instr(?, ?) > 0", subject, pattern) == 1) expected.insert(i);
  }
  automaton.build();
  std::set<uint32_t> found;
  automaton.search(subject, [&](uint32_t i) { found.insert(i); });
  if (found != expected) std::abort();
  return 0;
}
