#pragma once
// The reusable table pieces the list screens share: a check-mark row, a right-detail
// row, a large-image row, an explanatory footer and a two-line subtitle row. Each
// fixes its style at creation from its reuse identifier (exact comparison); the tables
// that hold them show no separators, so the cells draw their own hairlines.
#include <memory>
#include <string>

#include "ui/platform/PLMUITableView.h"

inline constexpr const char* kPLMCheckMarkTableViewCellReuseIdentifier = "PLMCheckMarkTableViewCellReuseIdentifier";
inline constexpr const char* kPLMCheckMarkTableViewCell2ReuseIdentifier = "PLMCheckMarkTableViewCell2ReuseIdentifier";
inline constexpr const char* kPLMRightDetailCellReuseIdentifier = "PLMRightDetailCellReuseIdentifier";
inline constexpr const char* kPLMRightDetailCellPopStyleReuseIdentifier = "PLMRightDetailCellPopStyleReuseIdentifier";
inline constexpr const char* kPLMRightDetailCellInfoCellReuseIdentifier = "PLMRightDetailCellInfoCellReuseIdentifier";
inline constexpr const char* kPLMImageViewCellCellReuseIdentifier = "PLMImageViewCellCellReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleFooterViewReuseIdentifier =
    "PLMTableViewSimpleFooterViewReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier =
    "PLMTableViewSimpleFooterViewInsetGroupReuseIdentifier";
inline constexpr const char* kPLMTableViewSubtitleCellReuseIdentifier = "PLMTableViewSubtitleCellReuseIdentifier";
inline constexpr const char* kPLMTableViewSubtitleLongPressCellReuseIdentifier =
    "PLMTableViewSubtitleLongPressCellReuseIdentifier";

// The hairlines of a cell: views in its background view.
struct PLMCellHairlines {
  std::shared_ptr<PLMUIView> top, bottom, separator;
};
// Gives the cell a clear background view holding its three hairlines (shown; the cell
// hides the ones it starts without); the indented one starts `indent` points right of
// `separatorLeft` (none: the background's left edge).
PLMCellHairlines plm_makeCellHairlines(PLMUITableViewCell& cell, PLMUIView* separatorLeft, double indent);
// A cell about to join a view: under an inset-grouped table it takes the secondary
// grouped background; elsewhere it keeps its own.
void plm_adoptInsetGroupedBackground(PLMUITableViewCell& cell, PLMUIView* newSuperview);

class PLMCheckMarkTableViewCell : public PLMUITableViewCell {
 public:
  PLMCheckMarkTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMCheckMarkTableViewCell"; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUIImageView>& checkMarkImageView() const { return checkMark_; }
  const std::shared_ptr<PLMUIImageView>& typeImageView() const { return typeImage_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return lines_.separator; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return lines_.top; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  bool isAppIconStyle() const { return appIcon_; }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  bool appIcon_;
  std::shared_ptr<PLMUILabel> primaryLabel_;
  std::shared_ptr<PLMUIImageView> checkMark_, typeImage_;
  PLMCellHairlines lines_;
};

class PLMRightDetailCell : public PLMUITableViewCell {
 public:
  enum class Style { Default, Pop, Info };
  PLMRightDetailCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRightDetailCell"; }
  Style detailStyle() const { return style_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& descriptionLabel() const { return descriptionLabel_; }
  const std::shared_ptr<PLMUIImageView>& disclosureIndicator() const { return disclosure_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return lines_.separator; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return lines_.top; }
  const std::shared_ptr<PLMUIView>& bottomSeparatorView() const { return lines_.bottom; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  void prepareForReuse() override;
  void setHighlighted(bool highlighted, bool animated) override;
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  void styleLabels();
  Style style_;
  std::shared_ptr<PLMUILabel> primaryLabel_, descriptionLabel_;
  std::shared_ptr<PLMUIImageView> disclosure_;
  PLMCellHairlines lines_;
};

class PLMImageViewCell : public PLMUITableViewCell {
 public:
  PLMImageViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMImageViewCell"; }
  const std::shared_ptr<PLMUIImageView>& largeImageView() const { return largeImageView_; }

 private:
  std::shared_ptr<PLMUIImageView> largeImageView_;
};

class PLMTableViewSimpleFooterView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMTableViewSimpleFooterView(std::string reuseIdentifier);
  std::string className() const override { return "PLMTableViewSimpleFooterView"; }
  const std::shared_ptr<PLMUILabel>& descriptionLabel() const { return descriptionLabel_; }
  bool isInsetGroupStyle() const { return insetGroup_; }

 private:
  bool insetGroup_;
  std::shared_ptr<PLMUILabel> descriptionLabel_;
};

class PLMTableViewSubtitleCell : public PLMUITableViewCell {
 public:
  PLMTableViewSubtitleCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMTableViewSubtitleCell"; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondaryLabel_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return lines_.separator; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return lines_.top; }
  const std::shared_ptr<PLMUIView>& bottomSeparatorView() const { return lines_.bottom; }
  const std::shared_ptr<PLMUILongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }
  bool markable() const { return markable_; }
  void setMarkable(bool v) { markable_ = v; }
  bool longPressEnabled() const { return longPressEnabled_; }
  void setLongPressEnabled(bool v) { longPressEnabled_ = v; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  void setSelected(bool selected, bool animated) override;
  void longPressGestureRecognizerPressed(PLMUIGestureRecognizer& recognizer);

 private:
  bool markable_ = false, longPressEnabled_ = false;
  std::shared_ptr<PLMUILabel> primaryLabel_, secondaryLabel_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> longPress_;
  PLMCellHairlines lines_;
};
