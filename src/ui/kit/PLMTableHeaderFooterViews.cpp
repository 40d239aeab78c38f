#include "ui/kit/PLMTableHeaderFooterViews.h"

#include <unicode/unistr.h>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

using W = PLMWireframePanel;

// The headline's centre lies this far below the content view's top in every style.
constexpr double kHeadlineCenterY = 38;

std::shared_ptr<PLMUIView> plainBackground() {
  auto v = std::make_shared<PLMUIView>();
  v->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  return v;
}

template <class T>
std::shared_ptr<T> placed(PLMUIView& parent, std::shared_ptr<T> view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(view);
  return view;
}

std::shared_ptr<PLMUILabel> headerLabel(const PLMUIFontPtr& font, const PLMUIColorPtr& color, int lines) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(font);
  l->setTextColor(color);
  l->setNumberOfLines(lines);
  l->setTextAlignment(PLMUITextAlignment::Left);
  return l;
}

std::string upperCased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(out);
  return out;
}

}  // namespace

std::shared_ptr<PLMUIButton> PLMMakeTextButton(bool highlighted) {
  auto b = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  b->titleLabel()->setFont(PLMFontPanel::textButtonFont());
  b->setBackgroundColor(PLMColorPanel::textButtonBackgroundColor());
  b->setClipsToBounds(true);
  b->layer().setCornerRadius(W::smallTextButtonHeight() / 2);
  b->setContentEdgeInsets({0, W::smallTextButtonInsetX(), 0, W::smallTextButtonInsetX()});
  b->setTitleColor(PLMColorPanel::textButtonColor());
  b->setTitleColor(PLMColorPanel::disabledColor(), PLMUIControlState::Disabled);
  if (highlighted) b->setTitleColor(PLMColorPanel::textButtonColor(), PLMUIControlState::Highlighted);
  return b;
}

PLMUITableView* PLMEnclosingTableView(PLMUIView* view) {
  for (PLMUIView* v = view; v; v = v->superview())
    if (auto* table = dynamic_cast<PLMUITableView*>(v)) return table;
  return nullptr;
}

// ---- large header

PLMTableViewHeaderView::PLMTableViewHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(reuseIdentifier) {
  const bool icon = reuseIdentifier == kPLMTableViewHeaderViewReuseIdentifier;
  const bool iconButton = reuseIdentifier == kPLMTableViewHeaderViewTitleButtonReuseIdentifier;
  const bool gallery = reuseIdentifier == kPLMTableViewHeaderViewGalleryReuseIdentifier;
  const bool plain = reuseIdentifier == kPLMTableViewHeaderViewWithoutImageReuseIdentifier || gallery;
  const bool insetGroup = reuseIdentifier == kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier;
  setBackgroundView(plainBackground());
  PLMUIView& c = *contentView();
  topSeparator_ = placed(c, std::make_shared<PLMUIView>());
  topSeparator_->setBackgroundColor(PLMColorPanel::separatorColor());
  topSeparator_->setHidden(true);
  if (icon) {
    headerImage_ = placed(*this, std::make_shared<PLMUIImageView>());
    headerImage_->setContentMode(PLMUIViewContentMode::Center);
  }
  if (iconButton) {
    titleButton_ = placed(*this, PLMUIButton::buttonWithType(PLMUIButtonType::Custom));
    titleButton_->setContentMode(PLMUIViewContentMode::Center);
  }
  primaryLabel_ = placed(c, headerLabel(PLMFontPanel::headlineFont(), PLMColorPanel::textColor(), 1));
  descriptionLabel_ =
      placed(c, headerLabel(PLMFontPanel::headlineDescriptionFont(), PLMColorPanel::detailTextColor(), 0));
  countLabel_ = placed(c, headerLabel(PLMFontPanel::markFont(), PLMColorPanel::detailTextColor(), 1));
  countLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  rightButton_ = placed(c, PLMMakeTextButton(true));
  switch_ = placed(c, std::make_shared<PLMUISwitch>());
  switch_->setHidden(true);
  switch_->setOnTintColor(PLMColorPanel::secondaryTintColor());

  PLMUILayoutConstraint::activate({
      topSeparator_->leftAnchor().constraintEqualTo(c.leftAnchor()),
      topSeparator_->rightAnchor().constraintEqualTo(c.rightAnchor()),
      topSeparator_->topAnchor().constraintEqualTo(c.topAnchor()),
      topSeparator_->heightAnchor().constraintEqualToConstant(W::sectionSeparatorHeight()),
  });
  // The count follows the headline; the two keep clear of the button and the switch.
  auto keepClear = [&] {
    return std::vector<PLMUILayoutConstraintPtr>{
        countLabel_->rightAnchor().constraintLessThanOrEqualTo(rightButton_->leftAnchor(), -W::safeDistanceX()),
        countLabel_->rightAnchor().constraintLessThanOrEqualTo(switch_->leftAnchor(), -W::safeDistanceX()),
    };
  };
  countGap_ = countLabel_->leftAnchor().constraintEqualTo(primaryLabel_->rightAnchor());
  auto countAfter = [&](std::vector<PLMUILayoutConstraintPtr>& placed) {
    placed.push_back(countGap_);
    placed.push_back(countLabel_->lastBaselineAnchor().constraintEqualTo(primaryLabel_->lastBaselineAnchor()));
  };
  // Styles outside the table place the headline only vertically.
  std::vector<PLMUILayoutConstraintPtr> label;
  if (plain || insetGroup) {
    label = keepClear();
    countAfter(label);
    label.push_back(primaryLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), plain ? W::marginLeft() : 0));
  } else if (icon || iconButton) {
    PLMUIView& mark = icon ? static_cast<PLMUIView&>(*headerImage_) : *titleButton_;
    PLMUILayoutConstraint::activate({
        mark.leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
        mark.centerYAnchor().constraintEqualTo(c.topAnchor(), kHeadlineCenterY),
        mark.widthAnchor().constraintEqualToConstant(W::iconWidth()),
        mark.heightAnchor().constraintEqualToConstant(W::iconWidth()),
    });
    if (iconButton)
      label = keepClear();
    else
      label.push_back(countLabel_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()));
    countAfter(label);
    label.push_back(primaryLabel_->leftAnchor().constraintEqualTo(mark.rightAnchor(), W::safeDistanceX()));
  }
  label.push_back(primaryLabel_->centerYAnchor().constraintEqualTo(c.topAnchor(), kHeadlineCenterY));
  PLMUILayoutConstraint::activate(label);
  if (gallery) {
    // The whole headline copies; its mark stands just after the text.
    copyButton_ = placed(c, PLMUIButton::buttonWithType(PLMUIButtonType::Custom));
    auto info = PLMUIImage::named("button-info");
    for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted, PLMUIControlState::Disabled})
      copyButton_->setImage(info, state);
    copyButton_->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Right);
    copyButton_->setImageEdgeInsets({0, 0, 0, 4});
    PLMUILayoutConstraint::activate({
        copyButton_->leftAnchor().constraintEqualTo(primaryLabel_->leftAnchor()),
        copyButton_->rightAnchor().constraintEqualTo(primaryLabel_->rightAnchor(), W::largeIconWidth()),
        copyButton_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
        copyButton_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
        primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(rightButton_->leftAnchor(),
                                                                 -(W::largeIconWidth() + W::safeDistanceX())),
    });
  }
  rightButton_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  PLMUILayoutConstraint::activate({
      rightButton_->widthAnchor().constraintGreaterThanOrEqualToConstant(W::textButtonWidth()),
      rightButton_->rightAnchor().constraintEqualTo(c.rightAnchor(), insetGroup ? 0 : -W::marginRight()),
      rightButton_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      rightButton_->heightAnchor().constraintEqualToConstant(W::smallTextButtonHeight()),
  });
  switch_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  PLMUILayoutConstraint::activate({
      switch_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      switch_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
  });
  PLMUILayoutConstraint::activate({
      descriptionLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      // The full width: a width taken from the wrapped text would keep a first, narrower
      // wrap for good.
      descriptionLabel_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      descriptionLabel_->topAnchor().constraintEqualTo(primaryLabel_->bottomAnchor(), W::safeDistanceY()),
      descriptionLabel_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -W::marginBottomMini()),
  });
}

void PLMTableViewHeaderView::setCount(const std::string& text) {
  countLabel_->setText(text);
  countGap_->setConstant(text.empty() ? 0 : W::safeDistanceX());
}

void PLMTableViewHeaderView::setSearchBar(const std::shared_ptr<PLMSearchBar>& bar) {
  if (!bar) return;
  if (auto present = searchBar_.lock()) present->removeFromSuperview();
  PLMUIView& c = *contentView();
  placed(c, bar);
  searchBar_ = bar;
  PLMUILayoutConstraint::activate({
      bar->centerYAnchor().constraintEqualTo(rightButton_->centerYAnchor()),
      bar->leftAnchor().constraintEqualTo(c.leftAnchor(), W::safeDistanceX()),
      bar->rightAnchor().constraintEqualTo(rightButton_->leftAnchor(), -W::safeDistanceXMini()),
  });
}

void PLMTableViewHeaderView::willMoveToSuperview(PLMUIView* newSuperview) {
  auto* table = PLMEnclosingTableView(newSuperview);
  if (table && table->style() == PLMUITableViewStyle::InsetGrouped)
    rightButton_->setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
}

// ---- compact header

PLMTableViewSimpleHeaderView::PLMTableViewSimpleHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(reuseIdentifier),
      centerTitle_(reuseIdentifier == kPLMTableViewSimpleHeaderViewCenterTitleViewReuseIdentifier) {
  PLMUIView& c = *contentView();
  // Constraints are made on a view of a realistic size.
  c.setBounds({{0, 0}, PLMUIApplication::shared().screenSize()});
  setBackgroundView(plainBackground());
  const bool insetGroup = reuseIdentifier == kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier;
  const bool barButtons = reuseIdentifier == kPLMTableViewSimpleHeaderViewFirstReuseIdentifier ||
                          reuseIdentifier == kPLMTableViewSimpleHeaderViewSecondReuseIdentifier;
  titleLabel_ = placed(c, std::make_shared<PLMUILabel>());
  titleLabel_->setNumberOfLines(1);
  if (centerTitle_) {
    titleLabel_->setTextAlignment(PLMUITextAlignment::Center);
    titleLabel_->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Bold));
    titleLabel_->setTextColor(PLMColorPanel::textColor());
  } else {
    titleLabel_->setTextAlignment(PLMUITextAlignment::Left);
    titleLabel_->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Medium));
    titleLabel_->setTextColor(PLMColorPanel::detailTextColor());
  }
  for (auto& b : buttons_) {
    b = placed(c, PLMMakeTextButton(false));
    b->setHidden(true);
  }
  std::vector<PLMUILayoutConstraintPtr> title = {
      titleLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      titleLabel_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()),
      titleLabel_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -W::marginBottomMini()),
  };
  // The inset-group title may run under the right buttons, up to the margin.
  if (!insetGroup)
    title.push_back(
        titleLabel_->rightAnchor().constraintLessThanOrEqualTo(rightFirstButton()->leftAnchor(), -W::safeDistanceX()));
  PLMUILayoutConstraint::activate(title);
  const double width = barButtons ? W::titleBarButtonWidth() : W::textButtonWidth();
  const double height = barButtons ? W::titleBarButtonWidth() : W::smallTextButtonHeight();
  const double gap = barButtons ? W::safeDistanceXMini() : W::safeDistanceX();
  PLMUILayoutConstraint::activate({
      rightFirstButton()->widthAnchor().constraintGreaterThanOrEqualToConstant(width),
      rightFirstButton()->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      rightFirstButton()->centerYAnchor().constraintEqualTo(titleLabel_->centerYAnchor()),
      rightFirstButton()->heightAnchor().constraintEqualToConstant(height),
      rightSecondButton()->widthAnchor().constraintGreaterThanOrEqualToConstant(width),
      rightSecondButton()->rightAnchor().constraintEqualTo(rightFirstButton()->leftAnchor(), -gap),
      rightSecondButton()->centerYAnchor().constraintEqualTo(titleLabel_->centerYAnchor()),
      rightSecondButton()->heightAnchor().constraintEqualToConstant(height),
  });
  PLMUILayoutAnchor left = c.leftAnchor();
  double inset = W::marginLeft();
  for (size_t i = 2; i < 6; i++) {
    PLMUILayoutConstraint::activate({
        buttons_[i]->leftAnchor().constraintEqualTo(left, inset),
        buttons_[i]->widthAnchor().constraintGreaterThanOrEqualToConstant(W::textButtonWidth()),
        buttons_[i]->heightAnchor().constraintEqualToConstant(W::smallTextButtonHeight()),
        buttons_[i]->centerYAnchor().constraintEqualTo(titleLabel_->centerYAnchor()),
    });
    left = buttons_[i]->rightAnchor();
    inset = W::safeDistanceX();
  }
}

void PLMTableViewSimpleHeaderView::setHeaderTitle(const std::string& title) {
  titleLabel_->setText(centerTitle_ ? title : upperCased(title));
}

void PLMTableViewSimpleHeaderView::willMoveToSuperview(PLMUIView* newSuperview) {
  auto* table = PLMEnclosingTableView(newSuperview);
  if (!table || table->style() != PLMUITableViewStyle::InsetGrouped) return;
  for (auto& b : buttons_) b->setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
}

// ---- footer

PLMTableViewFooterView::PLMTableViewFooterView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(reuseIdentifier) {
  auto background = plainBackground();
  setBackgroundView(background);
  topSeparator_ = placed(*background, std::make_shared<PLMUIView>());
  topSeparator_->setBackgroundColor(PLMColorPanel::separatorColor());
  topSeparator_->setHidden(true);
  PLMUIView& c = *contentView();
  centerLabel_ =
      placed(c, headerLabel(PLMFontPanel::miniHeadlineDescriptionFont(), PLMColorPanel::detailTextColor(), 1));
  centerLabel_->setTextAlignment(PLMUITextAlignment::Center);
  centerButton_ = placed(c, PLMUIButton::buttonWithType(PLMUIButtonType::Custom));
  PLMUILayoutConstraint::activate({
      topSeparator_->leftAnchor().constraintEqualTo(background->leftAnchor()),
      topSeparator_->rightAnchor().constraintEqualTo(background->rightAnchor()),
      topSeparator_->topAnchor().constraintEqualTo(background->topAnchor()),
      topSeparator_->heightAnchor().constraintEqualToConstant(W::cellSeparatorHeight()),
      centerLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      centerLabel_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      centerLabel_->bottomAnchor().constraintEqualTo(c.bottomAnchor()),
      centerButton_->centerXAnchor().constraintEqualTo(c.centerXAnchor()),
      centerButton_->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
      centerButton_->widthAnchor().constraintEqualToConstant(W::versionMarkWidth()),
      centerButton_->heightAnchor().constraintEqualToConstant(W::versionMarkWidth()),
  });
}
