#include "ui/screens/resources/PLMRemoteResourceListCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> resourceLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

}  // namespace

PLMUIImagePtr PLMRemoteResourceListCell::image(const std::string& name) {
  if (auto named = PLMImage::imageNamed(name)) return named;
  return PLMUIImage::named(name);
}

PLMRemoteResourceListCell::PLMRemoteResourceListCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft() + W::markIconWidth() + W::marginLeft());
  backgroundView()->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);

  checkmarkButton_ = std::make_shared<PLMUIButton>(PLMUIButtonType::Custom);
  checkmarkButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(checkmarkButton_);

  auto text = std::make_shared<PLMUIView>();
  text->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(text);
  primaryLabel_ = resourceLabel(*text, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  primaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  forcePolicyBackgroundView_ = std::make_shared<PLMUIView>();
  forcePolicyBackgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  forcePolicyBackgroundView_->layer().setCornerRadius(4);
  text->addSubview(forcePolicyBackgroundView_);
  forcePolicyLabel_ = resourceLabel(*forcePolicyBackgroundView_, PLMUIFont::systemFont(10, PLMUIFontWeight::Semibold),
                                    PLMUIColor::whiteColor());
  secondaryLabel_ = resourceLabel(*text, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  timeLabel_ = resourceLabel(*text, PLMFontPanel::timeLabelFont(), PLMColorPanel::timeTextColor());
  timeLabel_->setTextAlignment(PLMUITextAlignment::Right);
  timeLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  errorLabel_ = resourceLabel(content, PLMUIFont::systemFont(9), PLMColorPanel::rejectColor());
  spinner_ = std::make_shared<PLMActivityIndicator>();
  spinner_->setColor(PLMColorPanel::secondaryTintColor());
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(spinner_);

  const double mark = W::markIconWidth();
  PLMUILayoutConstraint::activate({
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::cellHeightNormal()),
      checkmarkButton_->widthAnchor().constraintEqualToConstant(44),
      checkmarkButton_->heightAnchor().constraintEqualToConstant(44),
      checkmarkButton_->centerXAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft() + mark / 2),
      checkmarkButton_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      text->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft() * 2 + mark),
      text->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      text->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      text->topAnchor().constraintGreaterThanOrEqualTo(content.topAnchor(), 12),
      content.bottomAnchor().constraintGreaterThanOrEqualTo(text->bottomAnchor(), 12),
      primaryLabel_->topAnchor().constraintEqualTo(text->topAnchor()),
      primaryLabel_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      forcePolicyBackgroundView_->leftAnchor().constraintEqualTo(primaryLabel_->rightAnchor(), W::safeDistanceXMini()),
      forcePolicyBackgroundView_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      forcePolicyLabel_->leftAnchor().constraintEqualTo(forcePolicyBackgroundView_->leftAnchor(), 4),
      forcePolicyBackgroundView_->rightAnchor().constraintEqualTo(forcePolicyLabel_->rightAnchor(), 4),
      forcePolicyLabel_->topAnchor().constraintEqualTo(forcePolicyBackgroundView_->topAnchor(), 1),
      forcePolicyBackgroundView_->bottomAnchor().constraintEqualTo(forcePolicyLabel_->bottomAnchor(), 1),
      timeLabel_->leftAnchor().constraintGreaterThanOrEqualTo(forcePolicyBackgroundView_->rightAnchor(),
                                                              W::safeDistanceXMini()),
      timeLabel_->rightAnchor().constraintEqualTo(text->rightAnchor()),
      timeLabel_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      secondaryLabel_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      secondaryLabel_->rightAnchor().constraintLessThanOrEqualTo(text->rightAnchor()),
      secondaryLabel_->topAnchor().constraintEqualTo(primaryLabel_->bottomAnchor(), W::paragraphDistance()),
      secondaryLabel_->bottomAnchor().constraintEqualTo(text->bottomAnchor()),
      spinner_->widthAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->heightAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      spinner_->centerXAnchor().constraintEqualTo(content.rightAnchor(), -29),
      errorLabel_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      errorLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      errorLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -2),
  });
  longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  longPress_->setMinimumPressDuration(PLMTimingPanel::reorderLongPressMinimumPressDuration());
  content.addGestureRecognizer(longPress_);
  setForcePolicyType(6);
}

void PLMRemoteResourceListCell::setInsertedResource(bool inserted, bool enabled) {
  const char* name = !enabled ? "checkmark-off" : inserted ? "checkmark-inserted" : "checkmark-on";
  checkmarkButton_->setImage(image(name), PLMUIControlState::Normal);
  checkmarkButton_->setImage(image(name), PLMUIControlState::Highlighted);
  checkmarkButton_->setTintColor(enabled ? PLMColorPanel::primaryTintColor() : PLMColorPanel::detailTextColor());
  checkmarkButton_->setSelected(enabled);
}

void PLMRemoteResourceListCell::setUpdatingResource(bool updating) {
  if (updating)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}

void PLMRemoteResourceListCell::setForcePolicyType(int code) {
  forcePolicyBackgroundView_->setHidden(code == 6);
  PLMUIColorPtr colour = code == 1   ? PLMColorPanel::directColor()
                         : code == 2 ? PLMColorPanel::primaryTintColor()
                         : code == 3 ? PLMColorPanel::rejectColor()
                         : code == 4 ? PLMColorPanel::serverColor()
                         : code == 5 ? PLMColorPanel::policyColor()
                                     : PLMColorPanel::detailTextColor();
  forcePolicyBackgroundView_->setBackgroundColor(colour);
}
