#include "ui/screens/details/PLMPersistentStoreViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMPanelLabel.h"

namespace {
using W = PLMWireframePanel;

}  // namespace

const PLMListCellKind& PLMPersistentStoreViewCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMPersistentStoreViewCell>(
      "PLMPersistentStoreViewCellReuseIdentifier",
      [](PLMPersistentStoreViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        cell.primaryLabel()->setText(row.text.resolved());
        cell.secondaryLabel()->setText(row.detail.resolved());
        cell.entryImageView()->setImage(row.image);
        cell.setTopSeparatorHidden(true);
        cell.setBottomSeparatorHidden(!at.last());
        cell.setSeparatorHidden(at.last());
        return PLMListControls{};
      });
  return k;
}

PLMPersistentStoreViewCell::PLMPersistentStoreViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  PLMUIView& content = *contentView();
  entryImage_ = std::make_shared<PLMUIImageView>();
  entryImage_->setContentMode(PLMUIViewContentMode::Center);
  entryImage_->setTintColor(PLMColorPanel::textColor());
  entryImage_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(entryImage_);
  lines_ = plm_makeCellHairlines(*this, entryImage_.get(), W::safeDistanceX());
  for (const auto& l : {lines_.top, lines_.bottom, lines_.separator}) l->setHidden(true);
  primary_ = plm::panel::label(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  primary_->setContentCompressionResistancePriority(PLMUILayoutPriority::DefaultLow, PLMUILayoutAxis::Horizontal);
  size_ = plm::panel::label(content, PLMFontPanel::monoDigitDetailTextFont(), PLMColorPanel::detailTextColor(),
                            PLMUITextAlignment::Right);
  size_->setContentHuggingPriority(PLMUILayoutPriority::Required, PLMUILayoutAxis::Horizontal);
  size_->setContentCompressionResistancePriority(PLMUILayoutPriority::Required, PLMUILayoutAxis::Horizontal);
  secondary_ = plm::panel::label(content, PLMFontPanel::monoDetailTextFont(), PLMColorPanel::textColor());
  PLMUILayoutConstraint::activate({
      entryImage_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      entryImage_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      entryImage_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      primary_->leftAnchor().constraintEqualTo(entryImage_->rightAnchor(), W::safeDistanceX()),
      primary_->topAnchor().constraintEqualTo(content.topAnchor(), W::cellVerticalInset()),
      primary_->rightAnchor().constraintLessThanOrEqualTo(size_->leftAnchor(), -W::safeDistanceX()),
      size_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      size_->firstBaselineAnchor().constraintEqualTo(primary_->firstBaselineAnchor()),
      secondary_->leftAnchor().constraintEqualTo(entryImage_->rightAnchor(), W::safeDistanceX()),
      secondary_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      secondary_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -W::cellVerticalInset()),
  });
}

void PLMPersistentStoreViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  PLMUITableViewCell::willMoveToSuperview(newSuperview);
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}
