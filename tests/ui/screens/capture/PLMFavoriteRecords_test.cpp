// Favourites: saved under the typed name (trimmed, replacing an older one), names that
// would leave the folder refused, the list newest first with its search, and imports
// that never replace what is there.
#include "hub/PLMFavoriteRecords.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "CaptureScreenTest.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMProcessInfo.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIFolderArchive.h"
#include "ui/screens/capture/PLMHTTPBodyViewController.h"
#include "ui/screens/capture/PLMHTTPFavoriteViewController.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

namespace plm::test {
namespace {

class FavoriteRecordsTest : public CaptureScreenTest {
 protected:
  static std::string folder() { return *PLMFileManager::replayHTTPRecordDirectoryURL(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : hub_->favorites()->load()) out.push_back(r.tag);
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
  ASSERT_TRUE(hub_->favorites()->save(record("https://one/"), "  login "));
  ASSERT_TRUE(hub_->favorites()->save(record("https://two/"), "login"));
  auto all = hub_->favorites()->load();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].tag, "login");
  EXPECT_EQ(all[0].absoluteURLString, "https://two/");
  EXPECT_EQ(all[0].requestMethod, "GET");
  EXPECT_EQ(all[0].responseBody, captureBytes("body"));
  EXPECT_EQ(all[0].requestBody, std::nullopt);
}

// A typed name becomes a file name: nothing that leaves the folder, hides the file,
// holds a control character or runs too long.
TEST_F(FavoriteRecordsTest, NamesThatLeaveTheFolderAreRefused) {
  const std::string refused[] = {"",
                                 "   ",
                                 "../Preferences/x",
                                 "a/b",
                                 "a\\b",
                                 ".hidden",
                                 "..",
                                 "a\tb",
                                 "a\nb",
                                 std::string("a\0b", 3),
                                 std::string(201, 'f')};
  for (const std::string& name : refused) {
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_FALSE(hub_->favorites()->save(record("https://x/"), name));
  }
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(folder()), "Preferences/x")));
}

// An import never replaces: a name in use gets the first free counter.
TEST_F(FavoriteRecordsTest, ImportingTwiceCountsNames) {
  ASSERT_TRUE(hub_->favorites()->save(record("https://saved/"), "login"));
  const std::string dump = home_->path() + "/dump";
  writeExchange(dump + "/login", {.url = "https://imported/"});
  ASSERT_TRUE(PLMFiles::createDirectories(dump + "/empty"));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(dump + "/file", std::string("x")));
  ASSERT_TRUE(hub_->favorites()->importFromFolder(dump));
  ASSERT_TRUE(hub_->favorites()->importFromFolder(dump));
  EXPECT_EQ(names(), (std::vector<std::string>{"login", "login-00001", "login-00002"}));
  for (const auto& r : hub_->favorites()->load())
    EXPECT_EQ(r.absoluteURLString, r.tag == "login" ? "https://saved/" : "https://imported/") << r.tag;
}

// A received folder is read without following links, as the session import reads it:
// a link named like a capture file carries nothing of what it names into a favourite
// (which could be run against its URL or exported), a linked exchange folder is left
// out, and a file past the limit refuses the import with its reason.
TEST_F(FavoriteRecordsTest, AFolderImportFollowsNoLink) {
  namespace fs = std::filesystem;
  const std::string outside = home_->path() + "/outside", dump = home_->path() + "/dump";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(outside + "-key.pem", std::string("PRIVATE KEY")));
  writeExchange(outside, {.url = "https://linked/"});
  writeExchange(dump + "/login", {.url = "https://imported/"});
  for (const char* file : {"request_body", "response_body"}) {
    fs::remove(dump + "/login/" + file);
    fs::create_symlink(outside + "-key.pem", dump + "/login/" + file);
  }
  fs::create_symlink(outside, dump + "/linked");
  ASSERT_TRUE(hub_->favorites()->importFromFolder(dump));
  ASSERT_EQ(names(), std::vector<std::string>{"login"});
  const auto imported = hub_->favorites()->load().front();
  EXPECT_EQ(imported.absoluteURLString, "https://imported/");
  EXPECT_EQ(imported.requestBody, std::nullopt);
  EXPECT_EQ(imported.responseBody, std::nullopt);
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_EQ(PLMFiles::readText(entry.path()).value_or("").find("PRIVATE KEY"), std::string::npos);

  writeExchange(dump + "/large", {.url = "https://large/"});
  const int fd = ::open((dump + "/large/response_body").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
  ::close(fd);
  PLMError error;
  EXPECT_FALSE(hub_->favorites()->importFromFolder(dump, &error));
  EXPECT_NE(error.message.find("response_body"), std::string::npos) << error.message;
}

// Many exchanges of one name take the free numbers in order, past the names already
// there; an archive's folders are grouped by their path.
TEST_F(FavoriteRecordsTest, AnArchiveOfManyExchangesOfOneNameCountsOnce) {
  ASSERT_TRUE(hub_->favorites()->save(record("https://saved/"), "login"));
  ASSERT_TRUE(hub_->favorites()->save(record("https://saved/"), "login-00002"));
  std::vector<PLMFavoriteRecords::ArchivedFile> files;
  constexpr int kExchanges = 1000;
  for (int i = 0; i < kExchanges; i++) {
    const std::string folder = "dump" + std::to_string(i) + "/login/";
    files.push_back({folder + "request_headers", captureBytes("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n")});
    files.push_back({folder + "basic", captureBytes("https://x/" + std::to_string(i))});
  }
  EXPECT_EQ(hub_->favorites()->importFromArchive(files), size_t(kExchanges));
  const auto all = names();
  ASSERT_EQ(all.size(), size_t(kExchanges) + 2);
  // login, login-00001, login-00002 (saved), login-00003 ... login-01001.
  EXPECT_EQ(all.back(), "login-01001");
  for (const auto& r : hub_->favorites()->load()) {
    if (r.tag == "login" || r.tag == "login-00002") {
      EXPECT_EQ(r.absoluteURLString, "https://saved/") << r.tag;
      continue;
    }
    const int n = std::stoi(r.tag.substr(6));
    const int i = n == 1 ? 0 : n - 2;
    EXPECT_EQ(r.absoluteURLString, "https://x/" + std::to_string(i)) << r.tag;
  }
}

// Saved from the exchange screen, listed, searched, opened and deleted from the list.
TEST_F(FavoriteRecordsTest, TheListShowsSearchesOpensAndDeletes) {
  const std::string dir = PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-01-000000/1");
  writeExchange(dir, {.url = "https://api.example/login", .responseBody = "{}"});
  auto captured = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(dir);
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto detail =
      std::make_shared<PLMHTTPSessionDetailViewController>(hub_->favorites(), captured, "https://api.example/login");
  ui_->present(detail);
  ui_->advance(1);
  // A refused name is said with its reason, and nothing is saved.
  const std::pair<std::string, const char*> refusals[] = {{".api", "ERROR_NAME_LEADING_DOT"},
                                                          {"a\tpi", "ERROR_NAME_CONTROL_CHARACTER"},
                                                          {std::string(201, 'f'), "ERROR_NAME_TOO_LONG"},
                                                          {"  ", "ERROR_NAME_EMPTY"}};
  for (const auto& [refused, message] : refusals) {
    SCOPED_TRACE(testing::PrintToString(refused));
    detail->favoriteButtonClicked();
    answerTyping(refused, captureText("ACTION_OK"));
    ui_->advance(1);
    EXPECT_EQ(answer(captureText("ACTION_DONE")), std::make_pair(captureText("TITLE_ERROR"), captureText(message)));
    EXPECT_TRUE(names().empty());
  }
  detail->favoriteButtonClicked();
  answerTyping(" api ", captureText("ACTION_OK"));
  ui_->advance(1);
  ASSERT_EQ(names(), (std::vector<std::string>{"api"}));
  ASSERT_TRUE(hub_->favorites()->save(record("https://other/"), "other"));

  auto list = std::make_shared<PLMHTTPFavoriteViewController>(hub_->favorites());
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
  auto opened = std::dynamic_pointer_cast<PLMHTTPFavoriteDetailViewController>(list->presentedViewController());
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->hasResponseBody());
  opened->dismissViewControllerAnimated(false);
  ui_->advance(1);
  list->deleteRecord("api");
  ui_->advance(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"other"}));
  EXPECT_EQ(list->records().size(), 1u);
}

// A favourite's own detail: bodies from the saved bytes, no saving again (the script
// button takes that place), and its folder share named by the favourite.
TEST_F(FavoriteRecordsTest, AFavoriteOpensInItsOwnDetail) {
  PLMReplayHTTPRecord saved{.absoluteURLString = "https://api.example/login",
                            .requestHeader = captureBytes("POST /login HTTP/1.1\r\nHost: api.example\r\n"
                                                          "Content-Type: text/plain\r\n"),
                            .requestBody = captureBytes("user=a"),
                            .responseHeader = captureBytes("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"),
                            .responseBody = captureGzipped(captureBytes("{\"ok\":true}"))};
  ASSERT_TRUE(hub_->favorites()->save(saved, "login"));
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto list = std::make_shared<PLMHTTPFavoriteViewController>(hub_->favorites());
  ui_->present(list);
  ui_->advance(1);
  ASSERT_EQ(list->records().size(), 1u);
  list->openRecord(list->records()[0]);
  ui_->advance(1);
  auto detail = std::dynamic_pointer_cast<PLMHTTPFavoriteDetailViewController>(list->presentedViewController());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->hasRequestBody());
  EXPECT_EQ(detail->storedBody(false), saved.responseBody);
  // The script button sits where a captured exchange has its save button.
  auto bar = detail->container().titleBar();
  ASSERT_NE(detail->convertButton(), nullptr);
  EXPECT_EQ(bar->alternateButton(), detail->convertButton());
  EXPECT_EQ(bar->optionalButton(), nullptr);
  EXPECT_NE(detail->requestScriptText()->find("user=a"), std::string::npos);

  detail->openBody(false, PLMHTTPSessionDetailViewController::BodyView::Text);
  ui_->advance(1);
  auto body = std::dynamic_pointer_cast<PLMHTTPBodyViewController>(detail->presentedViewController());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->shownText(), "{\"ok\":true}");
  body->dismissViewControllerAnimated(false);
  ui_->advance(1);

  detail->exportButtonClicked();
  answer(captureText("PELLUMO_0159"));
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(detail->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  const std::string folder = std::get<PLMUIActivityFile>(sheet->activityItems()[0]).path;
  EXPECT_EQ(PLMFiles::readText(folder + "/login/basic"), "https://api.example/login");
  EXPECT_EQ(PLMFiles::readFile(folder + "/login/request_body"), saved.requestBody);
  answer("Cancel");
  EXPECT_FALSE(PLMFiles::exists(folder));
}

// Every favourite shared as folders (a tar archive on the page) comes back through the
// import of that archive: names in use are counted, bytes and URLs kept.
TEST_F(FavoriteRecordsTest, SharedFavoritesImportBackFromTheirArchive) {
  auto withBody = record("https://one/");
  withBody.requestBody = captureBytes("a=1");
  ASSERT_TRUE(hub_->favorites()->save(withBody, "login"));
  ASSERT_TRUE(hub_->favorites()->save(record("https://two/"), "api"));
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto list = std::make_shared<PLMHTTPFavoriteViewController>(hub_->favorites());
  ui_->present(list);
  ui_->advance(1);
  list->searchTextDidChange("one");  // a search does not narrow what is shared
  list->exportButtonClicked();
  answer(captureText("PELLUMO_0159"));
  EXPECT_EQ(answer(captureText("ACTION_OK")).first, captureText("PELLUMO_0729"));
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(list->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  const std::string folder = std::get<PLMUIActivityFile>(sheet->activityItems()[0]).path;
  auto archive = PLMUIFolderArchive::tarOfFolder(folder);
  ASSERT_TRUE(archive);
  answer("Cancel");
  EXPECT_FALSE(PLMFiles::exists(folder));

  // The upload lands in a folder of its own, removed once read.
  const std::string upload = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "upload-1");
  ASSERT_TRUE(PLMFiles::createDirectories(upload));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(upload + "/favourites.tar", *archive));
  list->importArchive(upload + "/favourites.tar");
  // Imported off the screen's queue: nothing is told until the main queue runs.
  EXPECT_EQ(ui_->alert(), nullptr);
  ASSERT_TRUE(settleUntil([&] { return ui_->alert() != nullptr; }));
  EXPECT_EQ(answer(captureText("ACTION_OK")).first, captureText("TITLE_SUCCESS"));
  EXPECT_FALSE(PLMFiles::exists(upload));
  EXPECT_EQ(names(), (std::vector<std::string>{"api", "api-00001", "login", "login-00001"}));
  EXPECT_EQ(list->records().size(), 4u);
  for (const auto& r : hub_->favorites()->load()) {
    SCOPED_TRACE(r.tag);
    const bool login = r.tag.rfind("login", 0) == 0;
    EXPECT_EQ(r.absoluteURLString, login ? "https://one/" : "https://two/");
    EXPECT_EQ(r.requestBody, login ? std::optional<PLMData>(captureBytes("a=1")) : std::nullopt);
    EXPECT_EQ(r.responseBody, captureBytes("body"));
    EXPECT_EQ(r.requestHeader, record("").requestHeader);
  }
}

// Names inside an uploaded archive become file names: the same refusals as typed ones;
// an archive that adds nothing, or is none, says so.
TEST_F(FavoriteRecordsTest, ArchiveImportsCheckTheNames) {
  auto file = [](std::string path, std::string text = "GET / HTTP/1.1\r\nHost: x\r\n") {
    return PLMFavoriteRecords::ArchivedFile{std::move(path), captureBytes(text)};
  };
  struct Case {
    const char* name;
    std::vector<PLMFavoriteRecords::ArchivedFile> files;
    std::vector<std::string> added;
  } cases[] = {
      {"plain", {file("dump/login/request_headers"), file("dump/login/basic", "https://x/")}, {"login"}},
      {"hidden folder", {file("dump/.login/request_headers")}, {}},
      {"parent folder", {file("dump/../request_headers")}, {}},
      {"backslash", {file("dump/a\\b/request_headers")}, {}},
      {"NUL", {file(std::string("dump/a\0b/request_headers", 24))}, {}},
      {"no request head", {file("dump/login/basic", "https://x/")}, {}},
      {"not an exchange file", {file("dump/login/notes")}, {}},
      {"top level file", {file("request_headers")}, {}},
      {"two folders of one name",
       {file("a/login/request_headers"), file("b/login/request_headers")},
       {"login", "login-00001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(hub_->favorites()->removeAll());
    EXPECT_EQ(hub_->favorites()->importFromArchive(c.files), c.added.size());
    EXPECT_EQ(names(), c.added);
  }
  // On the page: an upload that is no archive, or adds nothing, gets the import error.
  ASSERT_TRUE(hub_->favorites()->removeAll());
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto list = std::make_shared<PLMHTTPFavoriteViewController>(hub_->favorites());
  ui_->present(list);
  ui_->advance(1);
  const std::string upload = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "upload-2");
  ASSERT_TRUE(PLMFiles::createDirectories(upload));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(upload + "/x.tar", std::string("not an archive")));
  list->importArchive(upload + "/x.tar");
  ASSERT_TRUE(settleUntil([&] { return ui_->alert() != nullptr; }));
  EXPECT_EQ(answer(captureText("ACTION_OK")), std::make_pair(captureText("TITLE_ERROR"), captureText("PELLUMO_0484")));
  EXPECT_TRUE(names().empty());
}

// The export menu's HAR of every favourite, also those a search hides, and the request
// text swipe offered only for a request that makes a script.
TEST_F(FavoriteRecordsTest, EveryFavoriteAsOneHARAndRequestTexts) {
  ASSERT_TRUE(hub_->favorites()->save(record("https://one/"), "one"));
  auto noHead = record("https://two/");
  noHead.requestHeader = captureBytes("GET");
  ASSERT_TRUE(hub_->favorites()->save(noHead, "two"));
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto list = std::make_shared<PLMHTTPFavoriteViewController>(hub_->favorites());
  ui_->present(list);
  ui_->advance(1);
  list->searchTextDidChange("one");
  ASSERT_EQ(list->searchResultRecords().size(), 1u);
  list->exportButtonClicked();
  answer(captureText("PELLUMO_0887"));
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(list->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  const std::string path = std::get<PLMUIActivityFile>(sheet->activityItems()[0]).path;
  EXPECT_EQ(PLMFiles::lastPathComponent(path).rfind("pellumo-favorites-", 0), 0u) << path;
  auto document = nlohmann::json::parse(PLMFiles::readText(path).value_or("{}"));
  EXPECT_EQ(document["log"]["entries"].size(), 2u);
  answer("Cancel");
  EXPECT_FALSE(PLMFiles::exists(path));

  for (const auto& r : list->records()) {
    SCOPED_TRACE(r.tag);
    auto text = PLMHTTPFavoriteViewController::requestText(r);
    EXPECT_EQ(text.has_value(), r.tag == "one");
    if (text) EXPECT_NE(text->find("https://one/"), std::string::npos);
  }
}

}  // namespace
}  // namespace plm::test
