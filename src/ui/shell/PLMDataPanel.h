#pragma once
// The strip of the main screen's five panel cells: one horizontally scrolling
// collection with a flow layout for each height level of the dashboard (0 full,
// 1 tiny, 4 single line). The main screen is its data source and delegate.
#include <memory>
#include <optional>

#include "ui/platform/PLMUICollectionView.h"
#include "ui/platform/PLMUIGestureRecognizer.h"

class PLMDataPanel : public PLMUIView {
 public:
  PLMDataPanel();
  std::string className() const override { return "PLMDataPanel"; }

  const std::shared_ptr<PLMUICollectionView>& collectionView() const { return collectionView_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separatorView_; }

  // The layouts are made on first use; the tiny one takes its item size again on every
  // later call, since it follows the window's width.
  const PLMUICollectionViewFlowLayout& maxflowLayout();
  const PLMUICollectionViewFlowLayout& tinyFlowLayout();
  const PLMUICollectionViewFlowLayout& singleLineFlowLayout();
  void updateLayoutHeightLevel(uint64_t level, bool animated);
  void updatePanelCollectionViewTinyFlowLayout();

 private:
  std::shared_ptr<PLMUICollectionView> collectionView_;
  std::shared_ptr<PLMUIView> separatorView_;
  std::shared_ptr<PLMUIPanGestureRecognizer> panGestureRecognizer_;
  std::optional<PLMUICollectionViewFlowLayout> max_, tiny_, singleLine_;
};

// One panel of the strip: a coloured tile by background type with the panel's image and
// title, a lock mark, a long-press mark and the indicator under the shown panel.
inline constexpr const char* kPLMDataPanelCollectionViewCellReuseIdentifier =
    "PLMDataPanelCollectionViewCellReuseIdentifier";

class PLMDataPanelCollectionViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMDataPanelCollectionViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMDataPanelCollectionViewCell"; }

  // 0 server, 3 filter, 4 rewrite, 5 activity, 9 log; others draw the plain tile.
  void setBackgroundType(int64_t type);
  int64_t backgroundType() const { return backgroundType_; }
  const std::shared_ptr<PLMUIImageView>& panelCellImageView() const { return imageView_; }
  const std::shared_ptr<PLMUILabel>& panelCellTitleLabel() const { return titleLabel_; }
  void setLockMarkHidden(bool hidden) { lockMark_->setHidden(hidden); }
  void setLongPressMarkHidden(bool hidden) { longPressMark_->setHidden(hidden); }
  bool isBottomIndicatoreHidden() const { return indicator_->alpha() == 0; }
  void setBottomIndicatoreHidden(bool hidden) { setBottomIndicatoreHidden(hidden, false); }
  void setBottomIndicatoreHidden(bool hidden, bool animated);
  const std::shared_ptr<PLMUILongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }
  void setHighlighted(bool highlighted) override;
  void prepareForReuse() override;

 private:
  int64_t backgroundType_ = -1;
  std::shared_ptr<PLMUIView> tile_, indicator_;
  std::shared_ptr<PLMUIImageView> imageView_, lockMark_, longPressMark_;
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> longPress_;
};
