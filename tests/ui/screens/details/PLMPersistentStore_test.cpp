// The persistent data headless: previews, the guard of import and clear, the naming of
// an entry by its key, the pages, and the menu's items.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMPersistentDataArchive.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"
#include "ui/screens/details/PLMPersistentStoreViewCell.h"
#include "ui/screens/details/PLMPersistentStoreViewController.h"

namespace plm::test {
namespace persistent_store {

using S = PLMPersistentStoreViewController;

PLMData bytes(std::string_view text) {
  return PLMData(reinterpret_cast<const uint8_t*>(text.data()),
                 reinterpret_cast<const uint8_t*>(text.data()) + text.size());
}

TEST(PersistentStorePreview, LongestUTF8PrefixOf256Bytes) {
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    const char* what;
    std::string data;
    size_t length;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"long ASCII", std::string(300, 'a'), 256},
      {"a character across byte 256", std::string(255, 'a') + e, 255},
      {"a character ending at 256", std::string(254, 'a') + e + "b", 256},
      {"a bad byte",
       "ab\xFF"
       "cd",
       2},
      {"a bad first byte",
       "\xFF"
       "abc",
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(S::previewStringFromData(bytes(c.data)).size(), c.length) << c.what;
}

// Only a disconnected engine lets the store be replaced; a status not known yet does not.
TEST(PersistentStoreGuard, OnlyDisconnectedPasses) {
  for (auto [status, passes] :
       std::vector<std::pair<int64_t, bool>>{{1, true}, {0, false}, {2, false}, {3, false}, {4, false}, {5, false}})
    EXPECT_EQ(PLMPersistentDataMenuCoordinator::storeMayBeReplaced(PLMEngineStatus(status)), passes) << status;
}

class PersistentStoreTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    std::atomic<bool> made{false};
    auto token = PLMNotificationCenter::defaultCenter().addObserver(
        PLMPersistentDatabaseManagerNotificationMigrationDidSucceed, nullptr,
        [&](const std::string&, const PLMValue&) { made = true; });
    PLMPersistentDatabaseManager::updatePersistentFromFileToDatabase();
    ASSERT_TRUE(PLMMainLoop::runUntil([&] { return made.load(); }, std::chrono::seconds(10)));
    PLMNotificationCenter::defaultCenter().removeObserver(token);
    store_ = std::make_unique<PLMPersistentDatabaseManager>();
    ASSERT_TRUE(store_->databaseAvailable());
    archive_ = std::make_shared<PLMPersistentDataArchive>(store_.get());
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  void TearDown() override {
    screen_.reset();
    store_.reset();
    UIHubTest::TearDown();
  }
  // Entries under the MD5 of their key; `named` keeps the key as the name.
  void insert(const std::vector<std::string>& keys, bool named) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(PLMFileManager::persistentDatabaseURL().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO persistent_store (hash_md5, name, data_sha256, data) VALUES (?, ?, '', ?)",
                           -1, &s, nullptr),
        SQLITE_OK);
    for (const auto& key : keys) {
      const std::string hash = PLMSystemInfo::md5HexLowercaseForString(key), name = named ? key : "",
                        value = "value of " + key;
      sqlite3_bind_text(s, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 3, value.data(), int(value.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
      ui_->advance(0.1);
    }
    return done();
  }
  std::shared_ptr<S> show() {
    screen_ = std::make_shared<S>(archive_);
    ui_->present(screen_);
    EXPECT_TRUE(waitFor([&] { return screen_->loaded(); }));
    return screen_;
  }
  std::unique_ptr<PLMPersistentDatabaseManager> store_;
  std::shared_ptr<PLMPersistentDataArchive> archive_;
  std::shared_ptr<S> screen_;
};

// An unnamed entry found by its exact key takes that name, also in the store; a part of
// a name finds it in any case; the hash typed as text does not.
TEST_F(PersistentStoreTest, SearchingTheKeyNamesTheEntry) {
  insert({"token"}, false);
  insert({"Session-Cookie"}, true);
  auto screen = show();
  ASSERT_EQ(screen->entries().size(), 2u);
  EXPECT_EQ(screen->rowAt({screen->sectionWithId("entries").value(), 0})->text.resolved(), "-");
  screen->searchButtonClicked("token");
  ASSERT_EQ(screen->searchResultEntries().size(), 1u);
  EXPECT_EQ(screen->searchResultEntries()[0].name(), "token");
  EXPECT_EQ(store_->entriesWithOffset(0, 10)->at(0).name(), "token");
  screen->searchButtonClicked("cookie");
  ASSERT_EQ(screen->searchResultEntries().size(), 1u);
  EXPECT_EQ(screen->searchResultEntries()[0].name(), "Session-Cookie");
  screen->searchButtonClicked(PLMSystemInfo::md5HexLowercaseForString("Session-Cookie"));
  EXPECT_TRUE(screen->searchResultEntries().empty());
  screen->searchTextDidChange("");
  EXPECT_EQ(screen->searchResultEntries().size(), 2u);
}

// A row's size stands in its own label at the right; a key too long for the row is cut
// and never pushes the size out or shortens it.
TEST_F(PersistentStoreTest, TheSizeKeepsItsLabelBesideALongKey) {
  insert({"short", std::string(400, 'k')}, true);
  auto screen = show();
  screen->view()->layoutIfNeeded();
  auto& table = screen->tableView();
  const int64_t entries = screen->sectionWithId("entries").value();
  for (int64_t r = 0; r < 2; r++) {
    SCOPED_TRACE(r);
    auto cell = std::dynamic_pointer_cast<PLMPersistentStoreViewCell>(table.cellForRowAtIndexPath({entries, r}));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    const auto& size = *cell->sizeLabel();
    const auto& key = *cell->primaryLabel();
    EXPECT_EQ(size.text(), plm_stringFromByteCount(int64_t(screen->entries()[size_t(r)].data().size())));
    EXPECT_EQ(key.text(), screen->entries()[size_t(r)].name()) << "the key alone, no size after it";
    EXPECT_GE(size.frame().size.width, size.intrinsicContentSize().width);
    EXPECT_LE(size.frame().maxX(), cell->contentView()->bounds().size.width);
    EXPECT_LE(key.frame().maxX(), size.frame().minX());
  }
}

// Exactly 1,000 entries ask for no second page; 1,001 bring the last one in.
TEST_F(PersistentStoreTest, PagesOfAThousand) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; i++) keys.push_back("k" + std::to_string(i));
  insert(keys, true);
  auto screen = show();
  EXPECT_EQ(screen->totalCount(), 1000);
  screen->loadNextPage();
  EXPECT_FALSE(screen->isLoadingPage());
  screen->dismissViewControllerAnimated(false);
  ui_->settle();
  insert({"last"}, true);
  screen = show();
  EXPECT_EQ(screen->entries().size(), 1000u);
  screen->loadNextPage();
  ASSERT_TRUE(waitFor([&] { return screen->entries().size() == 1001; }));
  EXPECT_EQ(screen->entries().back().name(), "last");
}

// The menu: view, export and import grouped, then the destructive clear; while the
// engine may run, import and clear only say so; a clear that fails says so too.
TEST_F(PersistentStoreTest, MenuAndItsGuard) {
  auto host = std::make_shared<S>(archive_);
  ui_->present(host);
  waitFor([&] { return host->loaded(); });
  auto coordinator = std::make_shared<PLMPersistentDataMenuCoordinator>(host, archive_, hub_->engine());
  auto menu = coordinator->menu();
  std::vector<std::string> titles;
  for (const auto& e : menu->displayedElements()) titles.push_back(e->title());
  EXPECT_EQ(titles, (std::vector<std::string>{
                        PLMLanguageManager::text("ACTION_VIEW"), PLMLanguageManager::text("PELLUMO_0122"),
                        PLMLanguageManager::text("PELLUMO_0121"), PLMLanguageManager::text("ACTION_CLEAR")}));
  // Disconnected: the clear runs and empties the store.
  insert({"a", "b"}, true);
  coordinator->confirmDelete();
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_CLEAR")));
  ui_->advance(1);
  EXPECT_EQ(store_->numberOfEntries(), 0);
  // A clear the store cannot make (another connection holds it) says so and keeps the entry.
  insert({"c"}, true);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(PLMFileManager::persistentDatabaseURL().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  coordinator->confirmDelete();
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_CLEAR")));
  EXPECT_TRUE(
      waitFor([&] { return ui_->alert() && ui_->alert()->title() == PLMLanguageManager::text("TITLE_ERROR"); }));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(store_->numberOfEntries(), 1);
}

// While the engine runs, import and clear only show the refusal: no picker opens and
// nothing is deleted; export is still offered.
TEST_F(PersistentStoreTest, ImportAndClearAreRefusedWhileTheEngineRuns) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  insert({"kept"}, true);
  auto host = std::make_shared<S>(archive_);
  ui_->present(host);
  waitFor([&] { return host->loaded(); });
  auto coordinator = std::make_shared<PLMPersistentDataMenuCoordinator>(host, archive_, hub_->engine());
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"import", [&] { coordinator->startImport(); }},
      {"clear",
       [&] {
         coordinator->confirmDelete();
         ui_->advance(1);
         ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_CLEAR")));
       }},
  };
  for (const auto& [name, act] : actions) {
    SCOPED_TRACE(name);
    act();
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    EXPECT_EQ(ui_->alert()->message(), PLMLanguageManager::text("PELLUMO_0892"));
    ASSERT_EQ(ui_->alert()->actions().size(), 1u);
    EXPECT_EQ(ui_->alert()->preferredAction()->title(), PLMLanguageManager::text("ACTION_OK"));
    ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_OK")));
    ui_->advance(1);
    EXPECT_EQ(dynamic_cast<PLMUIDocumentPickerViewController*>(host->presentedViewController().get()), nullptr);
    EXPECT_EQ(store_->numberOfEntries(), 1);
  }
}

}  // namespace persistent_store
}  // namespace plm::test
