#include "foundation/PLMLogHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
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

TEST(PLMLogHelperFormat, EveryFlagGetsItsTagAndTheLocalTime) {
  // 1700000000.25 is 2023-11-14 22:13:20.250 UTC; the stamp is in the zone of TZ.
  const char* savedZone = std::getenv("TZ");
  std::string saved = savedZone ? savedZone : "";
  struct Case {
    const char* zone;
    int flag;
    const char* message;
    const char* line;
  } cases[] = {
      {"UTC0", plm::log::kConsole, "[PLMTest] m", "2023/11/14 22:13:20:250  <console>    [PLMTest] m\n"},
      {"UTC0", plm::log::kError, "[PLMTest] m", "2023/11/14 22:13:20:250  <error>      [PLMTest] m\n"},
      {"UTC0", plm::log::kWarning, "[PLMTest] m", "2023/11/14 22:13:20:250  <warning>    [PLMTest] m\n"},
      {"UTC0", plm::log::kInfo, "[PLMTest] m", "2023/11/14 22:13:20:250  <info>       [PLMTest] m\n"},
      {"UTC0", plm::log::kDebug, "[PLMTest] m", "2023/11/14 22:13:20:250  <debug>      [PLMTest] m\n"},
      {"UTC0", plm::log::kVerbose, "[PLMTest] m", "2023/11/14 22:13:20:250  <verbose>    [PLMTest] m\n"},
      {"UTC0", 128, "[PLMTest] m", "2023/11/14 22:13:20:250  <verbose>    [PLMTest] m\n"},
      {"UTC0", plm::log::kInfo, "ends\n", "2023/11/14 22:13:20:250  <info>       ends\n"},
      {"JST-9", plm::log::kInfo, "m", "2023/11/15 07:13:20:250  <info>       m\n"},
  };
  for (auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(PLMLogHelper::formatLine(c.flag, c.message, 1700000000.25), c.line) << c.zone << " " << c.flag;
  }
  if (savedZone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PLMLogHelperLevels, FlagsPassOnlyWhenTheLevelHoldsThem) {
  struct Case {
    int level, flag;
    bool written;
  } cases[] = {{3, plm::log::kError, true},  {3, plm::log::kWarning, false}, {15, plm::log::kDebug, false},
               {31, plm::log::kDebug, true}, {63, plm::log::kVerbose, true}, {-1, plm::log::kVerbose, true},
               {0, plm::log::kError, false}, {3, plm::log::kConsole, true}};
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
  auto startTunnel = [] { runCommand("'" + binaryPath("pellumo-tunnel") + "' 2>/dev/null"); };
  for (int i = 0; i < 8; i++) startTunnel();
  auto eight = PLMLogHelper::defaultHelper().URLsOfAllLogFiles();
  ASSERT_TRUE(eight);
  ASSERT_EQ(eight->size(), 8u) << "every start writes its own file";

  startTunnel();  // the ninth
  auto files = PLMLogHelper::defaultHelper().URLsOfAllLogFiles();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 8u);
  EXPECT_FALSE(PLMFiles::exists(eight->front())) << "the oldest file goes";
  EXPECT_EQ(std::vector<std::string>(files->begin(), files->end() - 1),
            std::vector<std::string>(eight->begin() + 1, eight->end()));
  std::string newest = PLMLogHelper::defaultHelper().latestLogFile().value();
  EXPECT_EQ(newest, files->back());
  EXPECT_EQ(std::count(eight->begin(), eight->end(), newest), 0) << "the ninth start wrote a new file";

  // The engine's start logs before anything can stop it (without a configuration it
  // stops right after its first lines).
  auto text = *PLMFiles::readText(newest);
  EXPECT_FALSE(text.empty());
  // Every line of the file has the shape, with one of the six tags.
  std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3}  )"
                   R"((<console>   |<error>     |<warning>   |<info>      |<debug>     |<verbose>   ) \[PLM\w+\] .*)");
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line ends with a newline";
    std::string one = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(one, shape)) << one;
    start = end + 1;
    lines++;
  }
  EXPECT_GE(lines, 1u);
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
