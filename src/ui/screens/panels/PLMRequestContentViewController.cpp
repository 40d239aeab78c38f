#include "ui/screens/panels/PLMRequestContentViewController.h"

#include <array>
#include <filesystem>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMFolderWatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestListViewController.h"

namespace {

using W = PLMWireframePanel;
constexpr const char* kRequestHeaderIdentifier = "PLMTableViewSimpleHeaderViewReuseIdentifier";

}  // namespace

PLMRequestContentViewController::PLMRequestContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                                 std::shared_ptr<PLMRequestRecords> records)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .resourceKind = PLMResourceInput::Kind::Filter,
                                    .hiddenKey = kPLMPanelActivityToolbarHidden}),
      records_(std::move(records)) {}

PLMRequestContentViewController::~PLMRequestContentViewController() {
  stopWatches();
  PLMLogDebug("[{}] Dealloc.", "PLMRequestContentViewController");
}

template <class F>
auto PLMRequestContentViewController::whileAlive(F f) {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  return [weak, f = std::move(f)](const auto&... args) {
    if (auto self = weak.lock()) f(args...);
  };
}

PLMRequestContentView& PLMRequestContentViewController::contentView() {
  view();
  return list_->contentView();
}

void PLMRequestContentViewController::viewDidLoad() {
  PLMDataContentViewController::viewDidLoad();
  updateToolbarItems();
  list_ = std::make_shared<PLMRequestListViewController>(records_, [this](std::shared_ptr<PLMRequestInfo> record) {
    openFromParent(PLMTo::RequestDetail{.record = record, .alive = !record->destroyDate});
  });
  embedFillingChild(list_);
  reportScrolling(*list_);
  // Back at the very top: the rows written meanwhile come in one batch.
  list_->onRest = whileAlive([this](const PLMUIScrollView& scrollView) {
    if (scrollView.contentOffset().y + scrollView.contentInset().top == 0) updateWithReloadForVisibleCells(true);
  });
  auto& header = *contentView().requestListViewHeaderView();
  // Older databases cleared: the counts and the list again.
  connections_.push_back(records_->recordsWillBeCleared.connect([this] { showTCPList(tcpVisible_); }));
  connections_.push_back(
      records_->rowsRead.connect([this](const std::string& database, PLMRecordKind kind, int64_t first, int64_t last) {
        if (isViewLoaded() && database == currentReadURL_ && kind == shownKind())
          list_->refillRows(std::pair{first, last});
      }));
  header.TCPButton->setSelected(tcpVisible_);
  header.TCPButton->setUserInteractionEnabled(!tcpVisible_);
  header.UDPButton->setSelected(!tcpVisible_);
  header.UDPButton->setUserInteractionEnabled(tcpVisible_);
  writeCounters();
  const auto tap = [this](PLMUIButton& button, std::function<void()> action) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, whileAlive([action](const PLMUIControl&) { action(); }));
  };
  tap(*header.TCPButton, [this] { showTCPList(true); });
  tap(*header.UDPButton, [this] { showTCPList(false); });
  tap(*header.rejectInfoButton, [this] { runToolbarAction("reject"); });
  tap(*header.eventInfoButton, [this] { runToolbarAction("event"); });
  // Decided once, by the first counts: without any database there are no engine
  // records to show.
  header.eventInfoButton->setHidden(true);
  header.eventInfoLabel->setHidden(true);
  updateRequestInfo([this](const PLMRequestRecords::State& state) {
    writeCounters();
    showList(true);
    auto& h = *contentView().requestListViewHeaderView();
    h.eventInfoButton->setHidden(!state.hasDatabases);
    h.eventInfoLabel->setHidden(!state.hasDatabases);
  });
}

void PLMRequestContentViewController::showList(bool afresh) {
  list_->show({.database = currentReadURL_, .tcp = tcpVisible_, .rows = tcpVisible_ ? tcpRows_ : udpRows_}, afresh);
}

void PLMRequestContentViewController::willMoveToParentViewController(PLMUIViewController* parent) {
  if (!parent && isViewLoaded()) contentView().requestListView()->setShowsVerticalScrollIndicator(false);
}

// ---- counts and refresh

// The hidden list's count is taken only together with a change of the shown one, so
// the shown list's rows always match its count.
void PLMRequestContentViewController::takeListCounts(const Counts& c) {
  if (tcpVisible_ ? c.tcp != tcpRows_ : c.udp != udpRows_) {
    tcpRows_ = c.tcp;
    udpRows_ = c.udp;
  }
  stackRows_ = c.stack;
  engineRows_ = c.engine;
}

void PLMRequestContentViewController::writeCounters() {
  if (!isViewLoaded()) return;
  auto& h = *contentView().requestListViewHeaderView();
  h.TCPLabel->setText(std::to_string(tcpRows_));
  h.UDPLabel->setText(std::to_string(udpRows_));
  h.rejectInfoLabel->setText(std::to_string(stackRows_));
  h.eventInfoLabel->setText(std::to_string(engineRows_));
}

void PLMRequestContentViewController::updateRequestInfo(std::function<void(const PLMRequestRecords::State&)> then) {
  records_->refresh(whileAlive([this, then](const PLMRequestRecords::State& state) {
    applyRequestInfo(state);
    if (then) then(state);
  }));
}

void PLMRequestContentViewController::applyRequestInfo(const PLMRequestRecords::State& state) {
  if (state.database != currentReadURL_) {
    currentReadURL_ = state.database;
    observeDatabaseURL(state.database);
  }
  takeListCounts(state.counts);
  if (isViewLoaded()) {
    auto& h = *contentView().requestListViewHeaderView();
    h.rejectInfoLabel->setText(std::to_string(stackRows_));
    h.eventInfoLabel->setText(std::to_string(engineRows_));
  }
}

double PLMRequestContentViewController::restOffset() {
  auto list = contentView().requestListView();
  return list->contentOffset().y + list->contentInset().top;
}

void PLMRequestContentViewController::updateWithReloadForVisibleCells(bool reloadVisible) {
  if (!isViewLoaded()) return;
  // Scrolled into the list: nothing moves under the reader's eyes.
  if (restOffset() > 0) return;
  records_->refresh(
      whileAlive([this, reloadVisible](const PLMRequestRecords::State& state) { applyRefresh(state, reloadVisible); }));
}

void PLMRequestContentViewController::applyRefresh(const PLMRequestRecords::State& state, bool reloadVisible) {
  // Scrolled away while the counts were read: the catch-up comes back at the top.
  if (!isViewLoaded() || restOffset() > 0) return;
  if (state.database != currentReadURL_) {
    currentReadURL_ = state.database;
    observeDatabaseURL(state.database);
    takeListCounts(state.counts);
    writeCounters();
    showList(true);
    listChanges_.push_back({ListChange::Kind::Reload, 0});
    return;
  }
  // The engine makes the write-ahead log with its first write, after the database:
  // until it exists, every refresh tries to watch it again.
  if (!walWatch_) watchWriteAheadLog();
  if (!reloadVisible) return;
  const Counts& c = state.counts;
  const int64_t dT = c.tcp - tcpRows_, dU = c.udp - udpRows_;
  // The engine only appends; fewer rows is a log we do not understand, left alone.
  if (dT < 0 || dU < 0) return;
  tcpRows_ = c.tcp;
  udpRows_ = c.udp;
  stackRows_ = c.stack;
  engineRows_ = c.engine;
  writeCounters();
  const int64_t added = tcpVisible_ ? dT : dU;
  if (added > 0) {
    showList();
    listChanges_.push_back({ListChange::Kind::Insert, added});
    return;
  }
  reloadForVisibleCells();
  listChanges_.push_back({ListChange::Kind::InPlace, 0});
}

void PLMRequestContentViewController::stopWatches() {
  for (auto* watch : {&pathWatch_, &walWatch_}) {
    if (*watch) (*watch)->cancel();
    watch->reset();
  }
}

void PLMRequestContentViewController::observeDatabaseURL(const std::optional<std::string>& path) {
  if (!path || path->empty()) return;
  stopWatches();
  pathWatch_ = PLMFolderWatch::watchWrites(*path, PLMDispatchQueue::main(),
                                           whileAlive([this] { updateWithReloadForVisibleCells(true); }));
  watchWriteAheadLog(false);
  if (pathWatch_ || walWatch_) catchUpAfterNewWatch();
}

void PLMRequestContentViewController::watchWriteAheadLog(bool catchUp) {
  if (!currentReadURL_ || currentReadURL_->empty()) return;
  const std::string wal = std::filesystem::path(*currentReadURL_).replace_extension("db-wal").string();
  walWatch_ = PLMFolderWatch::watchWrites(wal, PLMDispatchQueue::main(),
                                          whileAlive([this] { updateWithReloadForVisibleCells(true); }));
  if (walWatch_ && catchUp) catchUpAfterNewWatch();
}

// The counts just taken were read before the watch began: a write in between told no
// one, and the list would wait for the engine's next write, which may never come.
void PLMRequestContentViewController::catchUpAfterNewWatch() {
  PLMDispatchQueue::main()->async(whileAlive([this] { updateWithReloadForVisibleCells(true); }));
}

void PLMRequestContentViewController::showTCPList(bool tcp) {
  if (!isViewLoaded()) return;
  auto& h = *contentView().requestListViewHeaderView();
  const bool switching = tcp != tcpVisible_;
  if (switching) PLMUIApplication::shared().recordHaptic("selection");
  h.TCPButton->setSelected(tcp);
  h.TCPButton->setUserInteractionEnabled(!tcp);
  h.UDPButton->setSelected(!tcp);
  h.UDPButton->setUserInteractionEnabled(tcp);
  tcpVisible_ = tcp;
  showList(true);
  updateRequestInfo([this](const PLMRequestRecords::State&) {
    writeCounters();
    showList(true);
    listChanges_.push_back({ListChange::Kind::Reload, 0});
  });
}

void PLMRequestContentViewController::reloadForVisibleCells() {
  list_->refillRows(std::nullopt);
}

// ---- scrolling

void PLMRequestContentViewController::scrollToTop() {
  if (!isViewLoaded()) return;
  auto list = contentView().requestListView();
  list->panGestureRecognizer()->setEnabled(false);
  list->panGestureRecognizer()->setEnabled(true);
  list->setContentOffset({0, -list->contentInset().top}, true);
}

void PLMRequestContentViewController::adjustContentOffset() {
  if (!isViewLoaded()) return;
  auto list = contentView().requestListView();
  if (restOffset() < 0) list->setContentOffset({0, -list->contentInset().top}, true);
}

// ---- tool bar

void PLMRequestContentViewController::toolbarSearchActionHandler() {
  openFromParent(PLMTo::RequestSearch{.tcp = tcpVisible_});
}
