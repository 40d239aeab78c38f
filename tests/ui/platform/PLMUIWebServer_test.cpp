// The page's endpoint carrying the page services over real HTTP: a download served once
// under its one-time address with a safe save-as header, and uploads stored, refused or
// dropped, spoken to by curl and by a raw socket that misbehaves; and the patches
// telling the page while the application ignores touches.
#include "ui/platform/PLMUIWebServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "PageSocketClient.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIUploadFile.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class PLMUIWebServerTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ui_ = std::make_unique<PLMUIHeadless>();
    server_ = std::make_unique<PLMUIWebServer>(home_->path());
    ASSERT_TRUE(server_->start(0, std::string(kToken)));
    address_ = {server_->port(), kToken};
  }
  void TearDown() override {
    server_.reset();
    ui_.reset();
    HomeTest::TearDown();
  }

  // Runs the main queue until the condition holds (the server hops to it).
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      PLMMainLoop::runReady();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // A page connected, past its snapshot and told that it owns the screen.
  std::unique_ptr<plm::test::PageSocketClient> openPage() {
    auto page = std::make_unique<plm::test::PageSocketClient>(address_.port);
    if (!page->upgrade(address_)) return nullptr;
    bool snapshot = false, owns = false;
    pumpUntil([&] {
      auto f = page->readFrame(5ms);
      snapshot = snapshot || (f && f->payload.find("\"snapshot\"") != std::string::npos);
      owns = owns || (f && f->payload == R"({"t":"owner","own":true})");
      return snapshot && owns;
    });
    return snapshot && owns ? std::move(page) : nullptr;
  }

  // The next service command the page got.
  json nextCommand(plm::test::PageSocketClient& page) {
    json got;
    pumpUntil([&] {
      auto f = page.readFrame(5ms);
      if (f) {
        json m = json::parse(f->payload, nullptr, false);
        if (m.is_object() && m.value("t", "") != "patch") got = m;
      }
      return got.is_object();
    });
    return got;
  }

  // curl's exit status with the response head and body in files, run while the main
  // queue turns.
  int curl(const std::string& arguments, std::string* head, std::string* body) {
    const std::string headFile = home_->path() + "/head", bodyFile = home_->path() + "/body";
    PLMFiles::removeItem(headFile);
    PLMFiles::removeItem(bodyFile);
    auto run = std::async(std::launch::async, [&] {
      return plm::test::runCommand("curl -sS -D '" + headFile + "' -o '" + bodyFile + "' " + arguments);
    });
    pumpUntil([&] { return run.wait_for(0ms) == std::future_status::ready; }, 60s);
    const int status = run.get();
    if (head) *head = PLMFiles::readText(headFile).value_or("");
    if (body) *body = PLMFiles::readText(bodyFile).value_or("");
    return status;
  }

  std::string url(const std::string& rest) const {
    return "'http://127.0.0.1:" + std::to_string(address_.port) + "/" + kToken + "/" + rest + "'";
  }

  static constexpr const char* kToken = "T0k3nOfTheTest";
  std::unique_ptr<PLMUIHeadless> ui_;
  std::unique_ptr<PLMUIWebServer> server_;
  plm::test::PageAddress address_;
};

// A screen presented with its move: the application ignores touches until the move
// ends, and the page hears of both (a page that stands still must not press yet).
TEST_F(PLMUIWebServerTest, PatchesSayWhileTheApplicationIgnoresTouches) {
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto page = openPage();
  ASSERT_TRUE(page);
  // Whether the next patches, read until one says `busy` is `wanted`, came to that.
  auto patchSays = [&](bool wanted) {
    bool seen = false;
    pumpUntil([&] {
      for (auto f = page->readFrame(5ms); f && !seen; f = page->readFrame(1ms)) {
        json m = json::parse(f->payload, nullptr, false);
        seen = m.is_object() && m.value("t", "") == "patch" && m.value("busy", 0) == (wanted ? 1 : 0);
      }
      return seen;
    });
    return seen;
  };
  PLMUITopPresentedViewController()->presentViewController(std::make_shared<PLMUIViewController>(), true);
  ui_->settle();
  ASSERT_TRUE(PLMUIApplication::shared().isIgnoringInteractionEvents());
  EXPECT_TRUE(patchSays(true));
  ui_->advance(1.0);
  ASSERT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());
  EXPECT_TRUE(patchSays(false));
}

TEST_F(PLMUIWebServerTest, ADownloadIsServedOnceWithItsNameAndAnsweredAsTaken) {
  PLM_REQUIRE_PROGRAM("curl");
  auto page = openPage();
  ASSERT_TRUE(page);
  std::optional<bool> taken;
  // A name with quotes and a line break cannot make a header of its own.
  PLMUIPageServices::shared().offerDownload(
      {.data = PLMData{'h', 'i'}, .fileName = "r\xc3\xa9sum\xc3\xa9 \"1\"\r\nX-Evil: 1.txt"},
      [&](bool t) { taken = t; });
  const json command = nextCommand(*page);
  ASSERT_EQ(command.value("t", ""), "download") << command.dump();
  const std::string address = command.value("url", "");
  ASSERT_EQ(address.rfind("download/", 0), 0u);
  EXPECT_FALSE(taken);

  std::string head, body;
  ASSERT_EQ(curl(url(address), &head, &body), 0);
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  EXPECT_EQ(body, "hi");
  EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"r__sum__ _1___X-Evil: 1.txt\"; "
                      "filename*=UTF-8''r%C3%A9sum%C3%A9%20%221%22%0D%0AX-Evil%3A%201.txt"),
            std::string::npos)
      << head;
  ASSERT_TRUE(pumpUntil([&] { return taken.has_value(); }));
  EXPECT_TRUE(*taken);
  // Once only; and never without the token.
  ASSERT_EQ(curl(url(address), &head, &body), 0);
  EXPECT_NE(head.find("HTTP/1.1 404"), std::string::npos) << head;
  PLMUIPageServices::shared().offerDownload({.data = PLMData{'x'}, .fileName = "x"}, [](bool) {});
  const std::string other = nextCommand(*page).value("url", "");
  ASSERT_EQ(curl("'http://127.0.0.1:" + std::to_string(address_.port) + "/" + other + "'", &head, &body), 0);
  EXPECT_NE(head.find("HTTP/1.1 403"), std::string::npos) << head;
  ASSERT_EQ(curl(url(other), &head, &body), 0);
  EXPECT_EQ(body, "x");
}

TEST_F(PLMUIWebServerTest, ADownloadWithoutAPageIsNotTaken) {
  std::optional<bool> taken;
  PLMUIPageServices::shared().offerDownload({.data = PLMData{'x'}, .fileName = "x"}, [&](bool t) { taken = t; });
  ASSERT_TRUE(pumpUntil([&] { return taken.has_value(); }));
  EXPECT_FALSE(*taken);
}

TEST_F(PLMUIWebServerTest, AnUploadIsStoredInPiecesAndItsSlotServesOnce) {
  PLM_REQUIRE_PROGRAM("curl");
  auto& services = PLMUIPageServices::shared();
  std::optional<std::string> stored;
  PLMError failure;
  int answers = 0;
  auto receive = [&](std::optional<std::string> path, const PLMError& error) {
    answers++;
    stored = path;
    failure = error;
  };
  // More than one piece of the body read.
  const PLMData bytes = plm::test::randomBytes(700 * 1024);
  const std::string source = home_->path() + "/source.bin";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(source, bytes));
  const std::string slot = services.openUpload(receive);
  std::string head, body;
  ASSERT_EQ(
      curl("-X POST --data-binary '@" + source + "' -H 'X-File-Name: ..%2F..%2Fmy%20db.bin' " + url("upload/" + slot),
           &head, &body),
      0);
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head << body;
  ASSERT_TRUE(pumpUntil([&] { return answers == 1; }));
  ASSERT_TRUE(stored) << failure.message;
  EXPECT_EQ(PLMFiles::lastPathComponent(*stored), "my db.bin");
  EXPECT_EQ(PLMFiles::readFile(*stored), bytes);

  // The slot is used up.
  ASSERT_EQ(curl("-X POST --data-binary 'again' " + url("upload/" + slot), &head, &body), 0);
  EXPECT_NE(head.find("HTTP/1.1 404"), std::string::npos) << head;
  // Another site's page cannot upload, even to a waiting slot.
  const std::string waiting = services.openUpload(receive);
  ASSERT_EQ(
      curl("-X POST --data-binary 'x' -H 'Origin: https://example.test' " + url("upload/" + waiting), &head, &body), 0);
  EXPECT_NE(head.find("HTTP/1.1 403"), std::string::npos) << head;
  EXPECT_EQ(answers, 1);
}

TEST_F(PLMUIWebServerTest, AnUploadTooLargeOrCutShortIsAnsweredAndLeavesNoFile) {
  auto& services = PLMUIPageServices::shared();
  const std::string inbox = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "Inbox");
  struct Case {
    const char* name;
    uint64_t length;
    std::string sent;
    const char* status;  // the answer's status line, or "" when the client leaves first
    int64_t code;
  };
  const Case cases[] = {
      {"over the cap", PLMUIUploadFile::kMaxLength + 1, "", " 413 ", PLMUIUploadFile::TooLarge},
      {"cut short", 10, "12345", "", PLMUIUploadFile::Incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int answers = 0;
    PLMError failure;
    const std::string slot = services.openUpload([&](std::optional<std::string> path, const PLMError& error) {
      answers++;
      failure = error;
      EXPECT_FALSE(path);
    });
    {
      plm::test::PageSocketClient client(address_.port);
      const std::string head = "POST /" + std::string(kToken) + "/upload/" + slot +
                               " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n" + c.sent;
      if (*c.status) {
        auto reply = std::async(std::launch::async, [&] { return client.request(head); });
        pumpUntil([&] { return reply.wait_for(0ms) == std::future_status::ready; });
        EXPECT_NE(reply.get().find(c.status), std::string::npos);
      } else {
        ASSERT_TRUE(client.sendAll(head));
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return answers == 1; }));
    EXPECT_EQ(failure.code, c.code) << failure.message;
    EXPECT_TRUE(PLMFiles::listDirectory(inbox).value_or(std::vector<std::string>{}).empty());
  }
}

TEST_F(PLMUIWebServerTest, AnOpenPanelIsShownToAPageThatConnectsAndItsAnswerComesBack) {
  auto& services = PLMUIPageServices::shared();
  std::optional<std::optional<PLMRGBA>> picked;
  auto page = openPage();
  ASSERT_TRUE(page);
  const uint64_t panel =
      services.pickColor({0, 0, 1, 0.5}, true, [&](std::optional<PLMRGBA> color) { picked = color; });
  json command = nextCommand(*page);
  ASSERT_EQ(command.value("t", ""), "color") << command.dump();
  EXPECT_EQ(command.value("panel", uint64_t(0)), panel);
  EXPECT_EQ(command["color"], json::parse("[0,0,1,0.5]"));
  EXPECT_EQ(command.value("alpha", false), true);
  // A reload: the page that connects is shown it again.
  page.reset();
  page = openPage();
  ASSERT_TRUE(page);
  ASSERT_EQ(nextCommand(*page).value("panel", uint64_t(0)), panel);
  // An answer for another panel, or a malformed one, changes nothing; the page's answer
  // comes back clamped to the channels' range.
  ASSERT_TRUE(page->sendText(R"({"t":"color","panel":)" + std::to_string(panel + 1) +
                             R"(,"r":1,"g":0,"b":0,"a":1})"
                             "\n"));
  ASSERT_TRUE(page->sendText(R"({"t":"color","panel":)" + std::to_string(panel) +
                             R"(,"r":"1","g":0,"b":0,"a":1})"
                             "\n"));
  ASSERT_TRUE(page->sendText(R"({"t":"color","panel":)" + std::to_string(panel) +
                             R"(,"r":2,"g":0.5,"b":-1,"a":0.25})"
                             "\n"));
  ASSERT_TRUE(pumpUntil([&] { return picked.has_value(); }));
  ASSERT_TRUE(*picked);
  EXPECT_EQ(**picked, (PLMRGBA{1, 0.5, 0, 0.25}));
  EXPECT_TRUE(services.openPanels().empty());

  // A file chooser closed on the page answers nothing; the page is told the most it takes.
  std::optional<bool> stored;
  services.pickFile(".conf", [&](std::optional<std::string> path, const PLMError&) { stored = path.has_value(); });
  command = nextCommand(*page);
  ASSERT_EQ(command.value("t", ""), "pick") << command.dump();
  EXPECT_EQ(command.value("accept", ""), ".conf");
  EXPECT_EQ(command.value("max", uint64_t(0)), PLMUIUploadFile::kMaxLength) << command.dump();
  ASSERT_TRUE(page->sendText(R"({"t":"close","panel":)" + std::to_string(command.value("panel", 0)) + "}\n"));
  ASSERT_TRUE(pumpUntil([&] { return stored.has_value(); }));
  EXPECT_FALSE(*stored);

  // With no page to show it, a panel is answered at once.
  page.reset();
  ASSERT_TRUE(
      pumpUntil([&] { return PLMUIApplication::shared().applicationState() == PLMUIApplicationState::Background; }));
  picked.reset();
  services.pickColor({}, false, [&](std::optional<PLMRGBA> color) { picked = color; });
  ASSERT_TRUE(pumpUntil([&] { return picked.has_value(); }));
  EXPECT_FALSE(*picked);
}

}  // namespace
