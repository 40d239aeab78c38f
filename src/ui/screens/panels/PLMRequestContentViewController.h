#pragma once
// The activity panel: newest first, the TCP or UDP connections of the request-log
// database the engine is writing now, with the counts of both lists, of refused
// domains and of script-engine records. It follows the engine's writes live: writes
// to the database or its write-ahead log (inotify) insert the new rows at the top
// while the list rests there; scrolled away, nothing changes until it comes back to
// the top, which inserts every missed row at once. The main screen's once-a-second
// refresh only notices a new database (the engine started again).
//
// The list is its child (PLMRequestListViewController), its rows by the records' ids.
// Main thread only. Every read of the log goes through the records store, on its
// queue: the counts come back with each refresh, a row shows blank until its page is
// read (then the rows in view with the page's ids are filled in).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMRequestRecords.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/screens/PLMDataContentViewController.h"

class PLMFolderWatch;
class PLMRequestContentView;
class PLMRequestListViewController;

class PLMRequestContentViewController : public PLMDataContentViewController {
 public:
  PLMRequestContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMRequestRecords> records);
  ~PLMRequestContentViewController() override;
  std::string className() const override { return "PLMRequestContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Activity; }
  PLMRequestContentView& contentView();
  const std::shared_ptr<PLMRequestListViewController>& list() const { return list_; }

  void viewDidLoad() override;
  void willMoveToParentViewController(PLMUIViewController* parent) override;

  // ---- panel hooks
  void refreshInfo() override { updateWithReloadForVisibleCells(false); }
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }
  void scrollToTop() override;
  void adjustContentOffset() override;

  // ---- the data
  // Reads the newest database's counts (watching it when it is new); the TCP and UDP
  // counts are taken only when the shown list's count changed. `then` follows.
  void updateRequestInfo(std::function<void(const PLMRequestRecords::State&)> then = {});
  // The refresh: nothing while scrolled into the list (when asked, or when the counts
  // come back); a new database reloads the list; with `reloadVisible`, new rows of the
  // same database are inserted at the top, or the rows in view are refreshed in place.
  void updateWithReloadForVisibleCells(bool reloadVisible);
  // Watches the database's and its write-ahead log's writes (a file that cannot be
  // watched yet is watched from the next database switch on); once watched, the counts
  // are read again, as a write may have come between the last read and the watch.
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

  // What the refreshes asked of the list, in order, since forgetListChanges(): a whole
  // reload, rows inserted at the top (`rows` of them) or the rows in view refreshed in
  // place.
  struct ListChange {
    enum class Kind { Reload, Insert, InPlace } kind = Kind::Reload;
    int64_t rows = 0;
    bool operator==(const ListChange&) const = default;
  };
  const std::vector<ListChange>& listChanges() const { return listChanges_; }
  void forgetListChanges() { listChanges_.clear(); }

  // ---- the tool bar's search: the request search over the shown list's kind.
  void toolbarSearchActionHandler() override;

 private:
  using Counts = PLMRequestRecords::Counts;
  void applyRequestInfo(const PLMRequestRecords::State& state);
  void applyRefresh(const PLMRequestRecords::State& state, bool reloadVisible);
  void takeListCounts(const Counts& counts);
  void writeCounters();
  // Shows the counts taken: the list grown, or afresh (PLMRequestListViewController::show).
  void showList(bool afresh = false);
  double restOffset();
  PLMRecordKind shownKind() const { return tcpVisible_ ? PLMRecordKind::TCP : PLMRecordKind::UDP; }
  // A block that runs `f` while the panel lives.
  template <class F>
  auto whileAlive(F f);
  void stopWatches();
  // With `catchUp`, a watch that begins now reads the counts once more.
  void watchWriteAheadLog(bool catchUp = true);
  void catchUpAfterNewWatch();

  std::shared_ptr<PLMRequestRecords> records_;
  std::shared_ptr<PLMRequestListViewController> list_;
  PLMConnections connections_;
  bool tcpVisible_ = true;
  int64_t tcpRows_ = 0, udpRows_ = 0, stackRows_ = 0, engineRows_ = 0;
  std::optional<std::string> currentReadURL_;
  std::shared_ptr<PLMFolderWatch> pathWatch_, walWatch_;
  std::vector<ListChange> listChanges_;
};
