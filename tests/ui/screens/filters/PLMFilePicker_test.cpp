// The file picker and profile sharing, driven headless: sizes and dates of a row, the
// copy of the configuration under a typed name (refused when blank, taken, or leaving
// the folder), a profile picked only once confirmed, the rows of profile sharing, a
// share switched through the sync folder's records, and the sync's message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FilterScreenTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManagerCloudKit.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMProfileFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMText.h"
#include "ui/screens/filters/PLMFilePickerViewController.h"
#include "ui/screens/filters/PLMShareProfileViewController.h"
#include "ui/screens/menu/PLMSampleConfigurationViewController.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"

namespace plm::test {
namespace {

std::string pickerText(const char* key) {
  return PLMText(key).resolved();
}

class FilePickerTest : public FilterScreenTest {
 protected:
  static std::string profilesFolder() { return PLMFileManager::sharedConfigurationProfilesDirectoryURL(); }
  static void write(const std::string& folder, const std::string& name, const std::string& bytes) {
    PLMFiles::createDirectories(folder, 0700);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, name), bytes));
  }
  std::string useSyncFolder() {
    const std::string sync = PLMFiles::joinPath(PLMProcessInfo::homeDirectory(), "sync-folder");
    PLMFiles::createDirectories(sync, 0700);
    PLMUserDefaults::group()->setObject(kPLMSyncFolderPath, PLMValue(sync));
    return sync + "/Documents/Profiles";
  }
};

TEST_F(FilePickerTest, SizesAreShownInBinaryUnits) {
  struct Case {
    int64_t bytes;
    const char* shown;
  } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {10240, "10.0 KB"}, {102400, "100 KB"}};
  for (const auto& c : cases) EXPECT_EQ(PLMProfileFiles::sizeText(c.bytes), c.shown) << c.bytes;
  write(profilesFolder(), "a.conf", std::string(1024, 'x'));
  const std::string detail = hub_->profileFiles()->detailText(PLMFiles::joinPath(profilesFolder(), "a.conf"));
  EXPECT_TRUE(detail.ends_with(" - 1.00 KB")) << detail;
  EXPECT_EQ(detail.size(), std::string("2026/12/16 00:48:00 - 1.00 KB").size()) << detail;
}

TEST_F(FilePickerTest, TheCopyTakesASafeNewNameOnly) {
  // The root certificate's passphrase and key stay in the configuration in use: the
  // copy may travel (the sync folder).
  useConfiguration(configurationWithFilters("final, direct\n") + "passphrase = ABCD\np12 = SECRET\n");
  ASSERT_NE(savedConfiguration().find("p12 = SECRET"), std::string::npos);
  const std::string config = configurationWithFilters("final, direct\n");
  write(profilesFolder(), "home.conf", "[general]\n");
  std::vector<std::string> picked;
  auto picker = made<PLMFilePickerViewController>(
      PLMTo::FilePicker{.paths = {PLMFiles::joinPath(profilesFolder(), "home.conf")},
                        .picker = [&](const std::string& name) { picked.push_back(name); },
                        .profiles = true});
  std::vector<std::string> copies;
  auto connection = hub_->profileFiles()->changed.connect([&](PLMProfileFileChange change, const std::string& path) {
    if (change == PLMProfileFileChange::Copied) copies.push_back(PLMFiles::lastPathComponent(path));
  });
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  ui_->present(picker);
  struct Case {
    std::string typed;
    const char* written;  // nullptr: nothing
    const char* message;  // what a refusal says; nullptr: nothing
  } cases[] = {
      {"work", "work.conf", nullptr},
      {"work.CONF", "work.CONF.conf", nullptr},
      {"  ", nullptr, nullptr},
      {"home", nullptr, "ERROR_NAME_TAKEN"},
      {"home.conf", nullptr, "ERROR_NAME_TAKEN"},
      {"a/b", nullptr, "ERROR_NAME_SEPARATOR"},
      {"../x", nullptr, "ERROR_NAME_LEADING_DOT"},
      {".hidden", nullptr, "ERROR_NAME_LEADING_DOT"},
      {"a\tb", nullptr, "ERROR_NAME_CONTROL_CHARACTER"},
      {"a\nb", nullptr, "ERROR_NAME_CONTROL_CHARACTER"},
      {std::string(250, 'n'), nullptr, "ERROR_NAME_TOO_LONG"},
      {"work", nullptr, "ERROR_NAME_TAKEN"},  // now taken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    const size_t before = picker->fileURLArray().size();
    const bool wrote = picker->copyConfiguration(c.typed);
    EXPECT_EQ(wrote, c.written != nullptr);
    if (c.message)
      EXPECT_EQ(answer(pickerText("ACTION_DONE")), std::make_pair(pickerText("TITLE_ERROR"), pickerText(c.message)));
    else
      EXPECT_FALSE(ui_->alert());
    if (!c.written) {
      EXPECT_EQ(picker->fileURLArray().size(), before);
      continue;
    }
    EXPECT_EQ(PLMFiles::lastPathComponent(picker->fileURLArray().front()), c.written);
    EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(profilesFolder(), c.written)), config);
    // It holds the servers' passwords: the owner's only.
    struct stat st {};
    ASSERT_EQ(stat(PLMFiles::joinPath(profilesFolder(), c.written).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(profilesFolder()), "x.conf")));
  // Nothing else was written, hidden or not.
  auto files = PLMFiles::listDirectory(profilesFolder()).value_or(std::vector<std::string>{});
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"home.conf", "work.CONF.conf", "work.conf"}));
  // Each copy written, and only those, is announced.
  ui_->advance(1);
  EXPECT_EQ(copies, (std::vector<std::string>{"work.conf", "work.CONF.conf"}));

  // A profile is handed back only once confirmed.
  picker->pick(PLMFiles::joinPath(profilesFolder(), "home.conf"));
  auto shown = answer(pickerText("ACTION_CANCEL"));
  EXPECT_EQ(shown.first, pickerText("PELLUMO_0432") + " \"home.conf\"");
  EXPECT_TRUE(picked.empty());
  picker->pick(PLMFiles::joinPath(profilesFolder(), "home.conf"));
  answer(pickerText("ACTION_OK"));
  EXPECT_EQ(picked, std::vector<std::string>{"home.conf"});
}

// A file's text is shown to read, not to edit: a script in the editor without Save, a
// profile or snippet in the sample viewer; a file that is not text offers no view.
TEST_F(FilePickerTest, ViewingAFileShowsItsTextReadOnly) {
  const std::string folder = PLMFiles::joinPath(PLMProcessInfo::homeDirectory(), "picked");
  write(folder, "run.js", "$done({})\n");
  write(folder, "home.CONF", "[general]\n");
  write(folder, "blob.js", std::string("\xff\xfe\x00", 3));
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  for (const char* name : {"run.js", "home.CONF", "blob.js"}) {
    SCOPED_TRACE(name);
    const std::string path = PLMFiles::joinPath(folder, name);
    auto picker = made<PLMFilePickerViewController>(PLMTo::FilePicker{.title = "Files", .paths = {path}});
    ui_->present(picker);
    ui_->advance(1);
    const auto actions = picker->swipeActions(path);
    auto view = std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a.title == "PELLUMO_0073"; });
    if (std::string(name) == "blob.js") {
      EXPECT_EQ(view, actions.end());
    } else {
      ASSERT_NE(view, actions.end());
      view->handler([](bool) {});
      ASSERT_TRUE(settleUntil([&] { return picker->presentedViewController() != nullptr; }));
      auto shown = picker->presentedViewController();
      if (auto* editor = dynamic_cast<PLMScriptEditViewController*>(shown.get())) {
        EXPECT_STREQ(name, "run.js");
        EXPECT_TRUE(editor->saveDisabled);
      } else {
        EXPECT_TRUE(dynamic_cast<PLMSampleConfigurationViewController*>(shown.get())) << shown->className();
        EXPECT_STREQ(name, "home.CONF");
      }
      shown->dismissViewControllerAnimated(false);
      ui_->advance(1);
    }
    picker->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

TEST_F(FilePickerTest, SharingListsProfilesThenRecordsAndSyncsChangedOnes) {
  // Without a sync folder the sheet only says so.
  {
    auto sheet = made<PLMShareProfileViewController>(PLMTo::ShareProfiles{});
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    ui_->present(sheet);
    auto shown = answer(pickerText("ACTION_OK"));
    EXPECT_EQ(shown, std::make_pair(pickerText("TITLE_TIPS"), pickerText("PELLUMO_0350")));
  }
  const std::string folder = useSyncFolder();
  for (const char* name : {"b.conf", "a", "c.snippet", "notes.txt", "A.CONF", "d.Conf"}) write(folder, name, name);
  EXPECT_EQ(hub_->profileFiles()->sharingRows(folder, {"gone.conf", "a"}),
            (std::vector<std::string>{"a", "b.conf", "c.snippet", "gone.conf"}));

  auto sheet = made<PLMShareProfileViewController>(PLMTo::ShareProfiles{});
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  ui_->present(sheet);
  ASSERT_TRUE(settleUntil([&] { return sheet->loaded(); }));
  EXPECT_EQ(sheet->fileNames(), (std::vector<std::string>{"a", "b.conf", "c.snippet"}));
  for (const char* name : {"a", "b.conf"}) {
    sheet->toggle(name);
    ASSERT_TRUE(settleUntil([&] { return !sheet->busy(); }));
  }
  EXPECT_EQ(sheet->selectedFileNames(), (std::vector<std::string>{"a", "b.conf"}));

  sheet->syncButtonClicked();
  ASSERT_TRUE(settleUntil([&] { return !sheet->busy(); }));
  auto nothing = answer(pickerText("ACTION_OK"));
  EXPECT_EQ(nothing, std::make_pair(pickerText("TITLE_SUCCESS"), pickerText("PELLUMO_0860")));

  // "a" goes missing and "b.conf" changes: the sync skips the one and uploads the other.
  PLMFiles::removeItem(PLMFiles::joinPath(folder, "a"));
  write(folder, "b.conf", "changed");
  sheet->syncButtonClicked();
  ASSERT_TRUE(settleUntil([&] { return !sheet->busy(); }));
  auto updated = answer(pickerText("ACTION_OK"));
  EXPECT_EQ(updated.second,
            pickerText("PELLUMO_0859") + "\nb.conf\n\n" + pickerText("MESSAGE_SHARED_PROFILE_MISSING") + "\na");

  // Withdrawing a record whose file is gone works; publishing it again cannot.
  auto again = made<PLMShareProfileViewController>(PLMTo::ShareProfiles{});
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  ui_->present(again);
  ASSERT_TRUE(settleUntil([&] { return again->loaded(); }));
  EXPECT_EQ(again->fileNames().back(), "a");
  again->toggle("a");
  ASSERT_TRUE(settleUntil([&] { return !again->busy(); }));
  EXPECT_EQ(again->selectedFileNames(), std::vector<std::string>{"b.conf"});
  again->toggle("a");
  EXPECT_FALSE(again->busy());
  EXPECT_EQ(again->selectedFileNames(), std::vector<std::string>{"b.conf"});
}

}  // namespace
}  // namespace plm::test
