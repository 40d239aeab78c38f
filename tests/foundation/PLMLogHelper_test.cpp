#include "foundation/PLMLogHelper.h"

#include <gtest/gtest.h>

#include <regex>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

using plm::test::binaryPath;
using plm::test::runCommand;

class PLMLogHelperTest : public plm::test::HomeTest {};

TEST(PLMLogHelperFormat, LineHasTimeTwoBlanksTagAndMessage) {
  std::string line = PLMLogHelper::formatLine(plm::log::kDebug, "[PLMTCPStack] hello", 0.25);
  std::regex shape(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:250  <debug>      \[PLMTCPStack\] hello\n$)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(PLMLogHelper::formatLine(plm::log::kVerbose, "x\n", 0).find("<verbose>    x\n"), 25u);
  EXPECT_EQ(PLMLogHelper::formatLine(64, "x", 0).substr(25, 12), "<verbose>   ");
}

TEST(PLMLogHelperLevels, FlagsPassOnlyWhenTheLevelHoldsThem) {
  struct Case {
    int level, flag;
    bool written;
  } cases[] = {{3, plm::log::kError, true},   {3, plm::log::kWarning, false}, {15, plm::log::kDebug, false},
               {31, plm::log::kDebug, true},  {63, plm::log::kVerbose, true}, {-1, plm::log::kVerbose, true},
               {0, plm::log::kError, false},  {3, plm::log::kConsole, true}};
  int saved = plm::log::level();
  for (auto& c : cases) {
    plm::log::setLevel(c.level);
    EXPECT_EQ(plm::log::enabled(c.flag), c.written) << c.level << "/" << c.flag;
  }
  plm::log::setLevel(saved);
  EXPECT_EQ(PLMLogHelper::levelName(15), "");
  EXPECT_EQ(PLMLogHelper::levelName(-1), "all");
}

TEST_F(PLMLogHelperTest, EveryTunnelStartWritesANewFileAndEightAreKept) {
  // Level 31: the start's debug lines reach the file.
  PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 31);
  for (int i = 0; i < 9; i++) runCommand("'" + binaryPath("pellumo-tunnel") + "' 2>/dev/null");
  auto files = PLMFiles::listDirectory(PLMFileManager::logDirectoryURL());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 8u);
  auto text = *PLMFiles::readText(PLMLogHelper::defaultHelper().latestLogFile().value());
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3}  <debug>      \[PLMFileManager\] Start purging temporary files\.\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST_F(PLMLogHelperTest, AbsentTunnelLevelMeansErrorsOnly) {
  runCommand("'" + binaryPath("pellumo-tunnel") + "' 2>/dev/null");
  auto files = PLMFiles::listDirectory(PLMFileManager::logDirectoryURL());
  ASSERT_TRUE(files && files->size() == 1);
  auto text = *PLMFiles::readText(PLMFileManager::logDirectoryURL() + "/" + (*files)[0]);
  EXPECT_EQ(text.find("<debug>"), std::string::npos);
  EXPECT_NE(text.find("<error>"), std::string::npos);
}

TEST_F(PLMLogHelperTest, EmptyLogDirectoryHasNoLatestFile) {
  auto files = PLMLogHelper::defaultHelper().URLsOfAllLogFiles();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  EXPECT_FALSE(PLMLogHelper::defaultHelper().latestLogFile());
}
