#pragma once
// The activity panel's view: one list of request rows whose header holds four counters
// two by two (TCP and UDP with the buttons that switch the list, refused domains and
// script-engine records with the buttons that open their logs). The header scrolls
// with the rows; the list starts 210 points above the view so the header rests at the
// view's top edge behind the main screen's bar.
#include <memory>

#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIControls.h"

class PLMRequestListViewHeaderView : public PLMUIView {
 public:
  explicit PLMRequestListViewHeaderView(PLMRect frame);
  std::string className() const override { return "PLMRequestListViewHeaderView"; }
  std::shared_ptr<PLMUIButton> TCPButton, UDPButton, rejectInfoButton, eventInfoButton;
  std::shared_ptr<PLMUILabel> TCPLabel, UDPLabel, rejectInfoLabel, eventInfoLabel;
};

// The list sheet's container without its title bar: the table starts 210 points above
// the view, its header of counters resting at the view's top edge.
class PLMRequestContentView : public PLMTableViewContainerView {
 public:
  PLMRequestContentView();
  std::string className() const override { return "PLMRequestContentView"; }
  const std::shared_ptr<PLMUITableView>& requestListView() const { return tableView(); }
  const std::shared_ptr<PLMRequestListViewHeaderView>& requestListViewHeaderView() const { return header_; }

 private:
  std::shared_ptr<PLMRequestListViewHeaderView> header_;
};
