#include "ui/screens/viewers/PLMEventViewController.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"
#include "ui/screens/viewers/PLMEventMenus.h"
#include "ui/screens/viewers/PLMEventRows.h"

namespace {

using W = PLMWireframePanel;
using PLMEventRecords::kKinds;

std::string eventText(const char* key) {
  return PLMLanguageManager::text(key);
}

}  // namespace

PLMEventViewController::PLMEventViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .titleScrollsToTop = true,
                                  .endEditingOnScroll = true}),
      stores_(std::move(stores)),
      records_(stores_.records),
      engines_(*this, stores_.engine) {}

PLMEventViewController::~PLMEventViewController() = default;

// ---- the list

void PLMEventViewController::openDatabase(const std::optional<std::string>& url) {
  currentDatabaseURL_ = url;
  currentDatabaseDisplayName_.clear();
  currentDatabaseIsActive_ = false;
  if (!url) return;
  currentDatabaseDisplayName_ = std::filesystem::path(*url).stem().string();
  currentDatabaseIsActive_ =
      engines_.engineConnected() && !allDatabaseURLs_.empty() && *url == allDatabaseURLs_.front();
}

void PLMEventViewController::reloadForSearchText(const std::optional<std::string>& query,
                                                 std::function<void(std::vector<int64_t>)> completion) {
  const int32_t type = PLMEventRecords::engineTypeOfKind(searchType_);
  auto done = guarded(std::move(completion));
  if (!currentDatabaseURL_) {
    PLMDispatchQueue::main()->async([done]() mutable { done(std::vector<int64_t>{}); });
    return;
  }
  // The matching runs on the store's queue: it takes only its own copies.
  records_->findEngines(
      *currentDatabaseURL_,
      [type, query, running = eventText("PELLUMO_0555")](const PLMJSEngineInfo& r) {
        return PLMEventRecords::matches(r, type, query, running);
      },
      std::move(done));
}

void PLMEventViewController::applyResult(std::vector<int64_t> ids) {
  recordIndexArray_ = std::move(ids);
  recordsWithVisibleLogs_.clear();
  reload();
}

void PLMEventViewController::clearSearchField() {
  lastSearchText_.reset();
  if (auto bar = container().searchBar()) {
    bar->setText("");
    bar->searchTextField()->resignFirstResponder();
  }
}

void PLMEventViewController::rebuild(const std::optional<std::string>& query) {
  reloadForSearchText(query, [this](std::vector<int64_t> ids) { applyResult(std::move(ids)); });
}

void PLMEventViewController::rebuildBehindOverlay(const std::optional<std::string>& query) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  reloadForSearchText(query, [this, overlay](std::vector<int64_t> ids) {
    PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(),
                               guarded([this, ids = std::move(ids)]() mutable { applyResult(std::move(ids)); }));
    PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [overlay] { overlay->removeHud(); });
  });
}

void PLMEventViewController::rebuildWithoutQuery() {
  clearSearchField();
  rebuildBehindOverlay(std::nullopt);
}

// ---- load

void PLMEventViewController::sheetDidLoad() {
  showRequestInfo_ = stores_.look->eventViewerListsRequests();
  allDatabaseURLs_ = records_->databases();
  if (allDatabaseURLs_.size() > kHistoryLimit) allDatabaseURLs_.resize(kHistoryLimit);
  openDatabase(allDatabaseURLs_.empty() ? std::nullopt : std::optional<std::string>(allDatabaseURLs_.front()));
  searchType_ = PLMEventRecords::kindOfStoredValue(stores_.look->eventViewerKind());

  container().titleBarButton()->setTitle("", PLMUIControlState::Normal);
  historyButton_ = setBarButton(PLMListBarSlot::kRight, "more-button", [] {});
  historyButton_->setAccessibilityLabel(eventText("PELLUMO_0611"));
  historyButton_->setShowsMenuAsPrimaryAction(true);
  historyButton_->setMenu(historyMenu());
  requestInfoButton_ = setBarButton(PLMListBarSlot::kExtra, "config", [] {});
  requestInfoButton_->setAccessibilityLabel(eventText("PELLUMO_0890"));
  requestInfoButton_->setShowsMenuAsPrimaryAction(true);
  setShowRequestInfo(showRequestInfo_);
  connections_.push_back(
      records_->rowsRead.connect([this](const std::string& database, PLMRecordKind kind, int64_t first, int64_t last) {
        // The rows whose records came in are drawn again.
        if (kind == PLMRecordKind::Engine && database == currentDatabaseURL_ && isViewLoaded()) redraw(first, last);
      }));
  persistentDataMenuCoordinator_ = std::make_shared<PLMPersistentDataMenuCoordinator>(
      std::static_pointer_cast<PLMListSheetViewController>(shared_from_this()), stores_.persistentData, stores_.engine);
  persistentDataMenuCoordinator_->bindToButton(setBarButton(PLMListBarSlot::kAlternate, "import-export", [] {}));
  buildToolBar();
  updateToolbarState(false);

  // The first list: nothing is touched or dismissed until it is shown.
  beginFirstLoad();
  reloadForSearchText(std::nullopt, [this](std::vector<int64_t> ids) {
    applyResult(std::move(ids));
    loaded_ = true;
    endFirstLoad();
  });
}

void PLMEventViewController::viewDidDisappear(bool animated) {
  PLMListSheetViewController::viewDidDisappear(animated);
  stores_.look->setEventViewerKind(int64_t(searchType_));
}

void PLMEventViewController::buildToolBar() {
  std::vector<PLMSwitchBar::Tab> tabs;
  for (const auto& k : kKinds) {
    auto onTap = guarded([this, flag = k.flag] { kindButtonClicked(flag); });
    tabs.push_back({.image = k.unselected, .currentImage = k.selected, .onTap = onTap});
  }
  kindBar_ = std::make_shared<PLMSwitchBar>(std::move(tabs), W::switchToolbarWidth());
  kindBar_->place(container());
}

void PLMEventViewController::updateToolbarState(bool reloadingData) {
  for (size_t i = 0; i < std::size(kKinds); i++)
    if (kKinds[i].flag == searchType_) kindBar_->setCurrent(i);
  if (reloadingData) rebuildWithoutQuery();
}

void PLMEventViewController::kindButtonClicked(uint64_t kind) {
  if (kind == searchType_) {
    const auto last =
        recordIndexArray_.empty() ? std::nullopt : rowWithId(kEventsId, std::to_string(recordIndexArray_.back()));
    if (last) tableView().scrollToRow(*last, PLMUITableViewScrollPosition::Bottom, true);
    return;
  }
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  searchType_ = kind;
  updateToolbarState(true);
}

// ---- search

void PLMEventViewController::searchButtonClicked(const std::string& typed) {
  const std::string candidate = plm_trimBlanks(typed);
  const bool unchanged = (!lastSearchText_ && candidate.empty()) ||
                         (lastSearchText_ && !candidate.empty() && candidate == *lastSearchText_);
  if (!unchanged) {
    lastSearchText_ = candidate;
    rebuildBehindOverlay(candidate);
  }
  if (auto bar = container().searchBar()) bar->searchTextField()->resignFirstResponder();
}

void PLMEventViewController::searchTextDidChange(const std::string& typed) {
  if (!typed.empty() || !lastSearchText_) return;
  lastSearchText_.reset();
  rebuildBehindOverlay(std::nullopt);
}

// ---- history

std::shared_ptr<PLMUIMenu> PLMEventViewController::historyMenu() {
  return PLMEventMenus::history(allDatabaseURLs_, currentDatabaseURL_, guarded([this](const std::string& url) {
                                  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
                                  reloadDatabaseWithURL(url);
                                }),
                                guarded([this] { confirmClearHistory(); }));
}

void PLMEventViewController::reloadDatabaseWithURL(const std::string& url) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, url] {
    openDatabase(url);
    historyButton_->setMenu(historyMenu());
    clearSearchField();
    rebuild(std::nullopt);
  });
}

void PLMEventViewController::confirmClearHistory() {
  PLMAlert{
      .title = "PELLUMO_0613",
      .message = "PELLUMO_0615",
      .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false, [this] { removeAllHistoryRecords(); }},
                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMEventViewController::removeAllHistoryRecords() {
  withLoadingOverlay(PLMTimingPanel::animationInterval(), [this] {
    if (allDatabaseURLs_.empty()) return;
    const std::string newest = allDatabaseURLs_.front();
    openDatabase(newest);
    // Announced first; the list below is read once the files are gone.
    records_->removeDatabasesOlderThan(newest);
    allDatabaseURLs_ = {newest};
    historyButton_->setMenu(historyMenu());
    // The list is the tasks' again, built by the search, and the tool bar shows it.
    searchType_ = PLMEventRecords::kTask;
    updateToolbarState(false);
    clearSearchField();
    rebuild(std::nullopt);
  });
}

// ---- the request-information switch

void PLMEventViewController::setShowRequestInfo(bool on) {
  showRequestInfo_ = on;
  const auto image =
      PLMUIImage::systemImage(on ? "list.triangle" : "number", W::navicationBarButtonImageConfiguration());
  requestInfoButton_->setImage(image, PLMUIControlState::Normal);
  requestInfoButton_->setImage(image, PLMUIControlState::Highlighted);
  requestInfoButton_->setMenu(requestInfoMenu());
}

std::shared_ptr<PLMUIMenu> PLMEventViewController::requestInfoMenu() {
  return PLMEventMenus::requestInfo(showRequestInfo_, guarded([this](bool on) {
                                      if (showRequestInfo_ == on) return;
                                      stores_.look->setEventViewerListsRequests(on);
                                      setShowRequestInfo(on);
                                      PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
                                    }));
}

// ---- rows

std::shared_ptr<PLMJSEngineInfo> PLMEventViewController::recordOf(int64_t id) {
  if (!currentDatabaseURL_ ||
      std::find(recordIndexArray_.begin(), recordIndexArray_.end(), id) == recordIndexArray_.end())
    return nullptr;
  auto r = records_->engineRecord(*currentDatabaseURL_, id);
  return PLMEventRecords::usable(r) ? r : nullptr;
}

void PLMEventViewController::redraw(int64_t first, int64_t last) {
  reloadRowsWhere([first, last](const std::string& row) {
    const int64_t id = std::strtoll(row.c_str(), nullptr, 10);
    return id >= first && id <= last;
  });
}

void PLMEventViewController::fullTextOfRecord(int64_t id,
                                              std::function<void(std::optional<PLMUIAttributedString>)> done) {
  auto r = recordOf(id);
  if (!r) return done(std::nullopt);
  const bool active = currentDatabaseIsActive_;
  if (!showRequestInfo_ || !r->engineIdentifier) return done(PLMEventRecords::detailText(*r, true, active));
  records_->engineRequests(
      *currentDatabaseURL_, *r->engineIdentifier,
      guarded([r, active, done](const std::optional<std::vector<std::shared_ptr<PLMRequestInfo>>>& requests) {
        done(PLMEventRecords::detailText(*r, true, active,
                                         requests.value_or(std::vector<std::shared_ptr<PLMRequestInfo>>{})));
      }));
}

void PLMEventViewController::selectRecord(int64_t id) {
  if (isBeingDismissed()) return;
  auto r = recordOf(id);
  const bool hasLog = r && r->engineLogs && !r->engineLogs->empty();
  if (recordsWithVisibleLogs_.erase(id)) {
    if (hasLog) {
      PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
      redraw(id, id);
    }
    return;
  }
  if (!hasLog) return;
  if (r->engineLogs->size() <= kInlineLogLimit && (r->requestCount < 1 || !showRequestInfo_)) {
    recordsWithVisibleLogs_.insert(id);
    PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
    redraw(id, id);
    return;
  }
  fullTextOfRecord(id, [this, tag = r->engineTag](std::optional<PLMUIAttributedString> full) {
    if (full) PLMOpen(*this, PLMTo::TaskLog{.title = tag.value_or(""), .styledLog = *full});
  });
}

std::vector<PLMListMenuItem> PLMEventViewController::menuOfRecord(int64_t id) {
  auto r = recordOf(id);
  if (!r) return {};
  // Only a running engine of the newest log, while the engine runs, can be stopped.
  auto stops = [&] {
    if (r->releaseTimestamp != 0 || !engines_.engineConnected()) return false;
    const auto newest = records_->databases();
    return !newest.empty() && currentDatabaseURL_ == newest.front();
  };
  return PLMEventMenus::ofRecord(
      *r, {.expanded = recordsWithVisibleLogs_.count(id) > 0, .evaluates = engines_.canEvaluate(*r), .stops = stops()},
      {.share =
           [this, id] {
             fullTextOfRecord(id, [this](std::optional<PLMUIAttributedString> full) {
               if (full) presentShareSheet({full->string()}, nullptr);
             });
           },
       .evaluate =
           [this, record = *r] {
             engines_.evaluate(record, [this] {
               clearSearchField();
               rebuild(std::nullopt);
             });
           },
       .stop =
           [this, record = *r, id] {
             engines_.confirmStop(record, [this, id] {
               if (currentDatabaseURL_) records_->reread(*currentDatabaseURL_, PLMRecordKind::Engine, id, id);
             });
           }});
}

std::vector<PLMListSection> PLMEventViewController::sections() {
  return {PLMEventRows::section({.logName = currentDatabaseDisplayName_,
                                 .ids = recordIndexArray_,
                                 .openLogs = recordsWithVisibleLogs_,
                                 .active = currentDatabaseIsActive_},
                                {.record = [this](int64_t id) { return recordOf(id); },
                                 .select = [this](int64_t id) { selectRecord(id); },
                                 .menu = [this](int64_t id) { return menuOfRecord(id); }})};
}
