#pragma once
// The requests the engine refused during its current run, newest first: the refused
// domains of the newest request-log database with the matched filter and route. The
// whole table reads one record per shown row; a search (run by the keyboard's search
// button, trimmed, case ignored) covers the newest 3,600 records only. A row's menu
// copies its domain.
//
// Contract: main thread only. The records store reads the newest database: the count
// and the newest 3,600 records (a page at a time) when the view loads, the rows shown by
// page as they come into view; new refusals show the next time it opens.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMRequestRecords.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMRequestInfo;

class PLMRejectInfoViewController : public PLMListSheetViewController {
 public:
  static constexpr int64_t kSearchLimit = 3600;
  explicit PLMRejectInfoViewController(std::shared_ptr<PLMRequestRecords> records);
  std::string className() const override { return "PLMRejectInfoViewController"; }

  int64_t numberOfStackRows() const { return stackRows_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& rejectedInfoList() const { return list_; }
  // The matches of the search in force; every record loaded while there is none.
  const std::vector<std::shared_ptr<PLMRequestInfo>>& searchResultRejectedInfoList() const {
    return searchString_.empty() ? list_ : results_;
  }
  const std::string& searchString() const { return searchString_; }
  // Whether every page of the records for searching came in.
  bool loaded() const { return loaded_; }
  // The record a row shows: a search result, else the record with id (count - row);
  // nullptr while its page is read.
  std::shared_ptr<PLMRequestInfo> requestInfoForRow(int64_t row);
  void reloadWithSearchText(const std::string& text);
  // Typing searches nothing until the field is cleared; the search button searches.
  void searchTextDidChange(const std::string& text) override;
  void searchButtonClicked(const std::string& text) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListRow rowOf(const std::shared_ptr<PLMRequestInfo>& record);
  void append(const PLMRequestRecords::Page& page);
  void rowsRead(int64_t first, int64_t last);
  bool matches(const PLMRequestInfo& record) const;

  std::shared_ptr<PLMRequestRecords> store_;
  std::shared_ptr<PLMRequestRecords::Listing> listing_;
  PLMConnections connections_;
  std::string database_;
  int64_t stackRows_ = 0;
  bool loaded_ = false;
  std::vector<std::shared_ptr<PLMRequestInfo>> list_, results_;
  std::string searchString_;
};
