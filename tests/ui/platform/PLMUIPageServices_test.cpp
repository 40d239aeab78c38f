// What the view layer asks of the page's browser, seen from the application: the share
// sheet's copy and saves, the one-time download addresses with their answers, the folder
// archive, links by scheme, and uploads into the temporary folder. The browser's side is
// played by the headless face (it takes downloads as a browser fetches them).
#include "ui/platform/PLMUIPageServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "PLMTestSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIColorPickerViewController.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"
#include "ui/platform/PLMUIFolderArchive.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/platform/PLMUIUploadFile.h"

namespace {

using CommandKind = PLMUIPageServices::Command::Kind;
namespace fs = std::filesystem;

PLMUIImagePtr tinyBitmap() {
  std::vector<uint8_t> rgba(3 * 2 * 4, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 3] = 255;
  return PLMUIImage::bitmap(3, 2, 1, std::move(rgba));
}

std::string text(const PLMData& data) {
  return std::string(data.begin(), data.end());
}

// A face with no page connected: it takes nothing.
class NoPage : public PLMUIPageServices::Face {
 public:
  bool deliver(const PLMUIPageServices::Command&) override { return false; }
};

class PLMUIPageServicesTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ui_ = std::make_unique<PLMUIHeadless>();
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
  }
  void TearDown() override {
    PLMUIPageServices::shared().setFace(nullptr);
    ui_.reset();
    HomeTest::TearDown();
  }

  // Presents the sheet for the items; its completion is recorded in `done_`.
  std::shared_ptr<PLMUIActivityViewController> share(std::vector<PLMUIActivityItem> items,
                                                     std::vector<std::string> excluded = {}) {
    auto sheet = std::make_shared<PLMUIActivityViewController>(std::move(items), std::vector<std::string>{});
    sheet->setExcludedActivityTypes(std::move(excluded));
    sheet->setCompletionWithItemsHandler([this](const std::string& type, bool completed) {
      done_.push_back({type, completed});
    });
    ui_->present(sheet);
    return sheet;
  }

  std::string temporaryFile(const std::string& name, const std::string& content) {
    const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
    std::ofstream(path) << content;
    return path;
  }

  struct Done {
    std::string type;
    bool completed;
    bool operator==(const Done&) const = default;
  };
  std::unique_ptr<PLMUIHeadless> ui_;
  std::shared_ptr<PLMUIViewController> root_;
  std::vector<Done> done_;
};

TEST_F(PLMUIPageServicesTest, TheSheetOffersWhatSuitsItsItems) {
  struct Case {
    const char* name;
    std::vector<PLMUIActivityItem> items;
    std::vector<std::string> excluded;
    std::vector<std::string> offered;
  };
  const std::string copy = kPLMUIActivityTypeCopyToPasteboard, image = kPLMUIActivityTypeSaveToCameraRoll,
                    files = kPLMUIActivityTypeSaveToFiles;
  const Case cases[] = {
      {"a text", {std::string("ss://x")}, {image}, {copy, files}},
      {"an image", {tinyBitmap()}, {}, {copy, image, files}},
      {"an image, the camera roll excluded", {tinyBitmap()}, {image}, {copy, files}},
      {"a file: nothing to copy", {PLMUIActivityFile::atPath("/tmp/x.har")}, {image}, {files}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIActivityViewController sheet(c.items, {});
    sheet.setExcludedActivityTypes(c.excluded);
    EXPECT_EQ(sheet.availableActivityTypes(), c.offered);
  }
}

TEST_F(PLMUIPageServicesTest, CopyPutsTheFirstTextOrImageOnTheClipboard) {
  share({PLMUIActivityFile::atPath("/tmp/x"), std::string("ss://server"), std::string("second")});
  ASSERT_TRUE(ui_->answerAlert("Copy"));
  ui_->advance(1);
  EXPECT_EQ(PLMUIPasteboard::general().string(), "ss://server");
  ASSERT_TRUE(ui_->lastPageCommand());
  EXPECT_EQ(ui_->lastPageCommand()->kind, CommandKind::Copy);
  EXPECT_EQ(ui_->lastPageCommand()->text, "ss://server");
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeCopyToPasteboard, true}}));

  // An image goes as its PNG, by the number the page fetches it under; it replaces the text.
  done_.clear();
  auto image = tinyBitmap();
  share({image});
  ASSERT_TRUE(ui_->answerAlert("Copy"));
  ui_->advance(1);
  EXPECT_EQ(PLMUIPasteboard::general().image(), image);
  EXPECT_FALSE(PLMUIPasteboard::general().string());
  EXPECT_EQ(ui_->lastPageCommand()->image, image->identifier());
  EXPECT_EQ(PLMUIImage::lookup(image->identifier()), image);
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeCopyToPasteboard, true}}));

  // A symbol has no PNG form: nothing is copied and the copy is not done.
  done_.clear();
  share({PLMUIImage::systemImage("gear")});
  ASSERT_TRUE(ui_->answerAlert("Copy"));
  ui_->advance(1);
  EXPECT_EQ(PLMUIPasteboard::general().image(), image);
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeCopyToPasteboard, false}}));
}

TEST_F(PLMUIPageServicesTest, ASavedFileIsServedOnceThenTheSheetCompletesAndTheScreenDeletesIt) {
  const std::string path = temporaryFile("pellumo-20240101.har", "{\"log\":{}}");
  auto sheet = std::make_shared<PLMUIActivityViewController>(
      std::vector<PLMUIActivityItem>{PLMUIActivityFile::atPath(path)}, std::vector<std::string>{});
  // As the screens do: the temporary file goes when the sheet completes, whatever the outcome.
  sheet->setCompletionWithItemsHandler([this, path](const std::string& type, bool completed) {
    done_.push_back({type, completed});
    PLMFiles::removeItem(path);
  });
  ui_->present(sheet);
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  const auto* command = ui_->lastPageCommand();
  ASSERT_TRUE(command);
  ASSERT_EQ(command->kind, CommandKind::Download);
  EXPECT_EQ(command->fileName, "pellumo-20240101.har");
  // The address is unguessable: 32 letters and digits after "download/".
  ASSERT_EQ(command->address.size(), 9u + 32u) << command->address;
  EXPECT_TRUE(std::all_of(command->address.begin() + 9, command->address.end(), ::isalnum));
  const std::string address = command->address;
  // Until the browser takes it the file stays and the sheet waits.
  EXPECT_TRUE(done_.empty());
  EXPECT_TRUE(PLMFiles::exists(path));

  auto body = ui_->takeDownload(address);
  ASSERT_TRUE(body);
  EXPECT_EQ(text(*body), "{\"log\":{}}");
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, true}}));
  EXPECT_FALSE(PLMFiles::exists(path));
  // Served once only.
  EXPECT_FALSE(ui_->takeDownload(address));
  EXPECT_FALSE(ui_->takeDownload("download/" + std::string(32, 'a')));
}

TEST_F(PLMUIPageServicesTest, ASaveNobodyTakesCompletesNotDone) {
  // Not fetched in time: withdrawn, and the address serves nothing after.
  share({std::string("left")});
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  const std::string address = ui_->lastPageCommand()->address;
  ui_->advance(PLMUIPageServices::kDownloadLifetime - 2);
  EXPECT_TRUE(done_.empty());
  ui_->advance(2);
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, false}}));
  EXPECT_FALSE(ui_->takeDownload(address));

  // No page to take it: completed not done at once.
  done_.clear();
  NoPage noPage;
  PLMUIPageServices::shared().setFace(&noPage);
  share({std::string("nobody")});
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, false}}));
  EXPECT_FALSE(ui_->takeDownload(ui_->lastPageCommand()->address));

  // Cancel completes without an activity, and nothing goes to the page.
  done_.clear();
  PLMUIPageServices::shared().clearCommands();
  share({std::string("cancelled")});
  ASSERT_TRUE(ui_->answerAlert("Cancel"));
  ui_->advance(1);
  EXPECT_EQ(done_, (std::vector<Done>{{"", false}}));
  EXPECT_FALSE(ui_->lastPageCommand());
}

TEST_F(PLMUIPageServicesTest, EveryKindOfItemSavesUnderItsName) {
  const std::string path = temporaryFile("rootCA.crt", "PEM");
  share({std::string("ss://a"), tinyBitmap(), PLMUIActivityFile::atPath(path),
         PLMUIActivityFile::withData(PLMData{'{', '}'}, "pellumo-favorites.har")});
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  const auto commands = PLMUIPageServices::shared().commands();
  ASSERT_EQ(commands.size(), 4u);
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"Text.txt", "Image.png", "rootCA.crt", "pellumo-favorites.har"}));
  // The sheet completes once the last of them is taken.
  std::vector<PLMData> bodies;
  for (const auto& c : commands) {
    EXPECT_TRUE(done_.empty());
    auto body = ui_->takeDownload(c.address);
    ASSERT_TRUE(body) << c.fileName;
    bodies.push_back(*body);
  }
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, true}}));
  EXPECT_EQ(text(bodies[0]), "ss://a");
  // A PNG of the bitmap's pixels: the signature, then the header's width and height.
  ASSERT_GT(bodies[1].size(), 24u);
  EXPECT_EQ(text(PLMData(bodies[1].begin(), bodies[1].begin() + 8)), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bodies[1][19], 3);
  EXPECT_EQ(bodies[1][23], 2);
  EXPECT_EQ(text(bodies[2]), "PEM");
  EXPECT_EQ(text(bodies[3]), "{}");
}

TEST_F(PLMUIPageServicesTest, SaveImageSavesTheImagesOnly) {
  share({std::string("caption"), tinyBitmap()});
  ASSERT_TRUE(ui_->answerAlert("Save Image"));
  ui_->advance(1);
  ASSERT_EQ(PLMUIPageServices::shared().commands().size(), 1u);
  EXPECT_EQ(ui_->lastPageCommand()->fileName, "Image.png");
}

TEST_F(PLMUIPageServicesTest, AFileThatIsGoneWhenFetchedCompletesNotDone) {
  const std::string path = temporaryFile("gone.txt", "x");
  share({PLMUIActivityFile::atPath(path)});
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  PLMFiles::removeItem(path);
  EXPECT_FALSE(ui_->takeDownload(ui_->lastPageCommand()->address));
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, false}}));
}

TEST_F(PLMUIPageServicesTest, AFolderIsHandedOverAsATarArchiveThatTarUnpacks) {
  PLM_REQUIRE_PROGRAM("tar");
  const fs::path folder = fs::path(PLMProcessInfo::temporaryDirectory()) / "HTTPRecords";
  // A name past the format's 100 bytes goes through its prefix field.
  const std::string deep = std::string(60, 'd') + "/" + std::string(70, 'e');
  fs::create_directories(folder / "1" / "empty");
  fs::create_directories(folder / deep);
  std::ofstream(folder / "1" / "request.txt") << "GET / HTTP/1.1\r\n\r\n";
  std::ofstream(folder / deep / "body.bin") << std::string(1500, '\x7f');
  std::ofstream(folder / "index.json") << "[]";
  // A link inside could point anywhere: it stays out.
  fs::create_symlink("/etc/hostname", folder / "link");
  share({PLMUIActivityFile::atPath(folder.string())});
  ASSERT_TRUE(ui_->answerAlert("Save to Files"));
  ui_->advance(1);
  EXPECT_EQ(ui_->lastPageCommand()->fileName, "HTTPRecords.tar");
  auto tar = ui_->takeDownload(ui_->lastPageCommand()->address);
  ASSERT_TRUE(tar);
  EXPECT_EQ(tar->size() % 512, 0u);

  const fs::path out = fs::path(home_->path()) / "unpacked";
  fs::create_directories(out);
  std::ofstream(out / "a.tar", std::ios::binary).write(reinterpret_cast<const char*>(tar->data()), tar->size());
  std::string listing;
  ASSERT_EQ(
      plm::test::runCommand("tar -C '" + out.string() + "' -xvf '" + (out / "a.tar").string() + "' 2>&1", &listing), 0)
      << listing;
  auto read = [](const fs::path& p) { return PLMFiles::readText(p.string()).value_or("(missing)"); };
  EXPECT_EQ(read(out / "HTTPRecords" / "1" / "request.txt"), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read(out / "HTTPRecords" / deep / "body.bin"), std::string(1500, '\x7f'));
  EXPECT_EQ(read(out / "HTTPRecords" / "index.json"), "[]");
  EXPECT_TRUE(fs::is_directory(out / "HTTPRecords" / "1" / "empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "HTTPRecords" / "link")));
  EXPECT_EQ(done_, (std::vector<Done>{{kPLMUIActivityTypeSaveToFiles, true}}));

  // A name the format cannot hold is refused with the reason, not cut.
  fs::create_directories(folder / std::string(200, 'f'));
  PLMError error;
  EXPECT_FALSE(PLMUIFolderArchive::tarOfFolder(folder.string(), &error));
  EXPECT_NE(error.message.find("too long"), std::string::npos) << error.message;
}

// An uploaded archive is read back to its regular files by their names, whether this
// program or the tar tool wrote it (GNU long names, pax records); nothing is unpacked.
TEST_F(PLMUIPageServicesTest, AnUploadedTarArchiveIsReadToItsFiles) {
  PLM_REQUIRE_PROGRAM("tar");
  const fs::path folder = fs::path(home_->path()) / "dump";
  const std::string deep = std::string(60, 'd') + "/" + std::string(70, 'e');
  fs::create_directories(folder / deep);
  std::ofstream(folder / "a.txt") << "first";
  std::ofstream(folder / deep / "body.bin") << std::string(1500, '\x7f');
  fs::create_symlink("/etc/hostname", folder / "link");
  auto files = [](const PLMData& archive) {
    std::map<std::string, std::string> out;
    auto read = PLMUIFolderArchive::filesOfArchive(plm_bytes(archive));
    if (!read) return std::map<std::string, std::string>{{"(error)", ""}};
    for (const auto& f : *read) out[f.path] = std::string(f.bytes.begin(), f.bytes.end());
    return out;
  };
  const std::map<std::string, std::string> expected{{"dump/a.txt", "first"},
                                                    {"dump/" + deep + "/body.bin", std::string(1500, '\x7f')}};
  auto own = PLMUIFolderArchive::tarOfFolder(folder.string());
  ASSERT_TRUE(own);
  EXPECT_EQ(files(*own), expected);
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    const std::string made = home_->path() + "/made.tar";
    // The link is left out by the tool too (dereferenced it would be a file).
    ASSERT_EQ(plm::test::runCommand(std::string("tar --format=") + format + " -C '" + home_->path() +
                                    "' --exclude=dump/link -cf '" + made + "' dump"),
              0);
    EXPECT_EQ(files(*PLMFiles::readFile(made)), expected);
  }
  // Not an archive, or cut inside an entry: refused with the reason.
  PLMError error;
  EXPECT_FALSE(PLMUIFolderArchive::filesOfArchive(plm_bytes(PLMData(2048, 'x')), &error));
  EXPECT_FALSE(error.message.empty());
  PLMData cut(own->begin(), own->begin() + 700);
  EXPECT_FALSE(PLMUIFolderArchive::filesOfArchive(plm_bytes(cut)));
  EXPECT_EQ(files(PLMData(1024, 0)), (std::map<std::string, std::string>{}));
}

TEST_F(PLMUIPageServicesTest, URLsGoWhereTheirSchemeSays) {
  auto& app = PLMUIApplication::shared();
  std::vector<std::string> handled;
  app.openURLHandler = [&](const std::string& url) {
    handled.push_back(url);
    return true;
  };
  struct Case {
    std::string url;
    enum { Application, Browser, Refused } where;
  };
  const Case cases[] = {
      {"pellumo:///UI?module=LOG", Case::Application},
      {"https://example.test/a?b=c", Case::Browser},
      {"HTTP://example.test/", Case::Browser},
      {"mailto:support@example.test?subject=Feedback%20(x)&body=Hello:", Case::Browser},
      {"javascript:alert(1)", Case::Refused},
      {"JavaScript:alert(1)", Case::Refused},
      {"file:///etc/passwd", Case::Refused},
      {"data:text/html,<b>x</b>", Case::Refused},
      {"googlegmail:///co?subject=x", Case::Refused},
      {"https:///no-host", Case::Refused},
      {"https://exa mple.test/", Case::Refused},
      {"https://example.test/\n", Case::Refused},
      {"example.test", Case::Refused},
      {"", Case::Refused},
  };
  plm::test::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    handled.clear();
    PLMUIPageServices::shared().clearCommands();
    // Without a page the browser's schemes are routed but nobody takes them.
    const bool taken = app.openURL(c.url);
    EXPECT_EQ(app.canOpenURL(c.url), c.where != Case::Refused);
    EXPECT_EQ(taken, c.where == Case::Application);
    EXPECT_EQ(handled.size(), c.where == Case::Application ? 1u : 0u);
    const auto* command = ui_->lastPageCommand();
    EXPECT_EQ(command != nullptr, c.where == Case::Browser);
    if (command) {
      EXPECT_EQ(command->kind, CommandKind::Open);
      EXPECT_EQ(command->address, c.url);
    }
  }
  // A refusal names the scheme, never the rest of the URL.
  EXPECT_EQ(log.count("Refused to open a URL of the scheme \"javascript\""), 2u);
  EXPECT_EQ(log.count("alert(1)"), 0u);
  app.openURLHandler = nullptr;
}

TEST_F(PLMUIPageServicesTest, ALinkOpensOnlyWhenAPageTakesIt) {
  struct OnePage : PLMUIPageServices::Face {
    std::vector<PLMUIPageServices::Command> got;
    bool deliver(const PLMUIPageServices::Command& c) override {
      got.push_back(c);
      return true;
    }
  } page;
  PLMUIPageServices::shared().setFace(&page);
  EXPECT_TRUE(PLMUIApplication::shared().openURL("https://example.test/"));
  ASSERT_EQ(page.got.size(), 1u);
  EXPECT_EQ(page.got[0].address, "https://example.test/");
  NoPage none;
  PLMUIPageServices::shared().setFace(&none);
  EXPECT_FALSE(PLMUIApplication::shared().openURL("https://example.test/"));
}

TEST(PLMUIUploadFile, TheStoredNameIsOneSafeComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"default.conf", "default.conf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"/abs/path/x.png", "x.png"},
      {".bashrc", "bashrc"},
      {"..", "file"},
      {"...", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"my file (1).conf", "my file _1_.conf"},
      {"r\xc3\xa9sum\xc3\xa9.txt", "r_sum_.txt"},
      {"x\r\nSet-Cookie: a", "x_Set-Cookie_ a"},
      {std::string("nul\0.txt", 8), "nul_.txt"},
      {"trailing. . ", "trailing"},
      {std::string(300, 'a') + ".conf", std::string(95, 'a') + ".conf"},
      {std::string(300, 'b'), std::string(100, 'b')},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(PLMUIUploadFile::storedName(given), stored);
  }
}

class PLMUIUploadTest : public PLMUIPageServicesTest {
 protected:
  // A slot whose answers go to `path_` and `error_`.
  std::string open() {
    return PLMUIPageServices::shared().openUpload([this](std::optional<std::string> path, const PLMError& error) {
      answers_++;
      path_ = path;
      error_ = error;
    });
  }
  std::string inbox() const { return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "Inbox"); }
  size_t inboxEntries() const { return PLMFiles::listDirectory(inbox()).value_or(std::vector<std::string>{}).size(); }
  static bool write(PLMUIPageServices::Upload& upload, std::string_view bytes) {
    return upload.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  int answers_ = 0;
  std::optional<std::string> path_;
  PLMError error_;
};

TEST_F(PLMUIUploadTest, AnUploadLandsInItsOwnFolderOfTheTemporaryFolder) {
  auto& services = PLMUIPageServices::shared();
  const std::string slot = open();
  EXPECT_EQ(slot.size(), 32u);
  auto upload = services.beginUpload(slot, "../../evil.conf", 11);
  ASSERT_TRUE(upload);
  // The slot is used up at once: a second upload to it is refused.
  PLMError error;
  EXPECT_FALSE(services.beginUpload(slot, "again", 1, &error));
  EXPECT_EQ(error.message, "Nothing waits for this upload.");
  ASSERT_TRUE(write(*upload, "[general]"));
  ASSERT_TRUE(write(*upload, "\n\n"));
  EXPECT_TRUE(upload->finish());
  ui_->settle();
  ASSERT_EQ(answers_, 1);
  ASSERT_TRUE(path_) << error_.message;
  EXPECT_EQ(PLMFiles::lastPathComponent(*path_), "evil.conf");
  EXPECT_EQ(PLMFiles::deletingLastPathComponent(PLMFiles::deletingLastPathComponent(*path_)), inbox());
  EXPECT_EQ(PLMFiles::readText(*path_), "[general]\n\n");
  EXPECT_EQ(fs::status(*path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(PLMFiles::deletingLastPathComponent(*path_)).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // Two uploads of one name do not meet.
  auto second = services.beginUpload(open(), "evil.conf", 0);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->finish());
  ui_->settle();
  ASSERT_TRUE(path_);
  EXPECT_TRUE(PLMFiles::exists(*path_));
  EXPECT_EQ(inboxEntries(), 2u);
}

TEST_F(PLMUIUploadTest, UploadsLeftBehindForADayGoWhenTheNextBegins) {
  auto& services = PLMUIPageServices::shared();
  auto store = [&](const char* name) {
    auto upload = services.beginUpload(open(), name, 1);
    EXPECT_TRUE(upload && write(*upload, "x") && upload->finish());
    ui_->settle();
    return *path_;
  };
  const std::string old = store("old.conf"), recent = store("recent.conf");
  auto age = [](const std::string& path, double seconds) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(int64_t(seconds));
    fs::last_write_time(PLMFiles::deletingLastPathComponent(path), when);
  };
  age(old, PLMUIUploadFile::kInboxKeep + 60);
  age(recent, PLMUIUploadFile::kInboxKeep - 60);
  const std::string next = store("next.conf");
  EXPECT_FALSE(PLMFiles::exists(old));
  EXPECT_TRUE(PLMFiles::exists(recent));
  EXPECT_TRUE(PLMFiles::exists(next));
}

TEST_F(PLMUIUploadTest, AnUploadThatCannotBeWholeLeavesNothingBehind) {
  auto& services = PLMUIPageServices::shared();
  struct Case {
    const char* name;
    uint64_t length;
    std::vector<std::string> pieces;  // written one after another
    bool finish;                      // finished, or the connection dropped
    int64_t code;
  };
  const Case cases[] = {
      {"over the cap", PLMUIUploadFile::kMaxLength + 1, {}, false, PLMUIUploadFile::TooLarge},
      {"cut short", 10, {"12345"}, true, PLMUIUploadFile::Incomplete},
      {"dropped midway", 10, {"12345"}, false, PLMUIUploadFile::Incomplete},
      {"more than announced", 4, {"123", "45"}, true, PLMUIUploadFile::Incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers_ = 0;
    PLMError refused;
    auto upload = services.beginUpload(open(), "x.bin", c.length, &refused);
    if (upload) {
      for (const auto& piece : c.pieces) write(*upload, piece);
      if (c.finish) EXPECT_FALSE(upload->finish());
      upload.reset();
    } else {
      EXPECT_EQ(refused.code, c.code);
    }
    ui_->settle();
    EXPECT_EQ(answers_, 1);
    EXPECT_FALSE(path_);
    EXPECT_EQ(error_.code, c.code) << error_.message;
    EXPECT_EQ(inboxEntries(), 0u);
  }
}

TEST_F(PLMUIUploadTest, AnUploadNobodyWaitsForAnyMoreIsNotKept) {
  auto& services = PLMUIPageServices::shared();
  // Closed before the browser came: nothing is taken.
  const std::string closed = open();
  services.closeUpload(closed);
  EXPECT_FALSE(services.beginUpload(closed, "x", 1));
  // Closed while the body came: the stored file goes again.
  const std::string slot = open();
  auto upload = services.beginUpload(slot, "x", 1);
  ASSERT_TRUE(upload);
  services.closeUpload(slot);
  ASSERT_TRUE(write(*upload, "x"));
  EXPECT_TRUE(upload->finish());
  ui_->settle();
  EXPECT_EQ(answers_, 0);
  EXPECT_EQ(inboxEntries(), 0u);
}

}  // namespace

// ---- the system's sheets drawn by the page: the file chooser and the colour input

namespace {

class PickerDelegate : public PLMUIDocumentPickerDelegate {
 public:
  std::vector<std::vector<std::string>> picked;
  int cancelled = 0;
  bool dismissedFirst = true;  // the picker was gone when the delegate heard
  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override {
    dismissedFirst = dismissedFirst && !picker.presentingViewController();
    picked.push_back(urls);
  }
  void documentPickerWasCancelled(PLMUIDocumentPickerViewController& picker) override {
    dismissedFirst = dismissedFirst && !picker.presentingViewController();
    cancelled++;
  }
};

// A screen that presents the colour picker and, as the colour screens do, acts when the
// picker's dismissal (which comes through its override) completes.
class ColorScreen : public PLMUIViewController, public PLMUIColorPickerViewControllerDelegate {
 public:
  std::vector<PLMRGBA> selected;
  std::vector<std::string> events;
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion) override {
    events.push_back("dismiss");
    std::weak_ptr<PLMUIViewController> weak = shared_from_this();
    PLMUIViewController::dismissViewControllerAnimated(animated, [this, weak, completion] {
      if (completion) completion();
      if (weak.lock()) events.push_back("dismissed");
    });
  }
  void colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController&, const PLMUIColorPtr& color,
                                               bool continuously) override {
    events.push_back(continuously ? "select continuously" : "select");
    selected.push_back(color->cgColor());
  }
  void colorPickerViewControllerDidFinish(PLMUIColorPickerViewController&) override { events.push_back("finish"); }
};

}  // namespace

class PLMUIPagePanelTest : public PLMUIPageServicesTest {
 protected:
  std::shared_ptr<PLMUIDocumentPickerViewController> presentPicker(std::vector<std::string> types) {
    auto picker =
        std::make_shared<PLMUIDocumentPickerViewController>(std::move(types), PLMUIDocumentPickerMode::Import);
    picker->setDelegate(delegate_);
    root_->presentViewController(picker, true);
    ui_->advance(1);
    return picker;
  }
  std::shared_ptr<PickerDelegate> delegate_ = std::make_shared<PickerDelegate>();
};

TEST(PLMUIDocumentPicker, TheChooserOffersWhatTheTypesName) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"public.image"}, "image/*"},
      {{"com.ambrelio.pellumo.conf", "public.plain-text"}, ".conf,text/plain,.txt"},
      // Any data, or a type not known here, is not narrowed.
      {{"com.ambrelio.pellumo.conf", "public.content", "public.item", "public.data"}, ""},
      {{"public.image", "org.example.unknown"}, ""},
      {{}, ""},
  };
  for (const auto& [types, accept] : cases) EXPECT_EQ(PLMUIDocumentPickerViewController::acceptList(types), accept);
}

TEST_F(PLMUIPagePanelTest, APickedFileReachesTheDelegateAsItsStoredPathAfterThePickerWent) {
  auto picker = presentPicker({"public.image"});
  auto panel = ui_->openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->kind, CommandKind::Pick);
  EXPECT_EQ(panel->accept, "image/*");
  EXPECT_EQ(panel->address.rfind("upload/", 0), 0u);
  EXPECT_EQ(picker->panel(), panel->panel);

  ASSERT_TRUE(ui_->chooseFile("\x89PNG", "../qr code.png"));
  ASSERT_EQ(delegate_->picked.size(), 1u);
  ASSERT_EQ(delegate_->picked[0].size(), 1u);
  const std::string path = delegate_->picked[0][0];
  EXPECT_EQ(PLMFiles::lastPathComponent(path), "qr code.png");
  EXPECT_EQ(path.rfind(PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "Inbox") + "/", 0), 0u) << path;
  EXPECT_EQ(PLMFiles::readText(path), "\x89PNG");
  EXPECT_TRUE(delegate_->dismissedFirst);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_FALSE(ui_->openPanel());
  EXPECT_EQ(delegate_->cancelled, 0);
}

TEST_F(PLMUIPagePanelTest, ClosingTheChooserCancelsAndAFailedUploadToo) {
  presentPicker({"public.data"});
  EXPECT_EQ(ui_->openPanel()->accept, "");
  ASSERT_TRUE(ui_->closePanel());
  EXPECT_EQ(delegate_->cancelled, 1);
  EXPECT_TRUE(delegate_->picked.empty());
  EXPECT_TRUE(delegate_->dismissedFirst);
  EXPECT_FALSE(root_->presentedViewController());

  // An upload past the cap is refused: the picker is answered as cancelled.
  presentPicker({"public.data"});
  const std::string slot = ui_->openPanel()->address.substr(7);
  PLMError error;
  EXPECT_FALSE(PLMUIPageServices::shared().beginUpload(slot, "big.bin", PLMUIUploadFile::kMaxLength + 1, &error));
  ui_->advance(1);
  EXPECT_EQ(error.code, PLMUIUploadFile::TooLarge);
  EXPECT_EQ(delegate_->cancelled, 2);
  EXPECT_FALSE(root_->presentedViewController());

  // No page to show the chooser: answered at once.
  NoPage noPage;
  PLMUIPageServices::shared().setFace(&noPage);
  presentPicker({"public.data"});
  ui_->advance(1);
  EXPECT_EQ(delegate_->cancelled, 3);
  EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(PLMUIPagePanelTest, APickerTheApplicationDismissesClosesThePanelAndHearsNothing) {
  auto picker = presentPicker({"public.data"});
  const auto panel = *ui_->openPanel();
  root_->dismissViewControllerAnimated(false);
  ui_->advance(1);
  // The page is told to take its panel down; the slot takes nothing any more.
  ASSERT_TRUE(ui_->lastPageCommand());
  EXPECT_EQ(ui_->lastPageCommand()->kind, CommandKind::Close);
  EXPECT_EQ(ui_->lastPageCommand()->panel, panel.panel);
  EXPECT_FALSE(ui_->openPanel());
  EXPECT_FALSE(PLMUIPageServices::shared().beginUpload(panel.address.substr(7), "x", 1));
  // A late answer of the page changes nothing.
  PLMUIPageServices::shared().pageClosedPanel(panel.panel);
  ui_->settle();
  EXPECT_EQ(delegate_->cancelled, 0);
  EXPECT_TRUE(delegate_->picked.empty());
}

// Each frame goes to a fresh one-time slot and reaches the watcher as a stored file that
// is gone once it was looked at; the camera closes when the watcher has enough, when the
// page closes it (answered once, with nothing) and, unanswered, when the application does.
TEST_F(PLMUIPagePanelTest, TheCameraSendsFramesUntilItsWatcherHasEnough) {
  auto& services = PLMUIPageServices::shared();
  std::vector<std::optional<std::string>> frames;
  std::vector<std::string> paths;
  const uint64_t number = services.watchCamera([&](std::optional<std::string> path) {
    frames.push_back(path ? PLMFiles::readText(*path) : std::nullopt);
    if (path) paths.push_back(*path);
    return frames.size() < 3;
  });
  std::vector<std::string> addresses;
  for (const char* frame : {"one", "two", "three"}) {
    auto panel = ui_->openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->kind, CommandKind::Camera);
    EXPECT_EQ(panel->panel, number);
    addresses.push_back(panel->address);
    ASSERT_TRUE(ui_->cameraFrame(frame));
  }
  EXPECT_EQ(frames, (std::vector<std::optional<std::string>>{"one", "two", "three"}));
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), 3u);
  for (const auto& path : paths) EXPECT_FALSE(PLMFiles::exists(path)) << path;
  EXPECT_FALSE(ui_->openPanel());
  ASSERT_TRUE(ui_->lastPageCommand());
  EXPECT_EQ(ui_->lastPageCommand()->kind, CommandKind::Close);
  EXPECT_FALSE(services.beginUpload(addresses.back().substr(7), "x", 1));

  // Closed on the page: the watcher hears nothing once.
  frames.clear();
  services.watchCamera([&](std::optional<std::string> path) {
    frames.push_back(path);
    return true;
  });
  ASSERT_TRUE(ui_->closePanel());
  ui_->advance(1);
  EXPECT_EQ(frames, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(ui_->openPanel());

  // Closed by the application: no answer, and the slot takes nothing.
  frames.clear();
  const uint64_t closed = services.watchCamera([&](std::optional<std::string> path) {
    frames.push_back(path);
    return true;
  });
  const std::string slot = ui_->openPanel()->address.substr(7);
  services.closePanel(closed);
  EXPECT_FALSE(services.beginUpload(slot, "frame.png", 1));
  ui_->advance(1);
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(ui_->openPanel());
}

TEST_F(PLMUIPagePanelTest, APickedColourIsReportedThenThePickerGoesThroughItsPresenter) {
  auto screen = std::make_shared<ColorScreen>();
  ui_->setRoot(screen);
  struct Case {
    const char* name;
    bool alpha;
    std::optional<PLMRGBA> picked;  // nullopt: the panel closed unanswered
    std::vector<std::string> events;
    std::optional<PLMRGBA> reported;
  };
  const PLMRGBA seeThrough{1, 0.5, 0, 0.25};
  const Case cases[] = {
      {"a colour with alpha", true, seeThrough, {"select", "dismiss", "finish", "dismissed"}, seeThrough},
      {"alpha not offered: opaque",
       false,
       seeThrough,
       {"select", "dismiss", "finish", "dismissed"},
       PLMRGBA{1, 0.5, 0, 1}},
      {"closed without a pick", true, std::nullopt, {"dismiss", "finish", "dismissed"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen->events.clear();
    screen->selected.clear();
    auto picker = std::make_shared<PLMUIColorPickerViewController>();
    picker->setSupportsAlpha(c.alpha);
    picker->setSelectedColor(PLMUIColor::rgb(0, 0, 255, 0.5));
    picker->setDelegate(std::static_pointer_cast<PLMUIColorPickerViewControllerDelegate>(screen));
    screen->presentViewController(picker, true);
    ui_->advance(1);
    auto panel = ui_->openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->kind, CommandKind::Color);
    EXPECT_EQ(panel->alpha, c.alpha);
    EXPECT_EQ(panel->color, (PLMRGBA{0, 0, 1, 0.5}));
    ASSERT_TRUE(c.picked ? ui_->chooseColor(*c.picked) : ui_->closePanel());
    EXPECT_EQ(screen->events, c.events);
    EXPECT_EQ(screen->selected.empty(), !c.reported);
    if (c.reported && !screen->selected.empty()) EXPECT_EQ(screen->selected[0], *c.reported);
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_FALSE(ui_->openPanel());
  }
}
