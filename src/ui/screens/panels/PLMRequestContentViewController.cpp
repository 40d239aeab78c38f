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
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/PLMPanelToolbarItems.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestListViewCell.h"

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
  return static_cast<PLMRequestContentView&>(*view());
}

void PLMRequestContentViewController::loadView() {
  setView(std::make_shared<PLMRequestContentView>());
}

void PLMRequestContentViewController::viewDidLoad() {
  updateToolbarItems();
  auto& header = *contentView().requestListViewHeaderView();
  auto list = contentView().requestListView();
  auto self = std::static_pointer_cast<PLMRequestContentViewController>(shared_from_this());
  std::weak_ptr<PLMRequestContentViewController> weak = self;
  // Older databases cleared: the counts and the list again.
  connections_.push_back(records_->recordsWillBeCleared.connect([this] { showTCPList(tcpVisible_); }));
  connections_.push_back(
      records_->rowsRead.connect([this](const std::string& database, PLMRecordKind kind, int64_t first, int64_t last) {
        if (isViewLoaded() && database == currentReadURL_ && kind == shownKind())
          refreshVisibleRows(std::pair{first, last});
      }));
  list->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  list->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  list->setDelegate(std::weak_ptr<PLMUIScrollViewDelegate>(self));
  list->registerCellClass<PLMRequestListViewCell>(kPLMRequestListViewCellReuseIdentifier);
  list->registerHeaderFooterClass<PLMTableViewSimpleHeaderView>(kRequestHeaderIdentifier);
  header.TCPButton->setSelected(tcpVisible_);
  header.TCPButton->setUserInteractionEnabled(!tcpVisible_);
  header.UDPButton->setSelected(!tcpVisible_);
  header.UDPButton->setUserInteractionEnabled(tcpVisible_);
  writeCounters();
  header.TCPButton->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->showTCPList(true);
  });
  header.UDPButton->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->showTCPList(false);
  });
  header.rejectInfoButton->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->runToolbarAction("reject");
  });
  header.eventInfoButton->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->runToolbarAction("event");
  });
  list->reloadData();
  // Decided once, by the first counts: without any database there are no engine
  // records to show.
  header.eventInfoButton->setHidden(true);
  header.eventInfoLabel->setHidden(true);
  updateRequestInfo([this](const PLMRequestRecords::State& state) {
    writeCounters();
    contentView().requestListView()->reloadData();
    auto& h = *contentView().requestListViewHeaderView();
    h.eventInfoButton->setHidden(!state.hasDatabases);
    h.eventInfoLabel->setHidden(!state.hasDatabases);
  });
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
  auto list = contentView().requestListView();
  if (state.database != currentReadURL_) {
    currentReadURL_ = state.database;
    observeDatabaseURL(state.database);
    takeListCounts(state.counts);
    writeCounters();
    list->reloadData();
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
    std::vector<PLMIndexPath> rows;
    for (int64_t r = 0; r < added; r++) rows.push_back({0, r});
    list->performBatchUpdates([&] { list->insertRows(rows); });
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
  std::weak_ptr<PLMRequestContentViewController> weak =
      std::static_pointer_cast<PLMRequestContentViewController>(shared_from_this());
  auto onWrite = [weak] {
    if (auto s = weak.lock()) s->updateWithReloadForVisibleCells(true);
  };
  pathWatch_ = PLMFolderWatch::watchWrites(*path, PLMDispatchQueue::main(), onWrite);
  watchWriteAheadLog();
}

void PLMRequestContentViewController::watchWriteAheadLog() {
  if (!currentReadURL_ || currentReadURL_->empty()) return;
  std::weak_ptr<PLMRequestContentViewController> weak =
      std::static_pointer_cast<PLMRequestContentViewController>(shared_from_this());
  const std::string wal = std::filesystem::path(*currentReadURL_).replace_extension("db-wal").string();
  walWatch_ = PLMFolderWatch::watchWrites(wal, PLMDispatchQueue::main(), [weak] {
    if (auto s = weak.lock()) s->updateWithReloadForVisibleCells(true);
  });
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
  contentView().requestListView()->reloadData();
  updateRequestInfo([this](const PLMRequestRecords::State&) {
    writeCounters();
    contentView().requestListView()->reloadData();
    listChanges_.push_back({ListChange::Kind::Reload, 0});
  });
}

// ---- rows

std::shared_ptr<PLMRequestInfo> PLMRequestContentViewController::recordOfId(int64_t id) {
  return currentReadURL_ ? records_->record(*currentReadURL_, shownKind(), id) : nullptr;
}

PLMRequestRowContent PLMRequestContentViewController::rowContent(int64_t row, int64_t rowCount) {
  return PLMRequestRowContent::make(recordOfId(rowCount - row).get(), tcpVisible_);
}

int64_t PLMRequestContentViewController::numberOfRowsInSection(PLMUITableView&, int64_t) {
  return tcpVisible_ ? tcpRows_ : udpRows_;
}

PLMUITableViewCellPtr PLMRequestContentViewController::cellForRowAtIndexPath(PLMUITableView& table,
                                                                             const PLMIndexPath& ip) {
  auto cell = std::static_pointer_cast<PLMRequestListViewCell>(
      table.dequeueReusableCell(kPLMRequestListViewCellReuseIdentifier, ip));
  const int64_t count = numberOfRowsInSection(table, 0);
  const bool last = ip.row == count - 1;
  cell->setBottomSeparatorHidden(!last);
  cell->setSeparatorHidden(last);
  cell->apply(rowContent(ip.row, count));
  return cell;
}

void PLMRequestContentViewController::reloadForVisibleCells() {
  refreshVisibleRows(std::nullopt);
}

void PLMRequestContentViewController::refreshVisibleRows(std::optional<std::pair<int64_t, int64_t>> ids) {
  auto list = contentView().requestListView();
  const int64_t count = list->numberOfRowsInSection(0);
  for (const auto& ip : list->indexPathsForVisibleRows()) {
    const int64_t id = count - ip.row;
    if (ids && (id < ids->first || id > ids->second)) continue;
    auto cell = std::dynamic_pointer_cast<PLMRequestListViewCell>(list->cellForRowAtIndexPath(ip));
    if (!cell) continue;
    // A row whose page is being read is filled in when it comes.
    auto record = recordOfId(id);
    if (!record) continue;
    const bool hadURL = !cell->requestURLLabel()->text().empty();
    const auto row = PLMRequestRowContent::make(record.get(), tcpVisible_);
    cell->apply(row);
    // In place, a missing record blanks its row and ends the pass: the rows below wait.
    // Rows whose page came in are each filled.
    if (row.missing) {
      if (!ids) return;
      continue;
    }
    // A URL that came or went changes the row's height.
    if (tcpVisible_ && row.url.empty() == hadURL) list->reloadRows({ip});
  }
}

PLMUIViewPtr PLMRequestContentViewController::viewForHeaderInSection(PLMUITableView& table, int64_t) {
  auto header = std::static_pointer_cast<PLMTableViewSimpleHeaderView>(
      table.dequeueReusableHeaderFooterView(kRequestHeaderIdentifier));
  header->setHeaderTitle(" ");
  return header;
}

std::shared_ptr<PLMRequestInfo> PLMRequestContentViewController::recordForRow(int64_t row) {
  const int64_t count = contentView().requestListView()->numberOfRowsInSection(0);
  auto record = recordOfId(count - row);
  // An id the log has no row for opens nothing: an empty record would claim a live
  // connection that never was.
  if (!record || !record->targetAddress) return nullptr;
  return record;
}

void PLMRequestContentViewController::didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  table.deselectRow(ip, false);
  auto record = recordForRow(ip.row);
  if (!record) return;
  openFromParent(PLMTo::RequestDetail{.record = record, .alive = !record->destroyDate});
}

// ---- scrolling

void PLMRequestContentViewController::scrollViewDidScroll(PLMUIScrollView& scrollView) {
  reportPull(scrollView);
}

void PLMRequestContentViewController::scrollViewWillEndDragging(PLMUIScrollView&, PLMPoint velocity, PLMPoint&) {
  reportDragEnded(velocity);
}

void PLMRequestContentViewController::scrollViewDidEndDragging(PLMUIScrollView& scrollView, bool decelerate) {
  if (!decelerate) scrollViewDidEndDecelerating(scrollView);
}

// Back at the very top: the rows written meanwhile come in one batch.
void PLMRequestContentViewController::scrollViewDidEndDecelerating(PLMUIScrollView& scrollView) {
  if (scrollView.contentOffset().y + scrollView.contentInset().top == 0) updateWithReloadForVisibleCells(true);
}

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
