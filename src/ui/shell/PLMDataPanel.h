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

// One panel of the strip: a tile in its kind's colour with the panel's image and title,
// a lock mark, the long-press mark (a long press opens the panel's screen; the mark is
// no button of its own) and the indicator under the shown panel. The tile takes one of
// three sizes from the strip's layout: full (image, title, marks), half (a rounded tile
// with the image and the small long-press mark) or single line (a 10-point bar in the
// kind's colour, nothing else). A touch scales the tile down, turns the mark and lays a
// translucent overlay over it.
inline constexpr const char* kPLMDataPanelCollectionViewCellReuseIdentifier =
    "PLMDataPanelCollectionViewCellReuseIdentifier";

class PLMDataPanelCollectionViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMDataPanelCollectionViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMDataPanelCollectionViewCell"; }

  // 0 server, 3 filter, 4 rewrite, 5 activity, 9 log; -1 the plain tile; others change
  // nothing but the stored type.
  void setBackgroundType(int64_t type);
  int64_t backgroundType() const { return backgroundType_; }
  const std::shared_ptr<PLMUIImageView>& panelCellImageView() const { return imageView_; }
  const std::shared_ptr<PLMUILabel>& panelCellTitleLabel() const { return titleLabel_; }
  const std::shared_ptr<PLMUIView>& backgroundShadowView() const { return shadowView_; }
  const std::shared_ptr<PLMUIImageView>& backgroundImageView() const { return backgroundImageView_; }
  const std::shared_ptr<PLMUIImageView>& backgroundHighlightedImageView() const { return overlay_; }
  const std::shared_ptr<PLMUIImageView>& longPressGestureMarkView() const { return longPressMark_; }
  const std::shared_ptr<PLMUIImageView>& lockMarkView() const { return lockMark_; }
  const std::shared_ptr<PLMUIView>& bottomIndicator() const { return indicator_; }
  bool inHalfSizeState() const { return inHalfSizeState_; }
  bool inLineSizeState() const { return inLineSizeState_; }
  // The host's wishes; a mark the size cannot carry stays hidden whatever they are.
  void setLockMarkHidden(bool hidden);
  bool isLockMarkHidden() const { return lockMarkHidden_; }
  void setLongPressMarkHidden(bool hidden);
  bool isLongPressMarkHidden() const { return longPressMarkHidden_; }
  bool isBottomIndicatoreHidden() const { return indicator_->isHidden(); }
  void setBottomIndicatoreHidden(bool hidden) { setBottomIndicatoreHidden(hidden, false); }
  // Animated, the indicator grows from (or shrinks to) a tenth of its width.
  void setBottomIndicatoreHidden(bool hidden, bool animated);
  // The host adds its own target; `clearLongPressTargets` drops the host's, keeping the
  // cell's haptic.
  const std::shared_ptr<PLMUILongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }
  void clearLongPressTargets();
  void setHighlighted(bool highlighted) override;
  void setBounds(PLMRect bounds) override;
  void layoutSubviews() override;
  void prepareForReuse() override;
  // The height of the single-line bar.
  static double layoutLineBackgroundImageHeight() { return 10; }

 private:
  enum class SizeState { Full = 0, Half = 1, Line = 2 };
  const SizeState& sizeState() const;
  // Takes the size state of `size` and draws the tile for it.
  void applySize(PLMSize size);
  void applyMarks();
  void applyBackground();
  void longPressGestureRecognizerPressed(PLMUIGestureRecognizer& recogniser);

  int64_t backgroundType_ = -1;
  bool inHalfSizeState_ = false, inLineSizeState_ = false;
  bool lockMarkHidden_ = true, longPressMarkHidden_ = true;
  std::optional<SizeState> state_;
  std::shared_ptr<PLMUIView> shadowView_, indicator_;
  std::shared_ptr<PLMUIImageView> backgroundImageView_, overlay_, imageView_, lockMark_, longPressMark_;
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> longPress_;
};
