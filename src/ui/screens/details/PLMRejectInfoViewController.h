#pragma once
// The requests the engine refused during its current run, newest first: the refused
// domains of the newest request-log database with the matched filter and route. The
// whole table reads one record per shown row; a search (run by the keyboard's search
// button, trimmed, case ignored) covers the newest 3,600 records only. A row's menu
// copies its domain.
//
// Contract: main thread only. The database is read when the view loads and stays open,
// read-only, until the screen goes; new refusals show the next time it opens.
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

struct sqlite3;
class PLMRequestInfo;
class PLMRequestLogManager;

class PLMRejectInfoViewController : public PLMListSheetViewController {
 public:
  static constexpr int64_t kSearchLimit = 3600;
  // `manager` defaults to the shared request log.
  explicit PLMRejectInfoViewController(PLMRequestLogManager* manager = nullptr);
  ~PLMRejectInfoViewController() override;
  std::string className() const override { return "PLMRejectInfoViewController"; }

  int64_t numberOfStackRows() const { return stackRows_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& rejectedInfoList() const { return loaded_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& searchResultRejectedInfoList() const { return results_; }
  const std::string& searchString() const { return searchString_; }
  // The record a row shows: a search result, else the record with id (count - row).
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

  PLMRequestLogManager& manager_;
  sqlite3* database_ = nullptr;
  int64_t stackRows_ = 0;
  std::vector<std::shared_ptr<PLMRequestInfo>> loaded_, results_;
  std::string searchString_;
};
