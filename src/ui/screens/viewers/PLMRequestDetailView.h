#pragma once
// The request detail's sheet: the list sheet's container (title bar, inset-grouped
// table, dismissal recognisers) with a title row under the bar holding the
// connection's index, its birth date and its marks, which fades out as the table
// scrolls up. The bar's right, extra and alternate buttons are the more ("filter-button"),
// link ("list-button") and host-name ("hostname-button") buttons.
#include <memory>

#include "ui/kit/PLMTableViewContainerView.h"

class PLMRequestDetailView : public PLMTableViewContainerView {
 public:
  PLMRequestDetailView();
  ~PLMRequestDetailView() override;
  std::string className() const override { return "PLMRequestDetailView"; }

  const std::shared_ptr<PLMUIView>& tableViewTitleBackgroundView() const { return titleBackground_; }
  const std::shared_ptr<PLMUIView>& alternateTitleView() const { return titleRow_; }
  const std::shared_ptr<PLMUILabel>& indexLabel() const { return indexLabel_; }
  const std::shared_ptr<PLMUILabel>& dateLabel() const { return dateLabel_; }
  const std::shared_ptr<PLMUILabel>& featureLabel() const { return featureLabel_; }
  std::shared_ptr<PLMUIButton> moreButton() const { return rightButton(); }
  std::shared_ptr<PLMUIButton> linkButton() const { return extraButton(); }
  std::shared_ptr<PLMUIButton> hostnameButton() const { return alternateButton(); }

  // The title row's fade for a scroll factor f: opaque at f <= 0, gone at 0.75 f >= 1.
  void setBackgroundBlurFactor(double factor);

 private:
  std::shared_ptr<PLMUIView> titleBackground_, titleRow_;
  std::shared_ptr<PLMUILabel> indexLabel_, dateLabel_, featureLabel_;
  uint64_t offsetObserver_ = 0;
};
