#include "ui/screens/panels/PLMPanelReorderViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

const PLMListCellKind& PLMPanelReorderViewCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMPanelReorderViewCell>(
      kPLMPanelReorderViewCellReuseIdentifier,
      [](PLMPanelReorderViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        cell.panelNameLabel()->setText(row.text.resolved());
        cell.panelImageView()->setImage(row.image);
        // Only the line under each row but the last; the list has no borders of its own.
        PLMListLines(cell, at);
        return PLMListControls{};
      });
  return k;
}

PLMPanelReorderViewCell::PLMPanelReorderViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  const double side = W::largeIconWidth() + 2;
  container_ = std::make_shared<PLMUIView>();
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->setBackgroundColor(PLMColorPanel::policyColor());
  container_->setClipsToBounds(true);
  container_->layer().setCornerRadius(side / 2);
  content.addSubview(container_);
  // The inset line starts where the name does.
  lines_ = plm_makeCellHairlines(*this, container_.get(), side + W::safeDistanceX());
  lines_.separator->setHidden(true);
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  image_ = std::make_shared<PLMUIImageView>();
  image_->setTranslatesAutoresizingMaskIntoConstraints(false);
  image_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  image_->setTintColor(PLMColorPanel::policyColor());
  container_->addSubview(image_);
  name_ = std::make_shared<PLMUILabel>();
  name_->setTranslatesAutoresizingMaskIntoConstraints(false);
  name_->setFont(PLMFontPanel::cellTitleTextFont());
  name_->setTextColor(PLMColorPanel::textColor());
  content.addSubview(name_);
  PLMUILayoutConstraint::activate({
      container_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      container_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      container_->widthAnchor().constraintEqualToConstant(side),
      container_->heightAnchor().constraintEqualToConstant(side),
      image_->centerXAnchor().constraintEqualTo(container_->centerXAnchor()),
      image_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      image_->widthAnchor().constraintEqualToConstant(28),
      image_->heightAnchor().constraintEqualToConstant(28),
      name_->leftAnchor().constraintEqualTo(container_->rightAnchor(), W::safeDistanceX()),
      name_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      name_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
  });
}

void PLMPanelReorderViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  PLMUITableViewCell::willMoveToSuperview(newSuperview);
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}
