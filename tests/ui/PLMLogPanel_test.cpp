// The log panel headless: what its text rules give (lines, tail, byte search) and what
// it shows of small, long and too large files, on the engine connecting, and on a pull
// past its end in the application's main screen.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "PLMTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/viewers/PLMLogContentViewController.h"
#include "ui/screens/viewers/PLMLogText.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMPanelStrip.h"

namespace log_panel {

namespace T = PLMLogText;

TEST(LogText, LinesAndTheirEndings) {
  const std::tuple<const char*, size_t, std::string> cases[] = {
      {"", 0, ""}, {"a", 1, "a"}, {"a\n", 1, "a\n"}, {"a\r\nb\rc\nd", 4, "a\r\nb"}, {"a\n\nb\n", 3, "a\n"},
  };
  for (const auto& [text, lines, firstTwo] : cases) {
    EXPECT_EQ(T::countLines(text), lines) << text;
    EXPECT_EQ(T::firstLines(text, 2), firstTwo) << text;
  }
}

TEST(LogText, TheTailStartsAtTheNthNewlineFromTheEnd) {
  EXPECT_EQ(T::tailStart("l1\nl2\nl3\nl4\n", 2), 8u);  // "\nl4\n": the 2nd newline from the end
  EXPECT_EQ(T::tailStart("l1\nl2\nl3\nl4\n", 9), 2u);  // fewer: the first newline
  EXPECT_EQ(T::tailStart("no newline", 3), 10u);       // none: the length
}

TEST(LogText, ByteSearchKeepsTheLastMatchesInFileOrder) {
  // The last line has no newline and still counts.
  const std::string log = "error one\ninfo\nERROR two\nwarn err three";
  auto found = T::searchBytes(log, "err");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (T::Match{"error one\n", 0, 3}));
  EXPECT_EQ(found[1], (T::Match{"ERROR two\n", 0, 3}));
  EXPECT_EQ(found[2], (T::Match{"warn err three", 5, 3}));
  EXPECT_EQ(T::searchBytes(log, "err", 2).front().line, "ERROR two\n");
  EXPECT_TRUE(T::searchBytes(log, "").empty());
  EXPECT_TRUE(T::searchBytes(std::string("bad \xff err\n"), "err").empty());
  // 1,001 matching lines keep the last 1,000.
  std::string many;
  for (int i = 0; i < 1001; i++) many += "err " + std::to_string(i) + "\n";
  auto last = T::searchBytes(many, "err");
  ASSERT_EQ(last.size(), 1000u);
  EXPECT_EQ(last.front().line, "err 1\n");
  EXPECT_EQ(last.back().line, "err 1000\n");
}

class LogPanelTest : public plm::test::HomeTest {
 protected:
  std::string writeLog(const std::string& name, const std::string& content) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::shared_ptr<PLMLogContentViewController> show(const std::string& path) {
    latest_ = path;
    panel_ = std::make_shared<PLMLogContentViewController>(nullptr, nullptr, nullptr, [this] { return latest_; });
    // One headless face at a time: the clock leaves virtual time when one goes.
    ui_.reset();
    ui_ = std::make_unique<PLMUIHeadless>();
    ui_->setRoot(panel_);
    waitFor([&] { return !panel_->textView().text().empty(); });
    return panel_;
  }
  // The reads run off the main queue: a search through megabytes under the sanitizer on
  // a loaded machine takes seconds, so the wait is bounded by the clock, not by rounds.
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui_->advance(0.05);
    }
  }
  static std::string lines(int n) {
    std::string text;
    for (int i = 1; i <= n; i++) text += "line " + std::to_string(i) + (i < n ? "\n" : "");
    return text;
  }
  std::optional<std::string> latest_;
  std::shared_ptr<PLMLogContentViewController> panel_;
  std::unique_ptr<PLMUIHeadless> ui_;
};

// 1,000 lines show whole at once; 1,001 go through the loading overlay (the first 1,000
// lines, then the whole file).
TEST_F(LogPanelTest, LongLogsShowInTwoSteps) {
  // Where the text view stands: its end, or its top.
  const auto atEnd = [](const PLMUITextView& t) {
    const double end = t.contentSize().height - t.bounds().height() + t.contentInset().bottom;
    return end > 0 && std::abs(t.contentOffset().y - end) <= 10;
  };
  const auto atTop = [](const PLMUITextView& t) { return t.contentOffset().y + t.contentInset().top <= 10; };
  const uint64_t overlays = PLMLoadingIndicatorView::shownCount();
  auto panel = show(writeLog("a.log", lines(1000)));
  EXPECT_TRUE(panel->textView().text() == lines(1000));
  EXPECT_EQ(PLMLoadingIndicatorView::shownCount(), overlays);
  ui_->advance(1);
  EXPECT_TRUE(atEnd(panel->textView())) << panel->textView().contentOffset().y;
  auto longer = show(writeLog("b.log", lines(1001)));
  EXPECT_TRUE(longer->textView().text() == lines(1000));
  EXPECT_EQ(PLMLoadingIndicatorView::shownCount(), overlays + 1);
  ui_->advance(1);
  EXPECT_TRUE(longer->textView().text() == lines(1001));
  EXPECT_TRUE(atTop(longer->textView())) << longer->textView().contentOffset().y;
}

// 8 MiB is read whole, one byte more is not; such a file shows the notice, and the
// engine connecting with it shows its tail instead of reading it whole.
TEST_F(LogPanelTest, TheEightMegabyteGuardHoldsOnConnectToo) {
  EXPECT_TRUE(T::readsWhole(8388608));
  EXPECT_FALSE(T::readsWhole(8388609));
  // 8 MiB of 64-byte lines.
  std::string big;
  while (big.size() < 8 * 1024 * 1024) big += std::string(63, 'x') + "\n";
  auto guarded = show(writeLog("pellumo-tunnel 2026-12-15-101010.log", big + "\nlast line"));
  EXPECT_EQ(guarded->textView().text(), PLMLanguageManager::text("PELLUMO_0643"));
  EXPECT_FALSE(guarded->currentLogURL());
  guarded->engineStatusChanged(PLMEngineStatus::Connected);
  EXPECT_EQ(guarded->currentLogURL(), latest_);
  waitFor([&] { return guarded->textView().text().ends_with("last line"); });
  const std::string& shown = guarded->textView().text();
  EXPECT_TRUE(shown.starts_with("Log file 2026-12-15-101010 ")) << shown.substr(0, 80);
  EXPECT_LT(shown.size(), 70000u);  // the last 1,000 lines, never the whole file
}

// The tail of a large log is shown from its file's mapping, and a search still reads the
// whole file, its first line too.
TEST_F(LogPanelTest, ASearchAfterALargeLogsTailReadsTheWholeFile) {
  std::string big = "first marker\n";
  while (big.size() < 9 * 1024 * 1024) big += std::string(63, 'x') + "\n";
  auto panel = show(writeLog("pellumo-tunnel 2026-12-15-111111.log", big + "last marker"));
  ASSERT_EQ(panel->textView().text(), PLMLanguageManager::text("PELLUMO_0643"));
  panel->toolbarScrollBottomActionHandler();
  waitFor([&] { return panel->textView().text().ends_with("last marker"); });
  ASSERT_TRUE(panel->textView().text().ends_with("last marker"));
  EXPECT_EQ(panel->textView().text().find("first marker"), std::string::npos);
  panel->searchWithText("marker");
  waitFor([&] { return panel->textView().attributedText().has_value(); });
  ASSERT_TRUE(panel->textView().attributedText());
  EXPECT_EQ(panel->textView().attributedText()->string(), "first marker\nlast marker");
}

// The search alert's text is trimmed; a byte search shows the matching lines, and the
// panel then follows the file no more.
TEST_F(LogPanelTest, SearchShowsMatchingLinesAndStopsFollowing) {
  auto panel = show(writeLog("c.log", "boot\nerror: a\nok\nwarn Error b"));
  panel->toolbarSearchActionHandler();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  ui_->alert()->textFields()[0]->setText("  err ");
  ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_OK")));
  waitFor([&] { return panel->textView().attributedText().has_value(); });
  ASSERT_TRUE(panel->textView().attributedText());
  EXPECT_EQ(panel->textView().attributedText()->string(), "error: a\nwarn Error b");
  EXPECT_TRUE(panel->isSearchingLog());
  latest_ = writeLog("d.log", "new");
  panel->engineStatusChanged(PLMEngineStatus::Connected);
  EXPECT_NE(panel->currentLogURL(), latest_);
}

// The tool bar holds search, slot 2, slot 3, DNS and slot 5 as the preferences choose;
// slot 5 goes from a screen narrower than 375 points.
TEST_F(LogPanelTest, ToolbarSlotsFollowThePreferencesAndTheWidth) {
  struct Case {
    int64_t item2, item3, item5;
    double width;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {0, 0, 0, 390, {"search", "add", "traffic", "dns", "task", "fixed"}},
      {1, 1, 1, 390, {"search", "list", "speed", "dns", "event", "fixed"}},
      {2, 3, 2, 375, {"search", "task", "traffic", "dns", "add", "fixed"}},
      {3, 0, 3, 374, {"search", "event", "traffic", "dns", "fixed"}},
      {7, 2, 9, 390, {"search", "add", "traffic", "dns", "task", "fixed"}},
  };
  const std::string log = writeLog("t.log", "line");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto d = PLMUserDefaults::standard();
    d->setInteger(kPLMPanelToolbarItem2PreferAlternateAction, c.item2);
    d->setInteger(kPLMPanelToolbarItem3PreferAlternateAction, c.item3);
    d->setInteger(kPLMPanelToolbarItem5PreferAlternateAction, c.item5);
    ui_.reset();
    ui_ = std::make_unique<PLMUIHeadless>(PLMSize{c.width, 844});
    auto toolbar = std::make_shared<PLMToolBar>();
    auto panel = std::make_shared<PLMLogContentViewController>(toolbar, nullptr, nullptr, [log] { return log; });
    auto host = std::make_shared<PLMUIViewController>();
    ui_->setRoot(host);
    host->addChildViewController(panel);
    host->view()->addSubview(panel->view());
    panel->view()->setFrame(host->view()->bounds());
    panel->didMoveToParentViewController(host.get());
    panel->updateToolbarItems();
    ui_->settle();
    EXPECT_EQ(panel->toolbarActions(), c.row);
    EXPECT_EQ(toolbar->items().size(), c.row.size());
  }
}

// The main screen's delegate calls a panel sends, as a recording.
struct RecordingPanelDelegate : PLMDataContentViewControllerDelegate {
  std::vector<std::string> calls;
  void dataContentViewControllerDidSwipeUpRapidly(PLMDataContentViewController&) override { calls.push_back("up"); }
  void dataContentViewControllerDidSwipeDownRapidly(PLMDataContentViewController&) override { calls.push_back("down"); }
};

// A quick stroke on the text goes to the delegate by its direction; a slow one sends
// nothing.
TEST_F(LogPanelTest, QuickStrokesAreReportedByDirection) {
  auto panel = show(writeLog("e.log", lines(400)));
  auto recording = std::make_shared<RecordingPanelDelegate>();
  panel->delegate = recording;
  const PLMRect area = ui_->frameInWindow(panel->view().get());
  const double x = area.midX(), low = area.maxY() - 150, high = area.minY() + 150;
  const struct {
    const char* name;
    PLMPoint from, to;
    double seconds;
    std::vector<std::string> calls;
  } strokes[] = {
      {"quick up", {x, low}, {x, high}, 0.1, {"up"}},
      {"quick down", {x, high}, {x, low}, 0.1, {"down"}},
      {"slow up", {x, low}, {x, high}, 3.0, {}},
  };
  for (const auto& s : strokes) {
    SCOPED_TRACE(s.name);
    ui_->advance(5);  // any deceleration ends
    recording->calls.clear();
    ui_->drag(s.from, s.to, 10, s.seconds);
    EXPECT_EQ(recording->calls, s.calls);
  }
}

class LogPanelOnMainScreenTest : public plm::test::UIHubTest {};

// The log panel the main screen makes follows nothing by itself: a line the engine
// writes after it opened shows once the text is pulled up past its end. A pull down
// past its top moves the main screen's top bar, as every panel's pull does.
TEST_F(LogPanelOnMainScreenTest, APullPastTheEndShowsWhatTheEngineWroteSince) {
  plm::test::useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  const std::string dir = PLMFileManager::logDirectoryURL();
  PLMFiles::createDirectories(dir);
  const std::string log = dir + "/pellumo-tunnel 2026-12-18-100000.log";
  std::string first;
  for (int i = 1; i <= 80; i++) first += "[PLMPacketTunnelProvider] line " + std::to_string(i) + "\n";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(log, first));
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  main->strip().selectKind(PLMPanelKind::Log);
  ui_->advance(1);
  auto panel = std::dynamic_pointer_cast<PLMLogContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  ASSERT_TRUE(plm::test::eventually([&] {
    ui_->advance(0.1);
    return panel->textView().text() == first;
  }));

  // The engine writes on; the panel shows it only when asked.
  std::ofstream(log, std::ios::app) << "[PLMTCPPath] written after the panel opened\n";
  ui_->advance(2);
  EXPECT_EQ(panel->textView().text(), first);
  // The panel's own area: its text view reaches up under the top bar.
  const PLMRect area = ui_->frameInWindow(panel->view().get());
  const double x = area.midX();
  ui_->drag({x, area.maxY() - 120}, {x, area.minY() + 120}, 10, 0.15);
  ui_->advance(2);
  EXPECT_NE(panel->textView().text().find("written after the panel opened"), std::string::npos)
      << panel->textView().text().substr(panel->textView().text().size() - 120);

  // Pulled down past its top, held: the top bar follows; let go: it rests again.
  ui_->advance(2);
  panel->scrollToTop();
  ui_->advance(2);
  const PLMPoint from{x, area.minY() + 120};
  ui_->drag(from, {x, from.y + 300}, 10, 0.3, false);
  ui_->settle();
  EXPECT_GT(main->mainView().topBarContainerView()->transform().ty, 0);
  ui_->drag({x, from.y + 300}, {x, from.y + 300}, 1, 0.05, true);
  ui_->advance(1);
  EXPECT_TRUE(main->mainView().topBarContainerView()->transform().isIdentity());
}

// A search's results open on their first line, below the main screen's top bar and
// strip, wherever the log stood and whichever way the search read it.
TEST_F(LogPanelOnMainScreenTest, SearchResultsOpenOnTheirFirstLineBelowTheHeader) {
  plm::test::useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  const std::string dir = PLMFileManager::logDirectoryURL();
  PLMFiles::createDirectories(dir);
  const std::string log = dir + "/pellumo-tunnel 2026-12-18-100000.log";
  std::string text;
  for (int i = 1; i <= 600; i++)
    text += "[PLMPacketTunnelProvider] " + std::string(i % 2 ? "match" : "other") + " line " + std::to_string(i) + "\n";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(log, text));
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  main->strip().selectKind(PLMPanelKind::Log);
  ui_->advance(1);
  auto panel = std::dynamic_pointer_cast<PLMLogContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  ASSERT_TRUE(plm::test::eventually([&] {
    ui_->advance(0.1);
    return panel->textView().text().ends_with("line 600\n");
  }));
  PLMUITextView& view = panel->textView();
  const std::pair<const char*, const char*> searches[] = {{"match", "[PLMPacketTunnelProvider] match line 1\n"},
                                                          {"MATCH line 5", "[PLMPacketTunnelProvider] match line 5\n"}};
  for (const auto& search : searches) {
    const char* query = search.first;
    const std::string first = search.second;
    SCOPED_TRACE(query);
    // At the end, where the panel stands once it has shown the log (or earlier results).
    panel->toolbarScrollBottomActionHandler();
    ui_->advance(2);
    ASSERT_GT(view.contentOffset().y, 1000);
    panel->searchWithText(query);
    ASSERT_TRUE(plm::test::eventually([&] {
      ui_->advance(0.1);
      return view.attributedText() && view.attributedText()->string().starts_with(first);
    }));
    ui_->advance(2);
    EXPECT_EQ(view.contentOffset().y, -view.contentInset().top);
    // The first line's top, in the window, is below the top bar and its blurred edge.
    const double header = ui_->frameInWindow(main->mainView().topBarBackgroundEffectView().get()).maxY();
    EXPECT_GE(ui_->frameInWindow(&view).minY() - view.contentOffset().y + view.textContainerInset().top, header);
  }
}

}  // namespace log_panel
