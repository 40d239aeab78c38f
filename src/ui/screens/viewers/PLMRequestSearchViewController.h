#pragma once
// A snapshot of request records of one kind (TCP or UDP), newest first, narrowed as the
// user types, by the quick filters above the list (direct, reject, proxy; for TCP also
// checker, fetch and inspection), by the rewrite-only switch of the title bar (TCP) and
// by the minimum traffic of the slider in the floating bar. A row opens its request
// detail, open while the engine still lists the connection.
//
// Contract: main thread only. The snapshot is the newest kSearchLimit records of the
// kind when the screen opens, read through the records store a page at a time: each
// page joins the list (and the search in force) as it comes, and nothing else changes
// it while the screen lives. Counts the log has not written yet are the engine's live
// ones, or 0.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMRequestRecords.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/viewers/PLMRequestSearchFilter.h"

class PLMRequestInfo;
class PLMBarEffectView;

class PLMRequestSearchViewController : public PLMListSheetViewController {
 public:
  static constexpr int64_t kSearchLimit = 3600;
  PLMRequestSearchViewController(bool tcp, std::shared_ptr<PLMRequestRecords> records);
  std::string className() const override { return "PLMRequestSearchViewController"; }

  bool isTCPRecord() const { return tcp_; }
  // The list's one section; a row is known by its record's index in the log.
  static constexpr const char* kResultsId = "results";
  // Whether every page of the snapshot came in.
  bool loaded() const { return loaded_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& requestInfoList() const { return records_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& searchResultRequestInfoList() const { return results_; }
  const PLMRequestSearchFilter& filter() const { return filter_; }
  PLMUISlider& slider() const { return *slider_; }
  PLMUILabel& sizeLabel() const { return *sizeLabel_; }
  // The slider's nine ticks, from position 0 to 8.
  const std::vector<std::shared_ptr<PLMUIView>>& ticks() const { return ticks_; }
  // The quick filters' words, in their order on screen.
  const std::vector<std::string>& quickFilters() const { return quickFilters_; }
  const std::vector<std::shared_ptr<PLMUIButton>>& quickFilterButtons() const { return quickFilterButtons_; }

  void searchTextDidChange(const std::string& text) override;
  void quickSearch(const std::string& word);
  void searchOptionRewriteButtonClicked();
  void sliderChanged();
  void openRecord(const std::shared_ptr<PLMRequestInfo>& record);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void search();
  void append(const PLMRequestRecords::Page& page);
  void buildSliderBar();
  void buildQuickFilters();
  PLMRecordKind kind() const { return tcp_ ? PLMRecordKind::TCP : PLMRecordKind::UDP; }

  std::vector<std::shared_ptr<PLMRequestInfo>> records_, results_;
  bool tcp_;
  bool loaded_ = false;
  std::shared_ptr<PLMRequestRecords> store_;
  std::shared_ptr<PLMRequestRecords::Listing> listing_;
  PLMRequestSearchFilter filter_;
  std::vector<std::string> quickFilters_;
  std::vector<std::shared_ptr<PLMUIButton>> quickFilterButtons_;
  std::shared_ptr<PLMBarEffectView> sliderBar_;
  std::shared_ptr<PLMUISlider> slider_;
  std::shared_ptr<PLMUILabel> sizeLabel_;
  std::vector<std::shared_ptr<PLMUIView>> ticks_;
  std::shared_ptr<PLMUIButton> rewriteButton_;
};
