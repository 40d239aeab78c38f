#pragma once
// The favourites: saved exchanges, newest first, searched by method, name or URL. A
// row opens the exchange; its swipe actions delete it, share it as an exchange folder
// or export it as HAR; the clear button removes them all.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMFavoriteRecords.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMHTTPFavoriteViewController : public PLMListSheetViewController {
 public:
  PLMHTTPFavoriteViewController();
  ~PLMHTTPFavoriteViewController() override;
  std::string className() const override { return "PLMHTTPFavoriteViewController"; }

  void reloadReplayHTTPRecord();
  const std::vector<PLMReplayHTTPRecord>& records() const { return records_; }
  const std::vector<PLMReplayHTTPRecord>& searchResultRecords() const { return searchResultRecords_; }
  static bool matches(const PLMReplayHTTPRecord& record, const std::string& text);
  void openRecord(const PLMReplayHTTPRecord& record);
  void deleteRecord(const std::string& name);
  void favoriteClearButtonClicked();
  void exportReplayRecordToHAR(const PLMReplayHTTPRecord& record);
  void shareRecord(const PLMReplayHTTPRecord& record);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void searchTextDidChange(const std::string& text) override;

 private:
  void filter();
  std::vector<PLMReplayHTTPRecord> records_, searchResultRecords_;
  std::string searchText_;
};
