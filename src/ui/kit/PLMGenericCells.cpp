#include "ui/kit/PLMGenericCells.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> makeLabel(PLMUIView& parent, const PLMUIFontPtr& font, const PLMUIColorPtr& color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(font);
  l->setTextColor(color);
  l->setNumberOfLines(1);
  l->setTextAlignment(PLMUITextAlignment::Left);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

}  // namespace

PLMCellHairlines plm_makeCellHairlines(PLMUITableViewCell& cell, PLMUIView* separatorLeft, double indent) {
  auto background = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  background->setBackgroundColor(PLMUIColor::clearColor());
  cell.setBackgroundView(background);
  PLMCellHairlines lines;
  auto hairline = [&] {
    auto v = std::make_shared<PLMUIView>();
    v->setBackgroundColor(PLMColorPanel::separatorColor());
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    background->addSubview(v);
    return v;
  };
  lines.top = hairline();
  lines.bottom = hairline();
  lines.separator = hairline();
  double h = W::cellSeparatorHeight();
  if (!separatorLeft) separatorLeft = background.get();
  PLMUILayoutConstraint::activate({
      lines.top->leftAnchor().constraintEqualTo(background->leftAnchor()),
      lines.top->rightAnchor().constraintEqualTo(background->rightAnchor()),
      lines.top->topAnchor().constraintEqualTo(background->topAnchor()),
      lines.top->heightAnchor().constraintEqualToConstant(h),
      lines.bottom->leftAnchor().constraintEqualTo(background->leftAnchor()),
      lines.bottom->rightAnchor().constraintEqualTo(background->rightAnchor()),
      lines.bottom->bottomAnchor().constraintEqualTo(background->bottomAnchor()),
      lines.bottom->heightAnchor().constraintEqualToConstant(h),
      lines.separator->leftAnchor().constraintEqualTo(separatorLeft->leftAnchor(), indent),
      lines.separator->rightAnchor().constraintEqualTo(background->rightAnchor()),
      lines.separator->bottomAnchor().constraintEqualTo(background->bottomAnchor()),
      lines.separator->heightAnchor().constraintEqualToConstant(h),
  });
  return lines;
}

// ---- check mark

PLMCheckMarkTableViewCell::PLMCheckMarkTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier),
      appIcon_(reuseIdentifier == kPLMCheckMarkTableViewCell2ReuseIdentifier) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  double indent = appIcon_ ? W::marginLeft() + W::appIconWidth() + W::marginLeft()
                           : W::marginLeft() + W::iconWidth() + W::safeDistanceX();
  lines_ = plm_makeCellHairlines(*this, nullptr, indent);
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  PLMUIView& content = *contentView();
  primaryLabel_ = makeLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  checkMark_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("check-mark"));
  checkMark_->setContentMode(PLMUIViewContentMode::Center);
  checkMark_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(checkMark_);
  typeImage_ = std::make_shared<PLMUIImageView>();
  typeImage_->setTranslatesAutoresizingMaskIntoConstraints(false);
  double side = appIcon_ ? W::appIconWidth() : W::iconWidth();
  if (appIcon_) {
    typeImage_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
    typeImage_->setClipsToBounds(true);
    typeImage_->layer().setCornerRadius(W::largeRoundedRadius());
    typeImage_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
    typeImage_->layer().setBorderWidth(0.5);
    PLMUITraitScope scope(traitCollection());
    typeImage_->layer().setBorderColor(PLMColorPanel::borderColor()->cgColor());
  } else {
    typeImage_->setContentMode(PLMUIViewContentMode::Center);
  }
  content.addSubview(typeImage_);
  PLMUILayoutConstraint::activate({
      checkMark_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      checkMark_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      checkMark_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      checkMark_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
      typeImage_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      typeImage_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      typeImage_->widthAnchor().constraintEqualToConstant(side),
      typeImage_->heightAnchor().constraintEqualToConstant(side),
      primaryLabel_->leftAnchor().constraintEqualTo(typeImage_->rightAnchor(),
                                                    appIcon_ ? W::marginLeft() : W::safeDistanceX()),
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(checkMark_->leftAnchor(), -W::safeDistanceX()),
      primaryLabel_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
  });
}

void PLMCheckMarkTableViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}

// ---- right detail

PLMRightDetailCell::PLMRightDetailCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier),
      style_(reuseIdentifier == kPLMRightDetailCellPopStyleReuseIdentifier   ? Style::Pop
             : reuseIdentifier == kPLMRightDetailCellInfoCellReuseIdentifier ? Style::Info
                                                                             : Style::Default) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  PLMUIView& content = *contentView();
  primaryLabel_ = makeLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  primaryLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  descriptionLabel_ = makeLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::detailTextColor());
  disclosure_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("right-arrow"));
  disclosure_->setTranslatesAutoresizingMaskIntoConstraints(false);
  disclosure_->setHidden(style_ == Style::Pop);
  content.addSubview(disclosure_);
  styleLabels();
  std::vector<PLMUILayoutConstraintPtr> c = {
      primaryLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(content.rightAnchor(), -W::marginRight()),
      primaryLabel_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      descriptionLabel_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      disclosure_->rightAnchor().constraintEqualTo(content.rightAnchor(), -8),
      disclosure_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      disclosure_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      disclosure_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
  };
  if (style_ == Style::Info) {
    c.push_back(descriptionLabel_->rightAnchor().constraintEqualTo(disclosure_->leftAnchor()));
    c.push_back(descriptionLabel_->leftAnchor().constraintGreaterThanOrEqualTo(primaryLabel_->rightAnchor(),
                                                                               W::miniDistance()));
  } else {
    c.push_back(descriptionLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()));
    // A long value (a kernel's version) is cut short of the title instead of running over it.
    c.push_back(descriptionLabel_->leftAnchor().constraintGreaterThanOrEqualTo(primaryLabel_->rightAnchor(),
                                                                               W::miniDistance()));
  }
  PLMUILayoutConstraint::activate(c);
}

void PLMRightDetailCell::styleLabels() {
  if (style_ == Style::Pop) {
    primaryLabel_->setTextColor(PLMColorPanel::textButtonColor());
    primaryLabel_->setHighlightedTextColor(PLMColorPanel::textButtonColor()->withAlphaComponent(0.5));
  } else {
    primaryLabel_->setTextColor(PLMColorPanel::textColor());
  }
  descriptionLabel_->setFont(PLMFontPanel::cellTitleTextFont());
  descriptionLabel_->setNumberOfLines(1);
  descriptionLabel_->setTextAlignment(PLMUITextAlignment::Right);
  descriptionLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  descriptionLabel_->setTextColor(PLMColorPanel::detailTextColor());
}

void PLMRightDetailCell::prepareForReuse() {
  PLMUITableViewCell::prepareForReuse();
  styleLabels();
}

void PLMRightDetailCell::setHighlighted(bool highlighted, bool animated) {
  if (style_ == Style::Pop) {
    // Only the title dims while touched; the row itself does not highlight.
    primaryLabel_->setHighlighted(highlighted);
    return;
  }
  PLMUITableViewCell::setHighlighted(highlighted, animated);
}

void PLMRightDetailCell::willMoveToSuperview(PLMUIView* newSuperview) {
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}

// ---- image

PLMImageViewCell::PLMImageViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  largeImageView_ = std::make_shared<PLMUIImageView>();
  largeImageView_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  largeImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  PLMUIView& content = *contentView();
  content.addSubview(largeImageView_);
  PLMUILayoutConstraint::activate({
      largeImageView_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeftMini()),
      largeImageView_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRightMini()),
      largeImageView_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
  });
}

// ---- footer

PLMTableViewSimpleFooterView::PLMTableViewSimpleFooterView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(reuseIdentifier),
      insetGroup_(reuseIdentifier == kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier) {
  auto background = std::make_shared<PLMUIView>();
  background->setBackgroundColor(insetGroup_ ? PLMUIColor::clearColor() : PLMColorPanel::primaryBackgroundColor());
  setBackgroundView(background);
  PLMUIView& content = *contentView();
  descriptionLabel_ = makeLabel(content, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  descriptionLabel_->setNumberOfLines(0);
  PLMUILayoutConstraint::activate({
      descriptionLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      descriptionLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      descriptionLabel_->topAnchor().constraintEqualTo(content.topAnchor(), W::marginTopMini()),
      descriptionLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(),
                                                          -(insetGroup_ ? W::marginBottomMini() : W::marginBottom())),
  });
}

// ---- subtitle

PLMTableViewSubtitleCell::PLMTableViewSubtitleCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier) {
  markable_ = reuseIdentifier == kPLMTableViewSubtitleCellReuseIdentifier ||
              reuseIdentifier == kPLMTableViewSubtitleLongPressCellReuseIdentifier;
  longPressEnabled_ = reuseIdentifier == kPLMTableViewSubtitleLongPressCellReuseIdentifier;
  setBackgroundColor(PLMUIColor::clearColor());
  PLMUIView& content = *contentView();
  lines_ = plm_makeCellHairlines(*this, &content, W::marginLeft());
  backgroundView()->setBackgroundColor(PLMUIColor::clearColor());
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  lines_.separator->setHidden(true);
  primaryLabel_ = makeLabel(content, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  secondaryLabel_ = makeLabel(content, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  PLMUILayoutConstraint::activate({
      primaryLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      primaryLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      primaryLabel_->bottomAnchor().constraintEqualTo(content.centerYAnchor()),
      secondaryLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      secondaryLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      secondaryLabel_->topAnchor().constraintEqualTo(content.centerYAnchor(), W::safeDistanceYMini()),
  });
  if (longPressEnabled_) {
    longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
    longPress_->setMinimumPressDuration(PLMTimingPanel::reorderLongPressMinimumPressDuration());
    std::weak_ptr<void> token = lifetimeToken();
    longPress_->addTarget([this, token](PLMUIGestureRecognizer& g) {
      if (token.lock()) longPressGestureRecognizerPressed(g);
    });
    addGestureRecognizer(longPress_);
  }
}

void PLMTableViewSubtitleCell::setSelected(bool selected, bool animated) {
  PLMUITableViewCell::setSelected(selected, animated);
  if (markable_)
    primaryLabel_->setTextColor(selected ? PLMColorPanel::secondaryTintColor() : PLMColorPanel::textColor());
}

void PLMTableViewSubtitleCell::longPressGestureRecognizerPressed(PLMUIGestureRecognizer& recognizer) {
  if (recognizer.state() == PLMUIGestureRecognizerState::Began)
    PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
}

void plm_adoptInsetGroupedBackground(PLMUITableViewCell& cell, PLMUIView* newSuperview) {
  for (PLMUIView* v = newSuperview; v; v = v->superview()) {
    if (auto* table = dynamic_cast<PLMUITableView*>(v)) {
      if (table->style() == PLMUITableViewStyle::InsetGrouped)
        cell.setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
      return;
    }
  }
}
