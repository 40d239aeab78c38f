// The QR scanner driven headless with images made by the kit's QR encoder: an own-scheme
// link is opened after the scanner and the server editor close, a new server link is
// added first in [server_local] with one reload round, a taken tag and an image without
// a code are refused with the scanner kept.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMCodeScan.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/screens/resources/PLMScanCodeViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"

namespace plm::test::scan_code {
namespace {

const std::string kHead = "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n";
const std::string kLocal = "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n";
const std::string kTail = "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
// "aes-128-gcm:pw" in base64.
const std::string kUserInfo = "YWVzLTEyOC1nY206cHc";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}
std::string key(const char* k) {
  return PLMText(k).resolved();
}
// A white 16 x 16 PNG: an image without a code.
PLMData blankImage() {
  static const char kPNG[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02\x00\x00"
      "\x00\x90\x91\x68\x36\x00\x00\x00\x14\x49\x44\x41\x54\x78\x9c\x63\xf8\x4f\x22\x60\x18\xd5\x30\xaa\x61\xf8\x6a\x00"
      "\x00\xaf\xad\xfd\x1f\xbd\x3c\x47\xf1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  return PLMData(kPNG, kPNG + sizeof(kPNG) - 1);
}
PLMData qr(const std::string& text) {
  auto image = PLMQRCode::imageOf(text, 4);
  return image ? image->pngData() : PLMData();
}

class ScanCodeTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    useConfiguration(kHead + "[server_local]\n" + kLocal + kTail);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    editor_ = made<PLMServerDetailViewController>(PLMTo::ServerEditor{});
    ui_->present(editor_);
    scanner_ = std::make_shared<PLMScanCodeViewController>(hub_->codeScan());
    ui_->present(scanner_);
    ui_->advance(1);
  }
  void TearDown() override {
    scanner_.reset();
    editor_.reset();
    UIHubTest::TearDown();
  }
  // The image handled, then the alert that follows (title, message), answered.
  std::pair<std::string, std::string> scan(const PLMData& image) {
    scanner_->handleQRCodeImage(image);
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(key("ACTION_DONE")));
    ui_->advance(1);
    return shown;
  }
  std::shared_ptr<PLMServerDetailViewController> editor_;
  std::shared_ptr<PLMScanCodeViewController> scanner_;
};

TEST(CodeScanDecoding, ReadsTheTextOfAQRCodeImage) {
  const std::string text = "pellumo:///add-resource?remote-resource=%7B%22a%22%3A1%7D";
  EXPECT_EQ(PLMCodeScan::decodeImage(qr(text)), text);
  bool isImage = true;
  EXPECT_EQ(PLMCodeScan::decodeImage(PLMData{'n', 'o'}, &isImage), std::nullopt);
  EXPECT_FALSE(isImage);
}

TEST_F(ScanCodeTest, AnOwnLinkClosesBothAndOpens) {
  const std::string link = "pellumo:///add-resource?remote-resource=%7B%7D";
  PLMUIApplication::shared().openedURLs.clear();
  EXPECT_EQ(scan(qr(link)).first, "(none)");
  ui_->advance(1);
  EXPECT_FALSE(scanner_->presentingViewController());
  EXPECT_FALSE(editor_->presentingViewController());
  EXPECT_EQ(PLMUIApplication::shared().openedURLs, std::vector<std::string>{link});
  EXPECT_EQ(defaultConf(), kHead + "[server_local]\n" + kLocal + kTail);
}

TEST_F(ScanCodeTest, ANewServerLinkIsAddedFirst) {
  EditCounter changed(hub_, PLMConfigurationEdit::Saved);
  const std::string line =
      "shadowsocks=192.0.2.7:8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=New";
  scanner_->handleQRCodeImage(qr("ss://" + kUserInfo + "@192.0.2.7:8388#New"));
  ui_->advance(1);
  EXPECT_FALSE(scanner_->presentingViewController());
  auto* alert = ui_->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), key("TITLE_SUCCESS"));
  EXPECT_EQ(alert->message(), line);
  EXPECT_EQ(defaultConf(), kHead + "[server_local]\n" + line + "\n\n" + kLocal + kTail);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(ui_->answerAlert(key("ACTION_DONE")));
  ui_->advance(1);
  EXPECT_FALSE(editor_->presentingViewController()) << "the success closes the server editor";
}

TEST_F(ScanCodeTest, RefusalsKeepTheScanner) {
  struct Case {
    const char* name;
    PLMData image;
    std::string title, message;
  } cases[] = {
      {"a taken tag", qr("ss://" + kUserInfo + "@192.0.2.7:8388#A"), key("TITLE_ERROR"),
       key("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") +
           "\nshadowsocks=192.0.2.7:8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=A"},
      {"not an image", PLMData{'n', 'o'}, key("TITLE_ERROR"), key("PELLUMO_0625")},
      {"no code", blankImage(), key("TITLE_ERROR"), key("PELLUMO_0037") + "\n"},
      {"another text", qr("vmess://abc"), key("TITLE_ERROR"), key("PELLUMO_0037") + "\nvmess://abc"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.image), std::make_pair(c.title, c.message));
    EXPECT_TRUE(scanner_->presentingViewController());
    EXPECT_EQ(defaultConf(), kHead + "[server_local]\n" + kLocal + kTail);
  }
}

// The camera opens with the scanner; a frame without a code asks for the next, the first
// with an own link closes the camera and the scanner and opens it.
TEST_F(ScanCodeTest, TheCameraActsOnTheFirstFrameWithACode) {
  const std::string link = "pellumo:///add-resource?remote-resource=%7B%7D";
  PLMUIApplication::shared().openedURLs.clear();
  auto panel = ui_->openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->kind, PLMUIPageServices::Command::Kind::Camera);
  EXPECT_EQ(scanner_->cameraPanel(), panel->panel);
  const PLMData blank = blankImage(), code = qr(link);
  ASSERT_TRUE(ui_->cameraFrame(std::string_view(reinterpret_cast<const char*>(blank.data()), blank.size())));
  EXPECT_FALSE(ui_->alert());
  EXPECT_TRUE(scanner_->presentingViewController());
  ASSERT_TRUE(ui_->openPanel());
  EXPECT_NE(ui_->openPanel()->address, panel->address);
  ASSERT_TRUE(ui_->cameraFrame(std::string_view(reinterpret_cast<const char*>(code.data()), code.size())));
  ui_->advance(1);
  EXPECT_FALSE(ui_->openPanel());
  EXPECT_FALSE(scanner_->presentingViewController());
  EXPECT_EQ(PLMUIApplication::shared().openedURLs, std::vector<std::string>{link});
}

// A code refused from the camera closes the camera and the scanner before its alert,
// nothing written; a camera the page cannot open leaves the image upload.
TEST_F(ScanCodeTest, ARefusedCameraCodeOrNoCamera) {
  const PLMData taken = qr("ss://" + kUserInfo + "@192.0.2.7:8388#A");
  ASSERT_TRUE(ui_->cameraFrame(std::string_view(reinterpret_cast<const char*>(taken.data()), taken.size())));
  ui_->advance(1);
  EXPECT_FALSE(ui_->openPanel());
  EXPECT_FALSE(scanner_->presentingViewController());
  ASSERT_TRUE(ui_->alert());
  EXPECT_EQ(ui_->alert()->title(), key("TITLE_ERROR"));
  EXPECT_TRUE(ui_->answerAlert(key("ACTION_DONE")));
  ui_->advance(1);
  EXPECT_EQ(defaultConf(), kHead + "[server_local]\n" + kLocal + kTail);

  scanner_ = std::make_shared<PLMScanCodeViewController>(hub_->codeScan());
  ui_->present(scanner_);
  ui_->advance(1);
  ASSERT_TRUE(ui_->closePanel());
  ui_->advance(1);
  EXPECT_EQ(scanner_->cameraPanel(), 0u);
  EXPECT_TRUE(scanner_->presentingViewController());
  EXPECT_EQ(scan(blankImage()), std::make_pair(key("TITLE_ERROR"), key("PELLUMO_0037") + "\n"));
}

}  // namespace
}  // namespace plm::test::scan_code
