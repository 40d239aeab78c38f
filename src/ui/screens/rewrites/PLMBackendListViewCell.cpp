#include "ui/screens/rewrites/PLMBackendListViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> backendRowLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

}  // namespace

const PLMListCellKind& PLMBackendListViewCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMBackendListViewCell>(
      "PLMBackendListViewCellReuseIdentifier",
      [](PLMBackendListViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
        cell.primaryLabel()->setText(row.text.resolved());
        cell.secondaryLabel()->setText(row.detail.resolved());
        cell.show({});
        cell.setSeparatorHidden(at.last());
        cell.setTopSeparatorHidden(true);
        cell.setBottomSeparatorHidden(!at.last());
        cell.checkmarkButton()->setAccessibilityLabel(row.text.resolved());
        return PLMListControls{.button = cell.checkmarkButton().get()};
      });
  return k;
}

PLMBackendListViewCell::PLMBackendListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft() + W::iconWidth() + W::safeDistanceX());
  backgroundView()->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  checkmark_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  checkmark_->setTranslatesAutoresizingMaskIntoConstraints(false);
  checkmark_->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Right);
  content.addSubview(checkmark_);
  auto text = std::make_shared<PLMUIView>();
  text->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(text);
  primary_ = backendRowLabel(*text, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  primary_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  secondary_ = backendRowLabel(*text, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondary_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  time_ = backendRowLabel(*text, PLMFontPanel::timeLabelFont(), PLMColorPanel::timeTextColor());
  time_->setTextAlignment(PLMUITextAlignment::Right);
  time_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  error_ = backendRowLabel(content, PLMUIFont::monospacedDigitSystemFont(9), PLMColorPanel::rejectColor());
  spinner_ = std::make_shared<PLMActivityIndicator>();
  spinner_->setColor(PLMColorPanel::secondaryTintColor());
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(spinner_);
  const double side = PLMActivityIndicator::indicatorSideLength();
  PLMUILayoutConstraint::activate({
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::cellHeightNormal()),
      checkmark_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      checkmark_->widthAnchor().constraintEqualToConstant(W::marginLeft() + W::iconWidth()),
      checkmark_->topAnchor().constraintEqualTo(content.topAnchor()),
      checkmark_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
      text->leftAnchor().constraintEqualTo(checkmark_->rightAnchor(), W::safeDistanceX()),
      text->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      text->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      text->topAnchor().constraintGreaterThanOrEqualTo(content.topAnchor(), 14),
      content.bottomAnchor().constraintGreaterThanOrEqualTo(text->bottomAnchor(), 14),
      primary_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      primary_->topAnchor().constraintEqualTo(text->topAnchor()),
      primary_->rightAnchor().constraintLessThanOrEqualTo(time_->leftAnchor(), -W::safeDistanceXMini()),
      time_->rightAnchor().constraintEqualTo(text->rightAnchor()),
      time_->centerYAnchor().constraintEqualTo(primary_->centerYAnchor()),
      secondary_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      secondary_->rightAnchor().constraintEqualTo(text->rightAnchor()),
      secondary_->topAnchor().constraintEqualTo(primary_->bottomAnchor(), 2),
      secondary_->bottomAnchor().constraintEqualTo(text->bottomAnchor()),
      error_->leftAnchor().constraintEqualTo(checkmark_->rightAnchor(), W::safeDistanceX()),
      error_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      error_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -2),
      spinner_->widthAnchor().constraintEqualToConstant(side),
      spinner_->heightAnchor().constraintEqualToConstant(side),
      spinner_->centerYAnchor().constraintEqualTo(primary_->centerYAnchor()),
      spinner_->centerXAnchor().constraintEqualTo(content.rightAnchor(), -29),
  });
  setBackendEnabled(false);
}

void PLMBackendListViewCell::show(const State& state) {
  setBackendEnabled(state.enabled);
  setUpdatingResource(state.updating);
  time_->setText(state.time);
  error_->setText(state.error);
}

void PLMBackendListViewCell::setBackendEnabled(bool enabled) {
  enabled_ = enabled;
  checkmark_->setImage(PLMUIImage::named(enabled ? "checkmark-on" : "checkmark-off"), PLMUIControlState::Normal);
  checkmark_->setTintColor(enabled ? PLMColorPanel::primaryTintColor() : PLMColorPanel::disabledTextColor());
}

void PLMBackendListViewCell::setUpdatingResource(bool updating) {
  // The arc stands where the time ends.
  time_->setHidden(updating);
  if (updating)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}
