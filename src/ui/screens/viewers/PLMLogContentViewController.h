#pragma once
// The log panel of the main screen: the engine's newest log file as text, scrolled to
// its end. A file of more than 8 MiB is never read whole: the panel says so and shows
// the file's last 1,000 lines when asked (the scroll-to-end button, a pull past the end,
// the engine connecting with a new file). The search item finds lines ignoring case:
// over the file's bytes (the last 1,000 matching lines, in file order) or, without a
// read file, over the shown text. Once searched, the panel follows the file no more for
// the rest of its life, an empty search included; a new appearance still shows the
// whole file again.
//
// The panel is its text view's scroll delegate: a pull past the end reads the file again,
// and pulls and quick swipes go to the main screen as every panel's do.
//
// Contract: main thread only. Files are read and searched on a global queue; results
// come back to the main queue and are dropped once the panel is gone.
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMDashboardKinds.h"
#include "platform/PLMMappedFile.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/screens/PLMDataContentViewController.h"

class PLMEngineControl;
class PLMStatisticsStore;
class PLMDelayScrollTextView;
class PLMLogContentView;

class PLMLogContentViewController : public PLMDataContentViewController, public PLMUITextViewDelegate {
 public:
  // `latestLogFile` answers the newest log file (default: the log helper's).
  using LatestLogFile = std::function<std::optional<std::string>()>;
  PLMLogContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMEngineControl> engine,
                              std::shared_ptr<PLMStatisticsStore> statistics, LatestLogFile latestLogFile = {});
  std::string className() const override { return "PLMLogContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Log; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  PLMDelayScrollTextView& textView() const { return *textView_; }
  const std::optional<std::string>& currentLogURL() const { return currentLogURL_; }
  bool isSearchingLog() const { return searchingLog_; }
  uint64_t tempLogStartIndex() const { return tempLogStartIndex_; }

  // ---- what the user and the engine do
  void reloadLog();
  void loadLastPartOfLog(bool scrollToBottom);
  void engineStatusChanged(PLMEngineStatus status);
  void toolbarScrollBottomActionHandler();
  void toolbarSearchActionHandler() override;
  void searchWithText(const std::string& text);
  void scrollToBottom();
  void scrollToTop() override;
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }
  void adjustContentOffset() override;

  // ---- the text view's scrolling
  void scrollViewDidScroll(PLMUIScrollView& scrollView) override;
  void scrollViewWillEndDragging(PLMUIScrollView& scrollView, PLMPoint velocity, PLMPoint& targetOffset) override;

 private:
  void readOnAppearance();
  void showWhole(const std::string& text);
  void applySelectableRule();

  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  LatestLogFile latestLogFile_;
  std::shared_ptr<PLMLogContentView> view_;
  std::shared_ptr<PLMDelayScrollTextView> textView_;  // the view's
  std::optional<std::string> currentLogURL_;
  std::optional<PLMDate> lastModifiedDate_;
  // The bytes the search reads: a log read whole, or the mapping of a large one's file
  // (its tail is all that is shown, so nothing holds the whole in memory).
  struct SearchedBytes {
    std::optional<PLMData> read;
    std::shared_ptr<const PLMMappedFile> mapped;
    std::string_view view() const;
  };
  std::shared_ptr<const SearchedBytes> originalCompletedLog_;
  std::optional<std::string> textToSearch_;
  bool searchingLog_ = false;
  uint64_t tempLogStartIndex_ = 0;
  PLMConnection statusConnection_;
};
