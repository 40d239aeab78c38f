#pragma once
// The activity panel's list: one section (id "tcp" or "udp") of the shown log's rows,
// newest first; row r of N stands for the record with id N - r and carries that id
// as its own, so new rows come in at the top by their ids. A row shows blank until
// its page is read; a tap opens the record. The counters' header scrolls with the rows.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMRequestRecords.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMRequestContentView;
class PLMRequestInfo;

class PLMRequestListViewController : public PLMListSheetViewController {
 public:
  // What the list shows: the database, its TCP or UDP rows, and how many.
  struct Shown {
    std::optional<std::string> database;
    bool tcp = true;
    int64_t rows = 0;
    bool operator==(const Shown&) const = default;
  };
  PLMRequestListViewController(std::shared_ptr<PLMRequestRecords> records,
                               std::function<void(std::shared_ptr<PLMRequestInfo>)> open);
  std::string className() const override { return "PLMRequestListViewController"; }
  PLMRequestContentView& contentView() const;

  const Shown& shown() const { return shown_; }
  // Another database, list or count: the rows that came in at the top (the same list
  // grown, unless `afresh`), otherwise the list shown afresh.
  void show(const Shown& shown, bool afresh = false);
  // The rows in view whose records are read now are filled again in place (those with
  // ids `first` to `last` when given; otherwise from the top until a record is missing,
  // the rows below it waiting). A URL that came or went makes the list lay out again.
  void refillRows(std::optional<std::pair<int64_t, int64_t>> ids);
  // The record with the id, with the live byte counts of a connection still open;
  // nullptr when the log has no record with that id, or it is not read yet.
  std::shared_ptr<PLMRequestInfo> recordWithId(int64_t id);

 protected:
  std::vector<PLMListSection> sections() override;
  std::shared_ptr<PLMTableViewContainerView> makeContainerView() override;

 private:
  std::shared_ptr<PLMRequestInfo> recordOfId(int64_t id);
  PLMListRow rowOf(int64_t id);

  std::shared_ptr<PLMRequestRecords> records_;
  std::function<void(std::shared_ptr<PLMRequestInfo>)> open_;
  Shown shown_;
  // While rows are filled again: a row whose URL came or went (its height changes).
  bool refilling_ = false, heightChanged_ = false;
};
