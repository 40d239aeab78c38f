// Edits of the configuration file and of the linked profile made beside the
// application: a valid one is taken as the editor's save takes it, a broken one changes
// nothing and says why, a file still being written is not read, and the application's
// own saves are not taken twice.
#include "hub/PLMConfigurationFileWatch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "HubTestSupport.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationRuleSections.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

// A configuration whose filters end with `last`.
std::string watchedText(const std::string& last) {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nhost, a.test, reject\n" +
         last + "\n[rewrite_local]\n[mitm]\n";
}

std::string watchedFile() {
  return *PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration();
}

// The held filters' descriptions, in order.
std::vector<std::string> watchedFilters() {
  std::vector<std::string> out;
  if (auto filters = PLMConfigurationManager::sharedManager().rules().filters())
    for (const auto& filter : *filters) out.push_back(filter->description());
  return out;
}

void idleFor(std::chrono::milliseconds span) {
  PLMMainLoop::runUntil([] { return false; }, span);
}

class ConfigurationFileWatchTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    useConfiguration(watchedText("final, direct"));
    initial_ = watchedFilters();
  }
  void TearDown() override {
    watch_.reset();
    // What the watch announced reaches this fixture before it goes.
    PLMMainLoop::runReady();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    HomeTest::TearDown();
  }
  void startWatch() {
    PLMError error;
    // The watch tells what it took as the stores do; the test stands for the hub.
    PLMConfigurationAccess access(PLMConfigurationManager::sharedManager(), [this](PLMConfigurationEdit edit) {
      if (edit == PLMConfigurationEdit::Saved) announced_++;
    });
    watch_ = PLMConfigurationFileWatch::create(
        access, [this](const PLMError& e) { refusals_.push_back(e); }, std::chrono::milliseconds(50), &error);
    ASSERT_TRUE(watch_) << error.message;
  }
  int announced_ = 0;
  std::shared_ptr<PLMConfigurationFileWatch> watch_;
  std::vector<PLMError> refusals_;
  std::vector<std::string> initial_;
};

TEST_F(ConfigurationFileWatchTest, AValidEditIsSavedReloadedAndAnnouncedOnce) {
  startWatch();
  // As an editor that writes a new file and renames it over the old one.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(watchedFile(), watchedText("host, b.test, direct\nfinal, reject")));
  ASSERT_TRUE(eventually([&] { return announced_ == 1; }));
  auto filters = watchedFilters();
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_NE(filters[1].find("b.test"), std::string::npos);
  EXPECT_TRUE(refusals_.empty());
  // The application's own save of the next text (the page's editor): announced by the
  // saver, whereupon the hub has the watch remember it, and not taken a second time here.
  const std::string own = watchedText("host, c.test, direct\nfinal, reject");
  auto& manager = PLMConfigurationManager::sharedManager();
  PLMError error;
  ASSERT_TRUE(manager.validation().checkAndSaveAsDefaultConfiguration(own, &error)) << error.message;
  ASSERT_TRUE(manager.resaveThenReloadDefaultConfigurationWithError(&error)) << error.message;
  watch_->remember();
  idleFor(std::chrono::milliseconds(400));
  EXPECT_EQ(announced_, 1);
}

// A text this process wrote and reloaded without announcing it (a store's save, a
// test's setup) is no outside edit: taking it again would reload and announce it late,
// and the screens would act on a change that never came from beside the application.
TEST_F(ConfigurationFileWatchTest, ATextThisProcessReloadedIsNotTakenAgain) {
  startWatch();
  for (const char* last : {"host, b.test, direct\nfinal, reject", "final, reject"}) {
    SCOPED_TRACE(last);
    useConfiguration(watchedText(last));
    idleFor(std::chrono::milliseconds(400));
    EXPECT_EQ(announced_, 0);
  }
  // A later edit from beside it is still taken.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(watchedFile(), watchedText("host, d.test, direct\nfinal, reject")));
  ASSERT_TRUE(eventually([&] { return announced_ == 1; }));
  EXPECT_TRUE(refusals_.empty());
}

TEST_F(ConfigurationFileWatchTest, ABrokenEditKeepsTheConfigurationInUseAndSaysWhichLineAndWhy) {
  struct Case {
    const char* name;
    std::string last;
    const char* line;    // the line the error names, as written
    const char* number;  // "line N"
  };
  const std::vector<Case> cases = {
      {"unknown policy", "final, nowhere", "final, nowhere", "line 10"},
      {"bad CIDR", "ip-cidr, 10.0.0.0/99, direct\nfinal, direct", "ip-cidr, 10.0.0.0/99, direct", "line 10"},
      {"line of no kind", "this is not a filter\nfinal, direct", "this is not a filter", "line 10"},
  };
  startWatch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refusals_.clear();
    ASSERT_TRUE(PLMFiles::writeFileAtomically(watchedFile(), watchedText(c.last)));
    ASSERT_TRUE(eventually([&] { return !refusals_.empty(); }));
    const std::string reason = refusals_.front().localizedDescription();
    EXPECT_NE(reason.find(c.line), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.number), std::string::npos) << reason;
    EXPECT_EQ(watchedFilters(), initial_);
    EXPECT_EQ(announced_, 0);
  }
  // Saved again unchanged (an editor's second save): nothing new to say.
  refusals_.clear();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(watchedFile(), watchedText(cases.back().last)));
  idleFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(refusals_.empty());
  // Mended, the file is taken.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(watchedFile(), watchedText("final, reject")));
  ASSERT_TRUE(eventually([&] { return announced_ == 1; }));
  EXPECT_TRUE(refusals_.empty());
  EXPECT_EQ(watchedFilters().size(), 2u);
}

TEST_F(ConfigurationFileWatchTest, AFileStillBeingWrittenIsNotRead) {
  startWatch();
  const std::string whole = watchedText("host, b.test, direct\nhost, c.test, direct\nfinal, reject");
  // Written in place, as a program that truncates and writes does; the first half is
  // itself a configuration that validates, the cut lies inside a line.
  const size_t cut = whole.find("c.test") + 2;
  {
    std::ofstream out(watchedFile(), std::ios::binary | std::ios::trunc);
    out << whole.substr(0, cut) << std::flush;
    idleFor(std::chrono::milliseconds(400));
    EXPECT_EQ(announced_, 0);
    EXPECT_TRUE(refusals_.empty());
    EXPECT_EQ(watchedFilters(), initial_);
    out << whole.substr(cut);
  }
  ASSERT_TRUE(eventually([&] { return announced_ == 1; }));
  EXPECT_TRUE(refusals_.empty());
  EXPECT_EQ(watchedFilters().size(), 4u);
}

TEST_F(ConfigurationFileWatchTest, AnEditedLinkedProfileBecomesTheConfiguration) {
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::createDirectories(profiles, 0700));
  const std::string profile = profiles + "/mine.conf";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profile, watchedText("final, direct")));
  PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, "mine.conf");
  startWatch();
  const std::string edited = watchedText("host, d.test, direct\nfinal, direct");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profile, edited));
  ASSERT_TRUE(eventually([&] { return announced_ == 1; }));
  EXPECT_EQ(PLMFiles::readText(watchedFile()).value_or(""), edited);
  EXPECT_EQ(watchedFilters().size(), 3u);
  // A broken profile is refused like a broken configuration file.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profile, watchedText("final, nowhere")));
  ASSERT_TRUE(eventually([&] { return !refusals_.empty(); }));
  EXPECT_EQ(PLMFiles::readText(watchedFile()).value_or(""), edited);
  EXPECT_EQ(watchedFilters().size(), 3u);
  EXPECT_EQ(announced_, 1);
}

}  // namespace
}  // namespace plm::test
