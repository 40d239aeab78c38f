#pragma once
// One recorded connection of the request log, opened from a request row: its target,
// outbound address, timings, filter, policy route, traffic, status and first request
// URL (TCP), or five of these (UDP), under a title row with the index, the birth date
// and the marks. A row's text is copied from its menu; the accessories explain the
// pre-connect addresses, the filter's remote resource, and the country and network of
// an address; the reused-connection row opens the earlier connection's detail.
//
// Contract: main thread only. The record is shown as handed over and never reloaded; the
// earlier connection's record is read through the records store.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMDestination.h"
#include "ui/screens/viewers/PLMRequestDetailContent.h"

class PLMRequestInfo;
class PLMRequestDetailView;
class PLMRequestRecords;
class PLMFilterLookup;

class PLMRequestDetailViewController : public PLMListSheetViewController {
 public:
  // `records` reads the earlier connection of a reused one (none: that row opens nothing);
  // `filters` answers which configured filter and resource the record names.
  PLMRequestDetailViewController(std::shared_ptr<const PLMFilterLookup> filters, std::shared_ptr<PLMRequestInfo> record,
                                 bool stillAlive, std::shared_ptr<PLMRequestRecords> records);
  std::string className() const override { return "PLMRequestDetailViewController"; }

  const std::shared_ptr<PLMRequestInfo>& requestInfo() const { return record_; }
  bool isConnectionAlive() const { return alive_; }
  const PLMRequestDetailContent& content() const { return content_; }
  PLMRequestDetailView& detailView() const;

  // ---- what the user touches
  void moreButtonClicked();
  void linkButtonClicked();
  void hostnameButtonClicked();
  void infoMarkClicked();
  void filterResourceInfoMarkClicked();
  void policyDestinationIPInfoMarkClicked();
  void filterEvaluationInfoMarkClicked();
  void openHTTPRecord();
  void openOriginalConnection();
  // The target a new filter gets: the target when it is a name, else the host, else
  // the target.
  std::string filterTarget() const;

 protected:
  std::shared_ptr<PLMTableViewContainerView> makeContainerView() override;
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void open(PLMDestination to);

  std::shared_ptr<const PLMFilterLookup> filters_;
  std::shared_ptr<PLMRequestInfo> record_;
  bool alive_;
  std::shared_ptr<PLMRequestRecords> records_;
  PLMRequestDetailContent content_;
};
