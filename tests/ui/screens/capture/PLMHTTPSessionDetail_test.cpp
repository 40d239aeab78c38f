// One captured exchange: the heads as coloured text, the body views (text in the
// header's charset, highlighted JSON, hex, image) with their refusals, and the HAR
// export handed to the share sheet and deleted afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CaptureScreenTest.h"
#include "UIRowsById.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/screens/capture/PLMHTTPBodyViewController.h"
#include "ui/screens/capture/PLMHTTPExchangeText.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"

namespace plm::test {
namespace {

using Detail = PLMHTTPSessionDetailViewController;

// A 2 x 2 PNG.
std::string pngBody() {
  auto png = PLMUIImage::bitmap(2, 2, 1, std::vector<uint8_t>(16, 200))->pngData();
  return std::string(png.begin(), png.end());
}

class HTTPSessionDetailTest : public CaptureScreenTest {
 protected:
  std::shared_ptr<Detail> open(const StoredExchange& e) {
    const std::string dir = PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-01-000000/1");
    PLMFiles::removeItem(dir);
    writeExchange(dir, e);
    auto record = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(dir);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto detail = std::make_shared<Detail>(hub_->favorites(), record, e.url);
    ui_->present(detail);
    ui_->advance(1);
    return detail;
  }
  template <class T>
  std::shared_ptr<T> presented(const std::shared_ptr<Detail>& detail) {
    ui_->advance(1);
    return std::dynamic_pointer_cast<T>(detail->presentedViewController());
  }
};

TEST_F(HTTPSessionDetailTest, BodyViewsShowTheDecodedBody) {
  StoredExchange e{.responseHeaders =
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=iso-8859-1\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n",
                   .responseBody = "d\r\n{\"a\":[1,\"\xe9\"]}\r\n0\r\n\r\n"};
  auto detail = open(e);
  detail->openBody(false, Detail::BodyView::Text);
  auto text = presented<PLMHTTPBodyViewController>(detail);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->shownText(), "{\"a\":[1,\"\xc3\xa9\"]}");
  EXPECT_EQ(text->encoding(), "ISO-8859-1");
  text->dismissViewControllerAnimated(false);
  ui_->advance(1);

  detail->openBody(false, Detail::BodyView::JSON);
  auto json = presented<PLMHTTPBodyViewController>(detail);
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->language(), "json");
  EXPECT_EQ(json->shownText(), "{\n  \"a\": [\n    1,\n    \"\xc3\xa9\"\n  ]\n}");
  json->dismissViewControllerAnimated(false);
  ui_->advance(1);

  detail->openBody(false, Detail::BodyView::Hex);
  auto hex = presented<PLMHTTPBodyViewController>(detail);
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(hex->shownText().substr(0, 8), "7b226122");
  EXPECT_EQ(hex->shownText().size(), 26u);
}

// The raw text's title offers the character sets: one the bytes read in shows them so
// and names it; one they do not is refused, and the text and title stay.
TEST_F(HTTPSessionDetailTest, TheRawTextIsReadInTheCharacterSetChosen) {
  StoredExchange e{.responseHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
                   .responseBody = "caf\xc3\xa9"};
  auto detail = open(e);
  detail->openBody(false, Detail::BodyView::Text);
  auto text = presented<PLMHTTPBodyViewController>(detail);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->shownText(), "caf\xc3\xa9");
  ASSERT_TRUE(ui_->tap(text->container().titleBarButton().get()));
  ui_->advance(1);
  ASSERT_TRUE(ui_->alert());
  EXPECT_EQ(ui_->alert()->message(), plm_uppercase(captureText("PELLUMO_0237")));
  std::vector<std::string> offered;
  for (const auto& action : ui_->alert()->actions()) offered.push_back(action->title());
  for (const char* name : {"UTF-8", "ISO-8859-1", "US-ASCII", "UTF-16BE"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name;
  EXPECT_EQ(offered.back(), captureText("ACTION_CANCEL"));
  ASSERT_TRUE(ui_->answerAlert("ISO-8859-1"));
  ui_->advance(1);
  EXPECT_EQ(text->shownText(), "caf\xc3\x83\xc2\xa9") << "each byte a letter of Latin-1";
  EXPECT_TRUE(ui_->findText("ISO-8859-1"));
  EXPECT_EQ(text->encoding(), "UTF-8") << "the body's own stays";

  ASSERT_TRUE(ui_->tap(text->container().titleBarButton().get()));
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert("US-ASCII"));
  EXPECT_EQ(answer(captureText("ACTION_DONE")),
            std::make_pair(captureText("TITLE_ERROR"), captureText("PELLUMO_0238")));
  EXPECT_EQ(text->shownText(), "caf\xc3\x83\xc2\xa9");
  EXPECT_TRUE(ui_->findText("ISO-8859-1"));
}

TEST_F(HTTPSessionDetailTest, BodiesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    StoredExchange e;
    Detail::BodyView view;
    const char* message;  // nullptr: nothing shown
  } cases[] = {
      {"not JSON", {.responseBody = "plain"}, Detail::BodyView::JSON, "PELLUMO_0164"},
      {"JSON scalar", {.responseBody = "42"}, Detail::BodyView::JSON, "PELLUMO_0164"},
      {"broken gzip",
       {.responseHeaders = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", .responseBody = "\x1f\x8bzz"},
       Detail::BodyView::Text,
       "PELLUMO_0163"},
      {"no image", {.responseBody = "plain"}, Detail::BodyView::Image, "PELLUMO_0166"},
      {"empty body", {.responseBody = ""}, Detail::BodyView::Text, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto detail = open(c.e);
    detail->openBody(false, c.view);
    ui_->advance(1);
    if (!c.message) {
      EXPECT_EQ(detail->presentedViewController(), nullptr);
      continue;
    }
    EXPECT_EQ(answer(captureText("ACTION_OK")), std::make_pair(captureText("TITLE_ERROR"), captureText(c.message)));
  }
}

TEST_F(HTTPSessionDetailTest, AnImageBodyOpensTheImageViewer) {
  // The smallest GIF: one transparent pixel.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
      "D\x01\x00;",
      43);
  for (const auto& [type, body] : {std::pair{"image/png", pngBody()}, std::pair{"image/gif", gif}}) {
    SCOPED_TRACE(type);
    auto detail = open({.responseHeaders = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\n\r\n",
                        .responseBody = body});
    detail->openBody(false, Detail::BodyView::Image);
    EXPECT_NE(presented<PLMImageViewController>(detail), nullptr);
  }
}

// The script button: shown for a request with a method and header lines, it opens the
// request (body decoded) in the script editor; nothing for a head it cannot read.
TEST_F(HTTPSessionDetailTest, TheRequestOpensAsAScript) {
  struct Case {
    const char* name;
    StoredExchange e;
    const char* expected;  // nullptr: no button
  } cases[] = {
      {"GET", {.url = "https://api.example/a"}, "`https://api.example/a`"},
      {"gzip body",
       {.requestHeaders = "POST / HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n\r\n",
        .requestBody =
            [] {
              auto gz = captureGzipped(captureBytes("name=value"));
              return std::string(gz.begin(), gz.end());
            }()},
       "`name=value`"},
      {"no header line", {.requestHeaders = "GET / HTTP/1.1\r\n\r\n"}, nullptr},
      {"no method", {.requestHeaders = "\r\nHost: x\r\n\r\n"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto detail = open(c.e);
    auto button = detail->container().titleBar()->optionalButton();
    if (!c.expected) {
      EXPECT_EQ(detail->convertButton(), nullptr);
      continue;
    }
    ASSERT_NE(detail->convertButton(), nullptr);
    EXPECT_EQ(button, detail->convertButton());
    ASSERT_TRUE(ui_->tap(button.get()));
    auto editor = presented<PLMScriptEditViewController>(detail);
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(editor->currentText().find(c.expected), std::string::npos) << editor->currentText();
  }
}

TEST_F(HTTPSessionDetailTest, HeadsAreColouredByPart) {
  auto request = PLMHTTPExchangeText::requestHead("GET /a HTTP/1.1\r\nHost: x\r\nno colon\r\nEmpty:");
  EXPECT_EQ(request.string(), "GET /a HTTP/1.1\nHost: x\nEmpty:");
  auto same = [](const PLMUIColorPtr& a, const PLMUIColorPtr& b) { return a && b && a->isEqual(*b, {}); };
  EXPECT_TRUE(same(request.attributesAt(0).foregroundColor, PLMColorPanel::httpRecordSecondaryColor()));
  EXPECT_TRUE(same(request.attributesAt(16).foregroundColor, PLMColorPanel::httpRecordPrimaryColor()));
  auto response = PLMHTTPExchangeText::responseHead("HTTP/1.1 200 OK");
  EXPECT_TRUE(same(response.attributesAt(0).foregroundColor, PLMColorPanel::textColor()));
  EXPECT_TRUE(same(response.attributesAt(9).foregroundColor, PLMColorPanel::httpRecordSecondaryColor()));
  // A first line without a blank is left out.
  EXPECT_EQ(PLMHTTPExchangeText::requestHead("GET\r\nA: b").string(), "\nA: b");
}

// A rewritten URL is shown under the URL; none (or an empty one) leaves the URL alone.
TEST_F(HTTPSessionDetailTest, ARewrittenURLIsShownUnderTheURL) {
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {std::nullopt, 1}, {"", 1}, {"https://local.test/rewritten", 2}};
  for (const auto& [modified, rows] : cases) {
    SCOPED_TRACE(modified.value_or("none"));
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto detail = std::make_shared<Detail>(hub_->favorites(), PLMHTTPRecord{}, "https://local.test/a", modified);
    ui_->present(detail);
    ui_->advance(1);
    std::vector<std::string> ids{PLMHTTPSessionDetailRows::kURLId};
    if (rows == 2) ids.push_back(PLMHTTPSessionDetailRows::kModifiedURLId);
    ASSERT_EQ(listRowIds(*detail, PLMHTTPSessionDetailRows::kURLId), ids);
    EXPECT_EQ(detail->tableView().numberOfRowsInSection(*detail->sectionWithId(PLMHTTPSessionDetailRows::kURLId)),
              rows);
    if (rows == 2) EXPECT_TRUE(ui_->findText("https://local.test/rewritten"));
  }
}

// At phone width a long head wraps: its row takes every wrapped line (the URL's too).
TEST_F(HTTPSessionDetailTest, LongHeadsShowEveryWrappedLine) {
  auto detail = open({.url = "https://local.test/" + std::string(60, 'p'),
                      .responseHeaders = "HTTP/1.1 200 OK\r\nServer: BaseHTTP/0.6 Python/3.11.7\r\n"
                                         "Date: Tue, 15 Dec 2026 23:01:56 GMT\r\n"
                                         "Content-Type: application/json; charset=utf-8\r\nContent-Length: 23\r\n"
                                         "Set-Cookie: session=" +
                                         std::string(80, 'c') + "; Path=/; HttpOnly\r\n\r\n",
                      .responseBody = "{}"});
  PLMUITableView& table = detail->tableView();
  ASSERT_LE(table.bounds().width(), 400);
  using namespace PLMHTTPSessionDetailRows;
  for (const auto& [section, row] :
       {std::pair{kURLId, kURLId}, {kRequestHeadId, kHeadRowId}, {kResponseHeadId, kHeadRowId}}) {
    SCOPED_TRACE(section);
    auto cell = listCell(*detail, section, row);
    ASSERT_NE(cell, nullptr);
    const auto& label = *cell->textLabel();
    const std::string text = label.attributedText() ? label.attributedText()->string() : label.text();
    const size_t lines =
        PLMUIBreakLines(text, *label.font(), label.frame().width(), 0, PLMUILineBreakMode::WordWrap).size();
    EXPECT_GT(lines, std::string(section) == kRequestHeadId ? 1u : 2u);
    EXPECT_GE(label.frame().minY(), 0);
    EXPECT_LE(label.frame().maxY(), cell->bounds().height());
    EXPECT_GE(label.frame().height(), double(lines) * label.font()->lineHeight() - 0.5);
  }
}

// The export menu's HAR: a file "pellumo-<date>-<time>.har" shared, deleted once the
// sheet completes.
TEST_F(HTTPSessionDetailTest, TheHARExportIsSharedThenDeleted) {
  auto detail = open({.url = "https://example.com/data", .responseBody = "hello"});
  detail->exportButtonClicked();
  answer(captureText("PELLUMO_0887"));
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(detail->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  const std::string path = std::get<PLMUIActivityFile>(sheet->activityItems()[0]).path;
  const std::string name = PLMFiles::lastPathComponent(path);
  EXPECT_TRUE(name.size() == 27 && name.rfind("pellumo-", 0) == 0 && name.substr(16, 1) == "-" &&
              name.substr(23) == ".har")
      << name;
  auto document = nlohmann::json::parse(PLMFiles::readText(path).value_or("{}"));
  EXPECT_EQ(document["log"]["entries"][0]["request"]["url"], "https://example.com/data");
  EXPECT_EQ(document["log"]["entries"][0]["response"]["content"]["text"], "hello");
  ui_->advance(1);
  EXPECT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert(), sheet.get());
  answer("Cancel");
  EXPECT_FALSE(PLMFiles::exists(path));
}

}  // namespace
}  // namespace plm::test
