// The one rule for names users type for their files: what is taken (trimmed, with the
// kind's suffix) and, for each refusal, why.
#include "hub/PLMTypedName.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "foundation/PLMLanguageManager.h"

namespace plm::test {
namespace {

using Refusal = PLMTypedName::Refusal;

TEST(PLMTypedName, EveryNameIsTakenOrRefusedWithItsReason) {
  const std::string longest(PLMTypedName::kMaxBytes - 5, 'a');  // with ".conf": the limit
  struct Case {
    std::string typed;
    std::string suffix;
    std::optional<std::string> name;
    std::optional<Refusal> refusal;
  } cases[] = {
      {"home", ".conf", "home.conf", std::nullopt},
      {"  home.conf\t", ".conf", "home.conf", std::nullopt},
      {"home.CONF", ".conf", "home.CONF.conf", std::nullopt},
      {"rules\n", ".snippet", "rules.snippet", std::nullopt},
      {"\xc2\xa0login\r\n", "", "login", std::nullopt},  // a no-break space and a pasted line end
      {"ümlaut ✓ 名前", "", "ümlaut ✓ 名前", std::nullopt},
      {longest, ".conf", longest + ".conf", std::nullopt},
      {"", ".conf", std::nullopt, Refusal::Empty},
      {" \t\n ", ".conf", std::nullopt, Refusal::Empty},
      {".hidden", ".conf", std::nullopt, Refusal::LeadingDot},
      {"  .x", "", std::nullopt, Refusal::LeadingDot},
      {"..", "", std::nullopt, Refusal::LeadingDot},
      {"a/b", "", std::nullopt, Refusal::Separator},
      {"../up", "", std::nullopt, Refusal::LeadingDot},
      {"a\\b", "", std::nullopt, Refusal::Separator},
      {"a\tb", ".conf", std::nullopt, Refusal::ControlCharacter},
      {"a\nb", ".conf", std::nullopt, Refusal::ControlCharacter},
      {std::string("a\0b", 3), ".conf", std::nullopt, Refusal::ControlCharacter},
      {"a\x7f", "", std::nullopt, Refusal::ControlCharacter},
      {"a\xc2\x85z", "", std::nullopt, Refusal::ControlCharacter},  // a C1 next line
      {"a\xe2\x80\xa8z", "", std::nullopt, Refusal::ControlCharacter},
      {"a\xff", "", std::nullopt, Refusal::NotText},
      {longest + "a", ".conf", std::nullopt, Refusal::TooLong},
      {std::string(PLMTypedName::kMaxBytes + 1, 'a'), "", std::nullopt, Refusal::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    const PLMTypedName checked = PLMTypedName::check(c.typed, c.suffix);
    EXPECT_EQ(checked.refusal, c.refusal);
    EXPECT_EQ(bool(checked), !c.refusal);
    EXPECT_EQ(checked.name(), c.name.value_or(""));
  }
}

TEST(PLMTypedName, EachRefusalHasItsOwnMessage) {
  const Refusal all[] = {Refusal::Empty,   Refusal::LeadingDot, Refusal::Separator, Refusal::ControlCharacter,
                         Refusal::NotText, Refusal::TooLong};
  std::set<std::string> keys;
  for (Refusal r : all) {
    keys.insert(PLMTypedName::messageKey(r));
    // The string table holds its text.
    EXPECT_NE(PLMLanguageManager::text(PLMTypedName::messageKey(r)), PLMTypedName::messageKey(r));
  }
  EXPECT_EQ(keys,
            (std::set<std::string>{"ERROR_NAME_EMPTY", "ERROR_NAME_LEADING_DOT", "ERROR_NAME_SEPARATOR",
                                   "ERROR_NAME_CONTROL_CHARACTER", "ERROR_NAME_NOT_TEXT", "ERROR_NAME_TOO_LONG"}));
  EXPECT_STREQ(PLMTypedName::check("a\tb").messageKey(), "ERROR_NAME_CONTROL_CHARACTER");
}

}  // namespace
}  // namespace plm::test
