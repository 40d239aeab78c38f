#pragma once
// The event viewer: the script engines the engine recorded in one request log (one run
// of the engine), one kind at a time (tasks, rewrites, HTTP backends), newest first.
// A row shows the engine's number, memory, identifier, kind and tag, its times and a
// detail text (state, requests, description, log). A tap opens a short log in place or
// the log sheet; the long-press menu shares the full text, runs a finished task again
// (evaluate) or stops a running engine (PLMEventEngineActions). The history button switches between the 8
// newest request logs and clears the older ones; the extra button decides whether the
// full text lists an engine's requests; the alternate button is the persistent data
// menu.
//
// Contract: main thread only. The list holds record ids; a row takes its record from
// the records store when drawn (the store reads its page when it has none). The store
// builds a list on its queue, a page of records per query, and the screen applies it
// while it lives; the requests of the full text are read there too.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSwitchBar.h"
#include "ui/platform/PLMUIAttributedString.h"
#include "ui/screens/viewers/PLMEventEngineActions.h"
#include "ui/screens/viewers/PLMEventRecords.h"
#include "ui/screens/viewers/PLMEventRows.h"

class PLMDashboardLook;
class PLMEngineControl;
class PLMPersistentDataArchive;
class PLMRequestRecords;
class PLMRequestInfo;
class PLMJSEngineInfo;
class PLMToolBar;
class PLMPersistentDataMenuCoordinator;

class PLMEventViewController : public PLMListSheetViewController {
 public:
  static constexpr size_t kHistoryLimit = 8;
  // The longest stored log shown in place; a longer one opens the log sheet.
  static constexpr size_t kInlineLogLimit = 512;

  // What the viewer reads and runs: the request log's engine records, the engine that
  // evaluates and stops scripts, the scripts' persistent store, and where the kind shown
  // and the request listing are kept.
  struct Stores {
    std::shared_ptr<PLMRequestRecords> records;
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMPersistentDataArchive> persistentData;
    std::shared_ptr<PLMDashboardLook> look;
  };
  explicit PLMEventViewController(Stores stores);
  ~PLMEventViewController() override;
  std::string className() const override { return "PLMEventViewController"; }

  const std::vector<std::string>& allDatabaseURLs() const { return allDatabaseURLs_; }
  const std::optional<std::string>& currentDatabaseURL() const { return currentDatabaseURL_; }
  bool currentDatabaseIsActive() const { return currentDatabaseIsActive_; }
  const std::vector<int64_t>& recordIndexArray() const { return recordIndexArray_; }
  // The records whose short log is open in their row.
  const std::set<int64_t>& recordsWithVisibleLogs() const { return recordsWithVisibleLogs_; }
  // The list's one section; a row is known by its record's id.
  static constexpr const char* kEventsId = PLMEventRows::kEventsId;
  uint64_t searchType() const { return searchType_; }
  const std::optional<std::string>& lastSearchText() const { return lastSearchText_; }
  bool showRequestInfo() const { return showRequestInfo_; }
  PLMToolBar& toolBar() const { return *kindBar_->toolBar(); }
  const std::shared_ptr<PLMPersistentDataMenuCoordinator>& persistentDataMenuCoordinator() const {
    return persistentDataMenuCoordinator_;
  }
  // False until the first list is shown.
  bool loaded() const { return loaded_; }

  void kindButtonClicked(uint64_t kind);
  void reloadDatabaseWithURL(const std::string& url);
  void removeAllHistoryRecords();
  void setShowRequestInfo(bool on);
  std::shared_ptr<PLMUIMenu> historyMenu();
  std::shared_ptr<PLMUIMenu> requestInfoMenu();
  // A row's tap, and its long-press menu's actions (present only where they apply), by
  // the row's record id.
  void selectRecord(int64_t id);
  std::vector<PLMListMenuItem> menuOfRecord(int64_t id);
  // The full text of a record, as the log sheet and the share show it (with the requests
  // read when they are listed); none for a record the list does not show.
  void fullTextOfRecord(int64_t id, std::function<void(std::optional<PLMUIAttributedString>)> done);
  void searchButtonClicked(const std::string& text) override;
  void searchTextDidChange(const std::string& text) override;
  void viewDidDisappear(bool animated) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::shared_ptr<PLMJSEngineInfo> recordOf(int64_t id);
  // Draws again the rows of the records from `first` to `last`.
  void redraw(int64_t first, int64_t last);
  void openDatabase(const std::optional<std::string>& url);
  void reloadForSearchText(const std::optional<std::string>& text,
                           std::function<void(std::vector<int64_t>)> completion);
  // Builds the list for a query and shows it, at once or behind the loading overlay.
  void rebuild(const std::optional<std::string>& query);
  void rebuildBehindOverlay(const std::optional<std::string>& query);
  void applyResult(std::vector<int64_t> ids);
  // Drops the query and builds the list again behind the loading overlay.
  void rebuildWithoutQuery();
  void updateToolbarState(bool reloadingData);
  void buildToolBar();
  void clearSearchField();
  void confirmClearHistory();

  Stores stores_;
  std::shared_ptr<PLMRequestRecords> records_;
  PLMEventEngineActions engines_;
  PLMConnections connections_;
  std::vector<std::string> allDatabaseURLs_;
  std::optional<std::string> currentDatabaseURL_;
  std::string currentDatabaseDisplayName_;
  bool currentDatabaseIsActive_ = false;
  std::vector<int64_t> recordIndexArray_;
  std::set<int64_t> recordsWithVisibleLogs_;
  uint64_t searchType_ = PLMEventRecords::kTask;
  std::optional<std::string> lastSearchText_;
  bool showRequestInfo_ = true, loaded_ = false;
  std::shared_ptr<PLMSwitchBar> kindBar_;
  std::shared_ptr<PLMUIButton> historyButton_, requestInfoButton_;
  std::shared_ptr<PLMPersistentDataMenuCoordinator> persistentDataMenuCoordinator_;
};
