#pragma once
// The HTTP analyzer: the entry to the capture screens. It switches the engine's HTTP
// capture on and off, lists the folders of captured sessions (one per engine run that
// recorded, and imported ones) with opening, details, sharing, HAR export and deletion,
// and edits the extra inspected host names. Both settings go through the hub's
// switches (stored in the shared defaults, then told to the engine while it runs).
//
// The newest entry of the record directory is the folder the engine writes into (or
// wrote into last): it is never deleted here, not even by delete-all.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/capture/PLMCaptureFolderList.h"

class PLMRequestRecords;
class PLMSwitches;

class PLMAnalyzerSettingViewController : public PLMListSheetViewController {
 public:
  // The capture switch and the extra host names; the captured exchanges a HAR export reads.
  struct Stores {
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMRequestRecords> records;
  };
  explicit PLMAnalyzerSettingViewController(Stores stores);
  ~PLMAnalyzerSettingViewController() override;
  std::string className() const override { return "PLMAnalyzerSettingViewController"; }

  // ---- the record folders
  const std::vector<std::string>& recordFileURLs() const { return folders_->folders(); }
  const std::optional<std::string>& latestRecordFileURL() const { return folders_->latest(); }
  void openFolder(const std::string& folder);
  void showFolderDetails(const std::string& folder);
  void shareFolder(const std::string& folder, PLMUIView* source);
  void exportSessionToHAR(const std::string& folder, PLMUIView* source);
  void deleteFolder(const std::string& folder);
  void deleteAllButtonClicked();

  // ---- the capture switch
  void httpCaptureButtonClicked();

  // ---- extra inspected host names (PLMMitMHostnames)
  const std::vector<std::string>& hostnames() const { return hostnames_; }
  void addButtonClicked();
  // Answers whether the change was stored.
  bool addHostnames(const std::string& typed);
  bool editHostname(int64_t row, const std::string& typed);
  void deleteHostname(int64_t row);
  void moveHostname(int64_t from, int64_t to);
  // Reorder mode: a long press on a host name (past the row's left margin) puts the
  // list in editing, where only host names move; the bar buttons, the add button and
  // the drag dismissal wait until the row is dropped, at a new place or its own.
  bool beginReorder();
  bool reordering() const { return reordering_; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The cell a folder's share sheet points at; none while it is not shown.
  PLMUIView* folderCell(const std::string& folder);
  void editHostnamePrompt(int64_t row);
  void hostnamePrompt(const std::string& text, std::function<void(const std::string&)> typed);
  // Stores the changed list, refusing one over the limit; none: nothing changed.
  bool commit(std::optional<std::vector<std::string>> changed);
  void refreshCaptureButton();
  void refreshDeleteAllButton();
  void confirmDelete(std::function<void()> action);
  void endReorder();
  void setBarButtonsEnabled(bool enabled);

  Stores stores_;
  // New sessions, and new exchanges of the newest, show while the screen is open.
  std::shared_ptr<PLMCaptureFolderList> folders_;
  std::vector<std::string> hostnames_;
  std::shared_ptr<PLMUIButton> favoritesButton_, captureButton_, deleteAllButton_;
  bool reordering_ = false;
  PLMConnections connections_;
};
