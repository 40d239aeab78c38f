// Files and folders handed to the application, driven headless: each kind opens its
// screen or its alert, and nothing is stored that the user did not ask for.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMHistories.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
// The document viewer highlights with JavaScriptCore.
#include "script/PLMJSLeakSuppressions.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/screens/menu/PLMDocumentViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/shell/PLMOpenedFileHandler.h"

namespace plm::test {
namespace {

using Kind = PLMOpenedFileHandler::Kind;

std::string keyText(const char* key) {
  return PLMLanguageManager::text(key);
}

const char* kConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

class OpenedFilesTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    useConfiguration(kConfiguration);
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
  }
  void TearDown() override {
    PLMMMDB::closeDatabases();
    UIHubTest::TearDown();
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = home_->path() + "/" + name;
    EXPECT_TRUE(PLMFiles::writeFileAtomically(path, PLMData(bytes.begin(), bytes.end())));
    return path;
  }
  void open(const std::string& path, bool writable = true) {
    PLMOpenedFileHandler(hub_).openFile(path, ui_->window(), writable);
    ui_->advance(1);
  }
  template <class T>
  std::shared_ptr<T> presented() {
    return std::dynamic_pointer_cast<T>(root_->presentedViewController());
  }
  PLMData database(const std::string& type, int64_t epoch) {
    const std::string path = home_->path() + "/made.mmdb";
    std::string out;
    EXPECT_EQ(
        runCommand("BUILD_EPOCH=" + std::to_string(epoch) + " perl '" +
                       checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + path + "' " + type +
                       " '1.2.3.0/24=" + (type.find("ASN") != std::string::npos ? "64500:Example" : "AU") + "' 2>&1",
                   &out),
        0)
        << out;
    return PLMFiles::readFile(path).value_or(PLMData());
  }
  std::shared_ptr<PLMUIViewController> root_;
};

// Names decide the kind: endings as written, then extensions in any case.
TEST(OpenedFileNamesTest, NamesDecideTheKindAndLanguage) {
  struct NameCase {
    const char* name;
    Kind kind;
    std::optional<std::string> language;
  };
  const NameCase cases[] = {
      {"/x/list.applink", Kind::Link, std::nullopt},
      {"/x/default.conf", Kind::Configuration, std::nullopt},
      {"/x/GeoLite2-Country.mmdb", Kind::GeoIP, std::nullopt},
      {"/x/task.js", Kind::Text, std::nullopt},
      {"/x/TASK.JS", Kind::TextOrImage, "plaintext"},
      {"/x/a.py", Kind::Text, "python"},
      {"/x/page.htm", Kind::Text, "xml"},
      {"/x/data.json", Kind::Text, "json"},
      {"/x/main.m", Kind::Text, "objectivec"},
      {"/x/c.yml", Kind::Text, "yaml"},
      {"/x/NOTES.TXT", Kind::Text, "plaintext"},
      {"/x/a.snippet", Kind::Text, "plaintext"},
      {"/x/README.Md", Kind::Text, "markdown"},
      {"/x/a.CPP", Kind::Text, "cpp"},
      {"/x/run.sh", Kind::Text, "bash"},
      {"/x/photo.png", Kind::TextOrImage, "plaintext"},
      {"/x/no-extension", Kind::TextOrImage, "plaintext"},
  };
  for (const NameCase& c : cases) {
    const auto got = PLMOpenedFileHandler::recognise(c.name);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.language, c.language) << c.name;
  }
}

// A configuration is checked: an error shows the check's message and nothing is
// stored; a sound one opens in the configuration editor to be imported, titled by the
// file's name; with a linked
// profile only the tip shows.
TEST_F(OpenedFilesTest, AConfigurationIsCheckedBeforeItOpens) {
  const std::string before =
      PLMFiles::readText(*PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration()).value_or("");
  open(file("broken.conf", "[general]\nthis is no line\n"));
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("PELLUMO_0478"));
  EXPECT_FALSE(ui_->alert()->message().empty());
  ASSERT_TRUE(ui_->answerAlert(keyText("ACTION_OK")));
  ui_->settle();
  open(file("sound.conf", kConfiguration));
  auto shown = presented<PLMConfigurationEditViewController>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->importedConfiguration(), kConfiguration);
  // Titled by the file it came from, which the page shows on the editor's bar.
  EXPECT_EQ(shown->fileTitle(), "sound.conf");
  EXPECT_NE(ui_->findText("sound.conf"), nullptr);
  root_->dismissViewControllerAnimated(false);
  ui_->settle();
  hub_->histories()->updateProfileLinkedURLString("https://profiles.invalid/p.conf");
  open(file("other.conf", kConfiguration));
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("TITLE_TIPS"));
  EXPECT_EQ(ui_->alert()->message(), keyText("PELLUMO_0437"));
  EXPECT_EQ(PLMFiles::readText(*PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration()).value_or(""),
            before);
}

// Texts open in the editor while small and writable, else in the viewer with their
// language; bytes that are no text open as an image when they are one.
TEST_F(OpenedFilesTest, TextsAndImagesOpenInTheirViewer) {
  struct TextCase {
    const char* name;
    size_t length;
    bool writable;
    bool editor;
    std::optional<std::string> language;
  };
  const TextCase cases[] = {
      {"small.py", 29999, true, true, "python"},
      {"large.py", 30000, true, false, "python"},
      {"locked.txt", 10, false, false, "plaintext"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, std::string(c.length, 'a'));
    open(path, c.writable);
    ASSERT_TRUE(root_->presentedViewController());
    auto editor = presented<PLMScriptEditViewController>();
    EXPECT_EQ(editor != nullptr, c.editor);
    if (!c.editor) {
      auto viewer = presented<PLMDocumentViewController>();
      ASSERT_TRUE(viewer);
      EXPECT_EQ(viewer->document().size(), c.length);
      EXPECT_EQ(viewer->language(), c.language);
    } else {
      ASSERT_TRUE(editor);
      EXPECT_EQ(editor->filePath(), path);
      EXPECT_EQ(editor->language, c.language);
    }
    root_->dismissViewControllerAnimated(false);
    ui_->settle();
  }
  // An image: a 1x1 PNG.
  const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                               0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                               0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                               0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  open(file("photo.png", std::string(std::begin(png), std::end(png))));
  auto image = presented<PLMImageViewController>();
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->image());
  root_->dismissViewControllerAnimated(false);
  ui_->settle();
  // Neither text nor image: nothing opens.
  open(file("junk.bin", std::string("\xff\xfe\x00\x01", 4)));
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_EQ(ui_->alert(), nullptr);
}

// A GeoIP database is installed only when it is newer than the one installed, and
// leaves no temporary file behind.
TEST_F(OpenedFilesTest, AGeoIPDatabaseIsInstalledWhenNewer) {
  PLM_REQUIRE_PROGRAM("perl");
  const std::string temporary = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  struct DatabaseCase {
    const char* name;
    std::string type;
    int64_t epoch;
    std::string title;
    std::string messageStart;
  };
  const DatabaseCase cases[] = {
      {"a first country database", "GeoLite2-Country", 1700000000, keyText("TITLE_SUCCESS"), keyText("PELLUMO_0069")},
      {"the same again", "GeoLite2-Country", 1700000000, "", keyText("PELLUMO_0068")},
      {"a newer one", "GeoLite2-Country", 1700000100, keyText("TITLE_SUCCESS"), keyText("PELLUMO_0069")},
      {"an ASN database", "GeoLite2-ASN", 1700000000, keyText("TITLE_SUCCESS"), keyText("PELLUMO_0069")},
      {"another kind", "Something-Else", 1700000000, keyText("TITLE_ERROR"), keyText("PELLUMO_0772")},
  };
  for (const DatabaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PLMData bytes = database(c.type, c.epoch);
    open(file("new.mmdb", std::string(bytes.begin(), bytes.end())));
    ASSERT_NE(ui_->alert(), nullptr);
    if (!c.title.empty()) EXPECT_EQ(ui_->alert()->title(), c.title);
    EXPECT_EQ(ui_->alert()->message().rfind(c.messageStart, 0), 0u) << ui_->alert()->message();
    EXPECT_FALSE(PLMFiles::exists(temporary));
    ASSERT_TRUE(ui_->answerAlert(keyText("ACTION_DONE")));
    ui_->settle();
  }
  EXPECT_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 1700000100);
  open(file("nothing.mmdb", "not a database"));
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), keyText("PELLUMO_0070"));
  EXPECT_FALSE(PLMFiles::exists(temporary));
}

// A database that cannot be written into place is reported as failed, not installed.
TEST_F(OpenedFilesTest, AGeoIPDatabaseThatCannotBeInstalledIsReportedAsFailed) {
  PLM_REQUIRE_PROGRAM("perl");
  const PLMData bytes = database("GeoLite2-Country", 1700000000);
  // A file where the databases' folder belongs: writing into it fails even as root.
  const std::string folder = PLMFileManager::MMDBDirectoryURL();
  ASSERT_TRUE(PLMFiles::removeItem(folder));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder, std::string_view("in the way")));
  open(file("new.mmdb", std::string(bytes.begin(), bytes.end())));
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("TITLE_ERROR"));
  EXPECT_EQ(ui_->alert()->message(), keyText("MESSAGE_GEOIP_INSTALL_FAILED"));
  EXPECT_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 0) << "nothing was installed";
}

// A folder is imported only when it holds an exported HTTP session.
TEST_F(OpenedFilesTest, AFolderIsImportedOnlyWhenItHoldsASession) {
  const std::string empty = home_->path() + "/empty";
  ASSERT_TRUE(PLMFiles::createDirectories(empty));
  open(empty);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), keyText("PELLUMO_0482"));
  ASSERT_TRUE(ui_->answerAlert(keyText("ACTION_OK")));
  ui_->settle();
  const std::string session = home_->path() + "/session";
  ASSERT_TRUE(PLMFiles::createDirectories(session + "/1"));
  file("session/1/basic", "b");
  file("session/1/request_headers", "GET / HTTP/1.1\r\n\r\n");
  open(session);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("PELLUMO_0734"));
  std::vector<std::string> offered;
  for (const auto& action : ui_->alert()->actions()) offered.push_back(action->title());
  EXPECT_EQ(offered,
            (std::vector<std::string>{keyText("PELLUMO_0121"), keyText("PELLUMO_0733"), keyText("ACTION_CANCEL")}));
  ASSERT_TRUE(ui_->answerAlert(keyText("PELLUMO_0121")));
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("TITLE_SUCCESS"));
  bool imported = false;
  for (const auto& name :
       PLMFiles::listDirectory(PLMFileManager::HTTPRecordDirectoryURL()).value_or(std::vector<std::string>{}))
    imported |= PLMFiles::exists(PLMFileManager::HTTPRecordDirectoryURL() + "/" + name + "/1/basic");
  EXPECT_TRUE(imported);
  ASSERT_TRUE(ui_->answerAlert(keyText("ACTION_OK")));
  ui_->settle();

  // The same folder as a favourite: its exchange becomes a favourite named by its folder.
  open(session);
  ASSERT_TRUE(ui_->answerAlert(keyText("PELLUMO_0733")));
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), keyText("TITLE_SUCCESS"));
  const auto favorites = hub_->favorites()->load();
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites.front().tag, "1");
}

}  // namespace
}  // namespace plm::test
