#pragma once
// The view of the traffic and speed sheets: the list sheet's title bar and its
// inset-grouped list of two rows per outbound name (UDP, then TCP) under a header of
// two figures (download and upload totals) or one (the running time), and a floating
// pill with the two sheets' buttons. Main thread only.
#include <memory>

#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIControls.h"

inline constexpr const char* kPLMTrafficListViewCellUDPCellReuseIdentifier =
    "PLMTrafficListViewCellUDPCellReuseIdentifier";
inline constexpr const char* kPLMTrafficListViewCellTCPCellReuseIdentifier =
    "PLMTrafficListViewCellTCPCellReuseIdentifier";

// One row: the protocol, then the download and upload figures (and, for rates on a
// screen 375 points or wider, the highest rates stacked at the right end).
class PLMTrafficInfo;

class PLMTrafficListViewCell : public PLMUITableViewCell {
 public:
  PLMTrafficListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMTrafficListViewCell"; }
  std::shared_ptr<PLMUILabel> downloadLabel, uploadLabel, maxDownloadLabel, maxUploadLabel;
  // The mark before each figure: bytes or rates, and the highest rates.
  std::shared_ptr<PLMUIImageView> downloadImageView, uploadImageView, maxDownloadImageView, maxUploadImageView;
  void setShowsMaxima(bool shows);
  // A record's bytes, or its current and highest rates (`rates`); none shows zeros.
  void show(const PLMTrafficInfo* info, bool rates);

 private:
  std::shared_ptr<PLMUIView> maxima_;
  PLMUILayoutConstraintPtr maxWidth_;
};

// The list sheet's container with the figures above the rows and the two sheets' pill.
class PLMTrafficContentView : public PLMTableViewContainerView {
 public:
  // `twoFigures`: the totals header; otherwise the running-time header.
  explicit PLMTrafficContentView(bool twoFigures);
  std::string className() const override { return "PLMTrafficContentView"; }
  std::shared_ptr<PLMUIButton> titleButton() const { return titleBarButton(); }
  const std::shared_ptr<PLMToolBar>& toolBar() const { return toolBar_; }
  // Totals header: left the download, right the upload; time header: the left label.
  const std::shared_ptr<PLMUILabel>& leftFigure() const { return leftFigure_; }
  const std::shared_ptr<PLMUILabel>& rightFigure() const { return rightFigure_; }

 private:
  std::shared_ptr<PLMToolBar> toolBar_;
  std::shared_ptr<PLMUILabel> leftFigure_, rightFigure_;
};
