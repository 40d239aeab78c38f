#pragma once
// The activity panel: newest first, the TCP or UDP connections of the request-log
// database the engine is writing now, with the counts of both lists, of refused
// domains and of script-engine records. It follows the engine's writes live: writes
// to the database or its write-ahead log (inotify) insert the new rows at the top
// while the list rests there; scrolled away, nothing changes until it comes back to
// the top, which inserts every missed row at once. The main screen's once-a-second
// refresh only notices a new database (the engine started again).
//
// Row r of a list of N rows shows the record with id N - r. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUITableView.h"
#include "ui/screens/panels/PLMDataContentViewController.h"
#include "ui/screens/panels/PLMRequestLogReader.h"
#include "ui/screens/panels/PLMRequestRowContent.h"

class PLMStatisticsStore;
class PLMEngineControl;
class PLMFolderWatch;
class PLMRequestContentView;
class PLMRequestInfo;

class PLMRequestContentViewController : public PLMDataContentViewController,
                                        public PLMUITableViewDataSource,
                                        public PLMUITableViewDelegate {
 public:
  PLMRequestContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                  std::shared_ptr<PLMEngineControl> engine,
                                  std::shared_ptr<PLMRequestLogReader> reader = nullptr);
  ~PLMRequestContentViewController() override;
  std::string className() const override { return "PLMRequestContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Activity; }
  PLMRequestContentView& contentView();

  void loadView() override;
  void viewDidLoad() override;
  void willMoveToParentViewController(PLMUIViewController* parent) override;

  // ---- panel hooks
  void refreshInfo() override { updateWithReloadForVisibleCells(false); }
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }
  void scrollToTop() override;
  void adjustContentOffset() override;

  // ---- the data
  // Opens the newest database when it changed and reads the four counts; the TCP and
  // UDP counts are taken only when the shown list's count changed.
  void updateRequestInfo();
  // The refresh: nothing while scrolled into the list; a new database reloads the list;
  // with `reloadVisible`, new rows of the same database are inserted at the top, or
  // the rows in view are refreshed in place.
  void updateWithReloadForVisibleCells(bool reloadVisible);
  // Watches the database's and its write-ahead log's writes (a file that cannot be
  // watched yet is watched from the next database switch on).
  void observeDatabaseURL(const std::optional<std::string>& path);
  void reloadForVisibleCells();
  void showTCPList(bool tcp);
  bool isTCPSectionVisible() const { return tcpVisible_; }
  int64_t numberOfTCPRows() const { return tcpRows_; }
  int64_t numberOfUDPRows() const { return udpRows_; }
  int64_t numberOfStackRows() const { return stackRows_; }
  int64_t numberOfEngineRows() const { return engineRows_; }
  const std::optional<std::string>& currentReadURL() const { return currentReadURL_; }
  bool isWatchingDatabase() const { return pathWatch_ != nullptr; }
  bool isWatchingWriteAheadLog() const { return walWatch_ != nullptr; }

  // What the last refresh asked of the list: nothing, a whole reload, rows inserted at
  // the top (`rows` of them) or the rows in view refreshed in place.
  struct ListChange {
    enum class Kind { None, Reload, Insert, InPlace } kind = Kind::None;
    int64_t rows = 0;
    bool operator==(const ListChange&) const = default;
  };
  const ListChange& lastListChange() const { return lastListChange_; }

  // The record a tap on the row opens, with the live byte counts of a connection still
  // open; nullptr when the log has no record with the row's id.
  std::shared_ptr<PLMRequestInfo> recordForRow(int64_t row);
  // The records the request search gets: the newest 3,600 of the shown list, counts the
  // engine has not written taken live, or 0.
  std::vector<std::shared_ptr<PLMRequestInfo>> recordsForSearch();
  static constexpr int64_t kSearchLimit = 3600;
  // Counts the engine has not written yet (negative) taken from its live entry.
  static void takeLiveByteCounts(PLMRequestInfo& record, const PLMRequestInfo* live);

  // ---- the tool bar's search: the request search over the shown list's records.
  void toolbarSearchActionHandler() override;

  // ---- table
  int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) override;
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) override;
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) override;
  void didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) override;
  void scrollViewDidScroll(PLMUIScrollView& scrollView) override;
  void scrollViewWillEndDragging(PLMUIScrollView& scrollView, PLMPoint velocity, PLMPoint& targetOffset) override;
  void scrollViewDidEndDragging(PLMUIScrollView& scrollView, bool decelerate) override;
  void scrollViewDidEndDecelerating(PLMUIScrollView& scrollView) override;

 private:
  struct Counts {
    int64_t engine = 0, stack = 0, tcp = 0, udp = 0;
  };
  Counts readCounts();
  void takeListCounts(const Counts& counts);
  void writeCounters();
  double restOffset();
  const PLMRequestInfo* liveEntry(bool tcp, int64_t index) const;
  PLMRequestRowContent rowContent(int64_t row, int64_t rowCount);
  void stopWatches();
  void watchWriteAheadLog();

  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMRequestLogReader> reader_;
  bool tcpVisible_ = true;
  int64_t tcpRows_ = 0, udpRows_ = 0, stackRows_ = 0, engineRows_ = 0;
  std::optional<std::string> currentReadURL_;
  std::shared_ptr<PLMFolderWatch> pathWatch_, walWatch_;
  ListChange lastListChange_;
  std::vector<uint64_t> observers_;
};
