// The captured exchanges of a folder: which directories make rows and in what order,
// the index labels, the content line, and the search with its criteria together.
#include <gtest/gtest.h>

#include "CaptureScreenTest.h"
#include "UIRowsById.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMRequestRecords.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/capture/PLMCapturedSessions.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"
#include "ui/screens/capture/PLMHTTPSessionListViewCell.h"
#include "ui/screens/capture/PLMHTTPSessionListViewController.h"
#include "ui/screens/capture/PLMSearchOptionViewCell.h"
#include "ui/screens/capture/PLMSearchOptionViewController.h"

namespace plm::test {
namespace {

using List = PLMHTTPSessionListViewController;
namespace Sessions = PLMCapturedSessions;

class HTTPSessionListTest : public CaptureScreenTest {
 protected:
  std::string folder() const {
    return PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-01-000000");
  }
  std::shared_ptr<List> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto list = made<List>(PLMTo::CapturedSessions{.folder = folder()});
    ui_->present(list);
    ui_->advance(1);
    return list;
  }
};

TEST_F(HTTPSessionListTest, DirectoriesSortAsNumbersNewestFirst) {
  for (const char* name : {"2", "10", "9"})
    writeExchange(folder() + "/" + name, {.url = std::string("https://x/") + name});
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder() + "/x", std::string("plain file")));
  ASSERT_TRUE(PLMFiles::createDirectories(folder() + "/e"));
  auto list = open();
  ASSERT_TRUE(list->loaded());  // loaded once it showed
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& r : list->records())
    shown.push_back({Sessions::indexText(r.index, list->records().size()), r.absoluteURL.value_or("")});
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"03", "https://x/10"}, {"02", "https://x/9"}, {"01", "https://x/2"}}));
  EXPECT_EQ(list->records()[0].requestMethod, "GET");
  EXPECT_EQ(listRowIds(*list, List::kExchangesId), (std::vector<std::string>{"3", "2", "1"}));
}

// A row shows the whole URL, however long, and grows with it; an image response's row
// has a thumbnail at the right and keeps its URL to three lines.
TEST_F(HTTPSessionListTest, ARowShowsTheWholeURL) {
  const std::string longURL = "https://example.com/" + std::string(400, 'p');
  writeExchange(folder() + "/1", {.url = "https://example.com/a"});
  writeExchange(folder() + "/2", {.url = longURL});
  writeExchange(folder() + "/3",
                {.url = longURL + "/img", .responseHeaders = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n"});
  auto list = open();
  list->view()->layoutIfNeeded();
  auto cellOf = [&](const char* exchange) {
    auto cell = std::dynamic_pointer_cast<PLMHTTPSessionListViewCell>(listCell(*list, List::kExchangesId, exchange));
    if (cell) cell->layoutIfNeeded();
    return cell;
  };
  auto image = cellOf("3"), lengthy = cellOf("2"), plain = cellOf("1");
  ASSERT_TRUE(image && lengthy && plain);
  EXPECT_EQ(image->reuseIdentifier(), PLMHTTPSessionListViewCell::kImageIdentifier);
  ASSERT_TRUE(image->optionalImageView());
  EXPECT_EQ(image->absoluteURLLabel()->numberOfLines(), 3);
  EXPECT_EQ(lengthy->reuseIdentifier(), PLMHTTPSessionListViewCell::kPlainIdentifier);
  EXPECT_FALSE(lengthy->optionalImageView());
  EXPECT_EQ(lengthy->absoluteURLLabel()->text(), longURL);
  EXPECT_EQ(lengthy->absoluteURLLabel()->numberOfLines(), 0);
  EXPECT_EQ(lengthy->httpMethodLabel()->text(), PLMRequestInfo::markStringFromHTTPMethod("GET").value_or(""));
  // The long URL's lines all stand inside its row, which is taller than a short one's.
  EXPECT_GT(lengthy->frame().height(), plain->frame().height() + 3 * 15);
  const PLMRect url = lengthy->absoluteURLLabel()->convertRectToView(lengthy->absoluteURLLabel()->bounds(),
                                                                     lengthy->contentView().get());
  EXPECT_LE(url.maxY(), lengthy->contentView()->bounds().height());
}

TEST_F(HTTPSessionListTest, IndexWidthFollowsTheNumberOfRecords) {
  EXPECT_EQ(Sessions::indexText(7, 99), "07");
  EXPECT_EQ(Sessions::indexText(1, 100), "001");
  EXPECT_EQ(Sessions::indexText(100, 100), "100");
  EXPECT_EQ(Sessions::indexText(1, 1000), "0001");
}

TEST_F(HTTPSessionListTest, TheContentLineShowsStatusTypeAndSize) {
  struct Case {
    const char* name;
    std::string head;
    int64_t size;
    std::string line;
    bool image;
  } cases[] = {
      {"html", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 1536, "200  text/html \u2022 1KB",
       false},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0, "200  text/html", false},
      {"no status", "HTTP/1.1 OK\r\nContent-Type: text/html\r\n", 10, "", false},
      {"status 0", "HTTP/1.1 0 OK\r\nContent-Type: image/png\r\n", 10, "", true},
      {"not content-type", "HTTP/1.1 200 OK\r\nX-Content-Type: image/png\r\n", 10, "200", false},
      {"upper-case image", "HTTP/1.1 200 OK\r\ncontent-type: IMAGE/PNG\r\n", 1023, "200  IMAGE/PNG \u2022 1023B", true},
      {"large", "HTTP/1.1 206 Partial\r\nContent-Type: video/mp4\r\n", 1073741824, "206  video/mp4 \u2022 1.00GB",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = Sessions::contentLine(c.head, c.size);
    EXPECT_EQ(line.text.string(), c.line);
    EXPECT_EQ(line.image, c.image);
  }
}

// Criteria hold together; the URL ignores case, heads do not; bodies are searched after
// decoding (here from chunked framing).
TEST_F(HTTPSessionListTest, SearchCriteriaHoldTogether) {
  writeExchange(folder() + "/1", {.url = "https://api.example.com/Login",
                                  .requestHeaders = "POST /Login HTTP/1.1\r\nHost: api.example.com\r\n\r\n",
                                  .requestBody = "user=alice",
                                  .responseHeaders = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  .responseBody = "5\r\ntoken\r\n0\r\n\r\n"});
  writeExchange(folder() + "/2", {.url = "https://cdn.example.com/login.png",
                                  .requestHeaders = "GET /login.png HTTP/1.1\r\nHost: cdn.example.com\r\n\r\n",
                                  .responseHeaders = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n",
                                  .responseBody = "PNG"});
  auto records = Sessions::loadRecords(*hub_->requestRecords(), folder(), false);
  auto urls = [&](const List::SearchOptions& options) {
    std::vector<std::string> out;
    for (const auto& r : Sessions::filterRecords(records, options)) out.push_back(r.absoluteURL.value_or(""));
    return out;
  };
  using V = std::vector<std::string>;
  const std::string api = "https://api.example.com/Login", cdn = "https://cdn.example.com/login.png";
  EXPECT_EQ(urls({}), (V{cdn, api}));
  EXPECT_EQ(urls({{1, "LOGIN"}}), (V{cdn, api}));
  EXPECT_EQ(urls({{1, "login"}, {2, "POST"}}), (V{api}));
  EXPECT_EQ(urls({{2, "post"}}), V{});
  EXPECT_EQ(urls({{5, "token"}}), (V{api}));
  EXPECT_EQ(urls({{5, "5\r\ntoken"}}), V{});
  EXPECT_EQ(urls({{3, "alice"}, {4, "image"}}), V{});
  EXPECT_EQ(urls({{1, ""}, {4, "image/png"}}), (V{cdn}));
}

// The search sheet hands its texts back and the list shows what matches; a row opens
// the exchange.
TEST_F(HTTPSessionListTest, TheSearchSheetFiltersTheRows) {
  writeExchange(folder() + "/1", {.url = "https://a.example/"});
  writeExchange(folder() + "/2", {.url = "https://b.example/"});
  auto list = open();
  list->searchButtonClicked();
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMSearchOptionViewController>(list->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  sheet->setText(1, "b.example");
  sheet->doneButtonClicked();
  ui_->advance(1);
  ASSERT_EQ(list->searchResultRecords().size(), 1u);
  EXPECT_EQ(list->searchResultRecords()[0].absoluteURL, "https://b.example/");
  list->openRecord(list->searchResultRecords()[0]);
  ui_->advance(1);
  EXPECT_NE(std::dynamic_pointer_cast<PLMHTTPSessionDetailViewController>(list->presentedViewController()), nullptr);
}

// The header fields' quick fills put their text in place of what was typed; Done hands
// back each text trimmed of blanks and tabs, and a field left blank searches nothing.
TEST_F(HTTPSessionListTest, QuickFillsAndTrimmedTextsReachTheList) {
  writeExchange(folder() + "/1", {.url = "https://a.example/",
                                  .requestHeaders = "POST / HTTP/1.1\r\nHost: a.example\r\n\r\n",
                                  .responseHeaders = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n"});
  writeExchange(folder() + "/2", {.url = "https://b.example/"});
  auto list = open();
  list->searchButtonClicked();
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMSearchOptionViewController>(list->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  sheet->setText(2, "GE");
  sheet->setText(3, " \t ");
  sheet->reload();
  ui_->advance(1);
  // The strips offer what they should, in order.
  for (const char* text : {"GET", "POST", "PUT", "OPTIONS", "HEAD", "text", "json", "javascript", "image", "video"})
    EXPECT_TRUE(ui_->findText(text)) << text;
  ASSERT_TRUE(ui_->tapText("POST"));
  ASSERT_TRUE(ui_->tapText("image"));
  ui_->advance(1);
  EXPECT_EQ(sheet->text(2), "POST");
  EXPECT_TRUE(ui_->findKind<PLMUITextField>([](PLMUITextField& f) { return f.text() == "POST"; })) << "shown at once";
  auto url = std::dynamic_pointer_cast<PLMSearchOptionViewCell>(
      listCell(*sheet, PLMSearchOptionViewController::kFieldsId, PLMSearchOptionViewController::fieldId(1)));
  ASSERT_TRUE(url);
  ASSERT_TRUE(ui_->type(url->textField().get(), "  a.example\t", true));
  sheet->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(list->searchOptions(), (List::SearchOptions{{1, "a.example"}, {2, "POST"}, {4, "image"}}));
  ASSERT_EQ(list->searchResultRecords().size(), 1u);
  EXPECT_EQ(list->searchResultRecords()[0].absoluteURL, "https://a.example/");
}

}  // namespace
}  // namespace plm::test
