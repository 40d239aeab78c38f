#include "foundation/PLMLanguageManager.h"

#include <gtest/gtest.h>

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
