#pragma once
// A snapshot of request records of one kind (TCP or UDP), newest first, narrowed as the
// user types, by the quick filters above the list (direct, reject, proxy; for TCP also
// checker, fetch and inspection), by the rewrite-only switch of the title bar (TCP) and
// by the minimum traffic of the slider in the floating bar. A row opens its request
// detail, open while the engine still lists the connection.
//
// Contract: main thread only. The snapshot never changes while the screen lives; the
// engine's live rows stand in for counts the log has not written yet.
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/viewers/PLMRequestSearchFilter.h"

class PLMRequestInfo;
class PLMStatisticsStore;
class PLMBarEffectView;

class PLMRequestSearchViewController : public PLMListSheetViewController {
 public:
  PLMRequestSearchViewController(std::vector<std::shared_ptr<PLMRequestInfo>> records, bool tcp,
                                 std::shared_ptr<PLMStatisticsStore> statistics);
  std::string className() const override { return "PLMRequestSearchViewController"; }

  bool isTCPRecord() const { return tcp_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& requestInfoList() const { return records_; }
  const std::vector<std::shared_ptr<PLMRequestInfo>>& searchResultRequestInfoList() const { return results_; }
  const PLMRequestSearchFilter& filter() const { return filter_; }
  PLMUISlider& slider() const { return *slider_; }
  PLMUILabel& sizeLabel() const { return *sizeLabel_; }
  // The quick filters' words, in their order on screen.
  const std::vector<std::string>& quickFilters() const { return quickFilters_; }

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
  void buildSliderBar();
  void buildQuickFilters();
  const PLMRequestInfo* liveEntry(int64_t index) const;

  std::vector<std::shared_ptr<PLMRequestInfo>> records_, results_;
  bool tcp_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  PLMRequestSearchFilter filter_;
  std::vector<std::string> quickFilters_;
  std::shared_ptr<PLMBarEffectView> sliderBar_;
  std::shared_ptr<PLMUISlider> slider_;
  std::shared_ptr<PLMUILabel> sizeLabel_;
  std::shared_ptr<PLMUIButton> rewriteButton_;
};
