// Favourites: saved under the typed name (trimmed, replacing an older one), names that
// would leave the folder refused, the list newest first with its search, and imports
// that never replace what is there.
#include "hub/PLMFavoriteRecords.h"

#include <gtest/gtest.h>

#include "CaptureScreenTest.h"
#include "foundation/PLMRequestLogManager.h"
#include "ui/screens/capture/PLMHTTPFavoriteViewController.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

namespace plm::test {
namespace {

class FavoriteRecordsTest : public CaptureScreenTest {
 protected:
  static std::string folder() { return *PLMFileManager::replayHTTPRecordDirectoryURL(); }
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : PLMFavoriteRecords::load()) out.push_back(r.tag);
    std::sort(out.begin(), out.end());
    return out;
  }
  static PLMReplayHTTPRecord record(const std::string& url) {
    return {.absoluteURLString = url,
            .requestHeader = captureBytes("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"),
            .responseHeader = captureBytes("HTTP/1.1 200 OK\r\n\r\n"),
            .responseBody = captureBytes("body")};
  }
};

TEST_F(FavoriteRecordsTest, ANameIsTrimmedAndReplacesAnOlderOne) {
  ASSERT_TRUE(PLMFavoriteRecords::save(record("https://one/"), "  login "));
  ASSERT_TRUE(PLMFavoriteRecords::save(record("https://two/"), "login"));
  auto all = PLMFavoriteRecords::load();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].tag, "login");
  EXPECT_EQ(all[0].absoluteURLString, "https://two/");
  EXPECT_EQ(all[0].requestMethod, "GET");
  EXPECT_EQ(all[0].responseBody, captureBytes("body"));
  EXPECT_EQ(all[0].requestBody, std::nullopt);
}

// A typed name becomes a file name: nothing that leaves the folder or hides the file.
TEST_F(FavoriteRecordsTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char* name : {"", "   ", "../Preferences/x", "a/b", "a\\b", ".hidden", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PLMFavoriteRecords::save(record("https://x/"), name));
  }
  EXPECT_FALSE(PLMFavoriteRecords::save(record("https://x/"), std::string("a\0b", 3)));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(folder()), "Preferences/x")));
}

// An import never replaces: a name in use gets the first free counter.
TEST_F(FavoriteRecordsTest, ImportingTwiceCountsNames) {
  ASSERT_TRUE(PLMFavoriteRecords::save(record("https://saved/"), "login"));
  const std::string dump = home_->path() + "/dump";
  writeExchange(dump + "/login", {.url = "https://imported/"});
  ASSERT_TRUE(PLMFiles::createDirectories(dump + "/empty"));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(dump + "/file", std::string("x")));
  ASSERT_TRUE(PLMFavoriteRecords::importFromFolder(dump));
  ASSERT_TRUE(PLMFavoriteRecords::importFromFolder(dump));
  EXPECT_EQ(names(), (std::vector<std::string>{"login", "login-00001", "login-00002"}));
  for (const auto& r : PLMFavoriteRecords::load())
    EXPECT_EQ(r.absoluteURLString, r.tag == "login" ? "https://saved/" : "https://imported/") << r.tag;
}

// Saved from the exchange screen, listed, searched, opened and deleted from the list.
TEST_F(FavoriteRecordsTest, TheListShowsSearchesOpensAndDeletes) {
  const std::string dir = PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-01-000000/1");
  writeExchange(dir, {.url = "https://api.example/login", .responseBody = "{}"});
  auto captured = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(dir);
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto detail = std::make_shared<PLMHTTPSessionDetailViewController>(captured, "https://api.example/login");
  ui_->present(detail);
  ui_->advance(1);
  detail->favoriteButtonClicked();
  answerTyping(" api ", captureText("ACTION_OK"));
  ui_->advance(1);
  ASSERT_EQ(names(), (std::vector<std::string>{"api"}));
  ASSERT_TRUE(PLMFavoriteRecords::save(record("https://other/"), "other"));

  auto list = std::make_shared<PLMHTTPFavoriteViewController>();
  detail->presentViewController(list, false);
  ui_->advance(1);
  ASSERT_EQ(list->records().size(), 2u);
  EXPECT_TRUE(PLMHTTPFavoriteViewController::matches(list->records()[0], "get"));
  EXPECT_FALSE(PLMHTTPFavoriteViewController::matches(list->records()[0], "ge"));
  const auto api = std::find_if(list->records().begin(), list->records().end(), [](auto& r) { return r.tag == "api"; });
  ASSERT_NE(api, list->records().end());
  EXPECT_TRUE(PLMHTTPFavoriteViewController::matches(*api, "EXAMPLE/LOG"));
  list->openRecord(*api);
  ui_->advance(1);
  auto opened = std::dynamic_pointer_cast<PLMHTTPSessionDetailViewController>(list->presentedViewController());
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->hasResponseBody());
  opened->dismissViewControllerAnimated(false);
  ui_->advance(1);
  list->deleteRecord("api");
  ui_->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"other"}));
  EXPECT_EQ(list->records().size(), 1u);
}

}  // namespace
}  // namespace plm::test
