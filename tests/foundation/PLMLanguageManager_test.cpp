#include "foundation/PLMLanguageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

class PLMLanguageManagerTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    std::string res = home_->path() + "/resources";
    PLMFiles::createDirectories(res + "/en.lproj");
    PLMFiles::createDirectories(res + "/zh-Hans.lproj");
    PLMFiles::writeFileAtomically(res + "/en.lproj/Localization.json", std::string_view(R"({"TITLE_OK": "OK"})"));
    PLMFiles::writeFileAtomically(res + "/en.lproj/Localizable.json", std::string_view(R"({"TITLE_OK": "Okay"})"));
    PLMFiles::writeFileAtomically(res + "/zh-Hans.lproj/Localization.json", std::string_view(R"({"TITLE_OK": "好"})"));
    environment_.emplace();
    environment_->set("PELLUMO_RESOURCE_DIR", res.c_str());
    PLMLanguageManager::reset();
  }
  void TearDown() override {
    environment_.reset();
    PLMLanguageManager::reset();
    HomeTest::TearDown();
  }
  std::optional<plm::test::ScopedEnvironment> environment_;
};

TEST_F(PLMLanguageManagerTest, TablesFollowTheStoredLanguage) {
  struct Case {
    int64_t language;
    std::optional<std::string> text;
  } cases[] = {{0, "OK"}, {1, "OK"}, {2, "好"}, {3, std::nullopt}, {7, "Okay"}};
  for (auto& c : cases) {
    PLMUserDefaults::group()->setInteger(kPLMAppLanguage, c.language);
    EXPECT_EQ(PLMLanguageManager::stringForKey("TITLE_OK"), c.text) << c.language;
  }
  PLMUserDefaults::group()->setInteger(kPLMAppLanguage, 1);
  EXPECT_EQ(PLMLanguageManager::stringForKey("PELLUMO_9999"), "PELLUMO_9999");
}

// A key the chosen table lacks reads in English; only a key no table has reads as itself.
TEST_F(PLMLanguageManagerTest, AKeyTheChosenTableLacksReadsInEnglish) {
  PLMFiles::writeFileAtomically(home_->path() + "/resources/en.lproj/Localization.json",
                                std::string_view(R"({"TITLE_OK": "OK", "TITLE_ERROR": "Error"})"));
  PLMLanguageManager::reset();
  struct Case {
    int64_t language;
    const char* key;
    const char* text;
  } cases[] = {{2, "TITLE_OK", "好"},   {2, "TITLE_ERROR", "Error"},         {7, "TITLE_ERROR", "Error"},
               {7, "TITLE_OK", "Okay"}, {2, "PELLUMO_9999", "PELLUMO_9999"}, {0, "PELLUMO_9999", "PELLUMO_9999"}};
  for (const auto& c : cases) {
    PLMUserDefaults::group()->setInteger(kPLMAppLanguage, c.language);
    EXPECT_EQ(PLMLanguageManager::stringForKey(c.key), c.text) << c.language << " " << c.key;
  }
}

// A count takes the text of one where the table has it ("1 server", not "1 servers"),
// standing where the text places it or before it.
TEST_F(PLMLanguageManagerTest, ACountTakesTheTextOfOneWhereTheTableHasIt) {
  PLMFiles::writeFileAtomically(home_->path() + "/resources/en.lproj/Localization.json",
                                std::string_view(R"({"SERVERS": "servers", "SERVERS_ONE": "server",
                                                     "SCRIPTS": "%@ scripts", "SCRIPTS_ONE": "%@ script",
                                                     "UPDATING": "%@ updating"})"));
  PLMLanguageManager::reset();
  struct Case {
    uint64_t count;
    const char* key;
    const char* text;
  } cases[] = {{0, "SERVERS", "0 servers"}, {1, "SERVERS", "1 server"},    {2, "SERVERS", "2 servers"},
               {1, "SCRIPTS", "1 script"},  {12, "SCRIPTS", "12 scripts"}, {1, "UPDATING", "1 updating"},
               {1, "MISSING", "1 MISSING"}};
  for (const auto& c : cases) EXPECT_EQ(PLMLanguageManager::counted(c.count, c.key), c.text) << c.count << c.key;
}

TEST(PLMLanguageManagerLocalization, SystemLocalizationChoosesTheLanguage) {
  EXPECT_EQ(PLMLanguageManager::languageForLocalization("zh-Hant-TW"), 3);
  EXPECT_EQ(PLMLanguageManager::languageForLocalization("zh-HK"), 2);
  EXPECT_EQ(PLMLanguageManager::languageForLocalization("zh-Hans-CN"), 2);
  EXPECT_EQ(PLMLanguageManager::languageForLocalization("fr"), 1);
  setenv("LANGUAGE", "zh_TW.UTF-8", 1);
  EXPECT_EQ(PLMLanguageManager::systemPreferredLocalization(), "zh-Hant-TW");
  setenv("LANGUAGE", "fr_FR.UTF-8:en", 1);
  EXPECT_EQ(PLMLanguageManager::systemPreferredLocalization(), "fr-FR");
  unsetenv("LANGUAGE");
}

// A key written twice in a shipped table keeps only its last text when read: each key
// is there once.
TEST(PLMLanguageManagerTables, EveryShippedTableHoldsEachKeyOnce) {
  const std::string resources = plm::test::checkoutPath("resources");
  int tables = 0;
  for (const auto& folder : std::filesystem::directory_iterator(resources)) {
    if (folder.path().extension() != ".lproj") continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      if (file.path().extension() != ".json") continue;
      tables++;
      SCOPED_TRACE(file.path().string());
      const auto text = PLMFiles::readText(file.path().string());
      ASSERT_TRUE(text);
      std::set<std::string> keys;
      std::vector<std::string> twice;
      const auto table = nlohmann::json::parse(
          *text,
          [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
                !keys.insert(parsed.get<std::string>()).second)
              twice.push_back(parsed.get<std::string>());
            return true;
          },
          false);
      EXPECT_FALSE(table.is_discarded());
      EXPECT_EQ(twice, std::vector<std::string>{});
    }
  }
  EXPECT_GE(tables, 3);
}

// A key the code names but the English table lacks is shown to the user as the bare key
// ("PELLUMO_0593" as a resource's update time, a menu item, a notification's title).
TEST(PLMLanguageManagerTables, EveryKeyTheSourcesNameHasAnEnglishText) {
  const auto text = PLMFiles::readText(plm::test::checkoutPath("resources") + "/en.lproj/Localization.json");
  ASSERT_TRUE(text);
  const auto table = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(table.is_object());
  // A quoted key: a numbered one, or one of the named kinds.
  auto isKey = [](const std::string& s) {
    if (s.size() == 12 && s.starts_with("PELLUMO_"))
      return std::all_of(s.begin() + 8, s.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (const char* kind : {"TITLE_", "MESSAGE_", "ACTION_", "ERROR_", "ACCESSIBILITY_"})
      if (s.starts_with(kind) && s.size() > strlen(kind)) return true;
    return false;
  };
  std::map<std::string, std::string> missing;  // key, a file that names it
  size_t named = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(plm::test::checkoutPath("src"))) {
    const std::string extension = file.path().extension().string();
    if (extension != ".cpp" && extension != ".h" && extension != ".js") continue;
    const std::string code = PLMFiles::readText(file.path().string()).value_or("");
    for (size_t open = code.find('"'); open != std::string::npos; open = code.find('"', open + 1)) {
      size_t end = open + 1;
      while (end < code.size() &&
             ((code[end] >= 'A' && code[end] <= 'Z') || (code[end] >= '0' && code[end] <= '9') || code[end] == '_'))
        end++;
      if (end >= code.size() || code[end] != '"') continue;
      const std::string word = code.substr(open + 1, end - open - 1);
      open = end;
      if (!isKey(word)) continue;
      named++;
      if (!table.contains(word)) missing.emplace(word, file.path().filename().string());
    }
  }
  EXPECT_GT(named, 500u);
  EXPECT_EQ(missing, (std::map<std::string, std::string>{}));
}
