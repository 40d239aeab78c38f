#pragma once
// The captured exchanges of one record folder, newest first: per row the index, the
// time (the directory's name in an imported folder), the method, the traffic up and
// down, the URL and the status with the media type and body size; an image response
// shows its body as a thumbnail. A row opens the exchange; the search button filters
// the rows by URL, headers and decoded bodies (PLMSearchOptionViewController).
//
// The folder is read once, when the screen first shows; captures that arrive later
// show when the folder is opened again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/capture/PLMCapturedSessions.h"

class PLMRequestRecords;
class PLMHTTPSessionListViewCell;

class PLMHTTPSessionListViewController : public PLMListSheetViewController {
 public:
  // `records` reads the captured exchanges' files.
  PLMHTTPSessionListViewController(std::shared_ptr<PLMRequestRecords> records, std::string folder,
                                   bool imported = false);
  ~PLMHTTPSessionListViewController() override;
  std::string className() const override { return "PLMHTTPSessionListViewController"; }

  // The list's one section, its rows known by the exchange's index (rowId).
  static constexpr const char* kExchangesId = "exchanges";
  static std::string rowId(const PLMHTTPRecord& record);

  // The search form's fields (PLMCapturedSessions::filterRecords).
  using SearchOptions = PLMCapturedSessions::SearchOptions;
  void reloadSearchResultsWithOptions(const SearchOptions& options);
  // The bar's search button opens the search form; the list sheet's text search stays.
  using PLMListSheetViewController::searchButtonClicked;
  void searchButtonClicked();

  void load();
  bool loaded() const { return loaded_; }
  const std::vector<PLMHTTPRecord>& records() const { return records_; }
  const std::vector<PLMHTTPRecord>& searchResultRecords() const { return searchResultRecords_; }
  const SearchOptions& searchOptions() const { return searchOptions_; }
  void openRecord(const PLMHTTPRecord& record);

 protected:
  void sheetDidLoad() override;
  void viewDidAppear(bool animated) override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListRow rowFor(const PLMHTTPRecord& record);
  void loadThumbnail(const PLMHTTPRecord& record, PLMHTTPSessionListViewCell& cell);

  std::shared_ptr<PLMRequestRecords> exchanges_;
  std::string folder_;
  bool imported_ = false;
  bool loaded_ = false;
  std::vector<PLMHTTPRecord> records_, searchResultRecords_;
  SearchOptions searchOptions_;
};
