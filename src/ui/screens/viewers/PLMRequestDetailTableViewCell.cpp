#include "ui/screens/viewers/PLMRequestDetailTableViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMRequestDetailTableViewCell::PLMRequestDetailTableViewCell(PLMUITableViewCellStyle, std::string reuseIdentifier)
    : PLMUITableViewCell(PLMUITableViewCellStyle::Value1, reuseIdentifier),
      url_(reuseIdentifier == kPLMRequestDetailTableViewCellRequestURLReuseIdentifier) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  PLMUIView& content = *contentView();
  primaryLabel_ = std::make_shared<PLMUILabel>();
  primaryLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  primaryLabel_->setNumberOfLines(0);
  primaryLabel_->setTextColor(PLMColorPanel::textColor());
  primaryLabel_->setFont(PLMUIFont::systemFont(15));
  if (url_) primaryLabel_->setLineBreakMode(PLMUILineBreakMode::CharWrap);
  content.addSubview(primaryLabel_);
  PLMUILayoutGuide& margins = content.layoutMarginsGuide();
  PLMUILayoutConstraint::activate({
      primaryLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      primaryLabel_->topAnchor().constraintEqualTo(margins.topAnchor()),
      primaryLabel_->bottomAnchor().constraintEqualTo(margins.bottomAnchor()),
      url_ ? primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(margins.rightAnchor())
           : primaryLabel_->rightAnchor().constraintEqualTo(margins.rightAnchor()),
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::iOS26CellHeightSettings()),
  });
}

void PLMRequestDetailTableViewCell::prepareForReuse() {
  PLMUITableViewCell::prepareForReuse();
  primaryLabel_->setTextColor(PLMColorPanel::textColor());
  primaryLabel_->setFont(PLMUIFont::systemFont(15));
}

void PLMRequestDetailTableViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  PLMUITableViewCell::willMoveToSuperview(newSuperview);
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}
