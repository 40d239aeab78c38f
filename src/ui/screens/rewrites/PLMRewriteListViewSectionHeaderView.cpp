#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"

#include <numbers>

#include "ui/kit/PLMCardParts.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListRow.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"

namespace {

using W = PLMWireframePanel;

// The bar's full height: the separator's, between its margins.
double fullBar() {
  return W::serverContentGroupSectionHeaderHeight() - 2 * W::verticalSeparatorVerticalMargin();
}

}  // namespace

const PLMListHeaderKind& PLMRewriteListViewSectionHeaderView::kind() {
  static const PLMListHeaderKind k =
      plm_cardHeaderKind<PLMRewriteListViewSectionHeaderView>("PLMRewriteListViewSectionHeaderViewReuseIdentifier");
  return k;
}

PLMRewriteListViewSectionHeaderView::PLMRewriteListViewSectionHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  PLMUIView& content = *contentView();
  card_ = plm_placedSubview<PLMUIView>(content);
  card_->setBackgroundColor(PLMColorPanel::roundedCornerBackgroundColor());
  card_->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  icon_ = plm_placedSubview<PLMUIImageView>(*card_);
  icon_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  icon_->setTintColor(PLMColorPanel::rewriteColor());
  icon_->setImage(PLMUIImage::systemImage("pencil"));
  textContainer_ = plm_placedSubview<PLMUIView>(*card_);
  title_ = plm_cardLabel(*textContainer_, PLMFontPanel::semiboldCellTitleTextFont(), PLMColorPanel::textColor());
  badge_ = plm_placedSubview<PLMUIView>(*textContainer_);
  badge_->setBackgroundColor(PLMColorPanel::filterColor());
  badge_->layer().setCornerRadius(W::typeLabelCornerRadius2());
  badge_->setClipsToBounds(true);
  badge_->setHidden(true);
  badgeLabel_ = plm_cardLabel(*textContainer_, PLMFontPanel::miniTitleFont(), PLMColorPanel::primaryBackgroundColor());
  badgeLabel_->setTextAlignment(PLMUITextAlignment::Right);
  separator_ = plm_placedSubview<PLMUIView>(*card_);
  separator_->setBackgroundColor(PLMColorPanel::verticalSeparatorColor());
  separator_->layer().setCornerRadius(2);
  bar_ = plm_placedSubview<PLMUIView>(*card_);
  bar_->setBackgroundColor(PLMColorPanel::verticalProcessSeparatorColor());
  bar_->layer().setCornerRadius(2);
  bar_->setClipsToBounds(true);
  subtitle_ =
      plm_cardLabel(*card_, PLMUIFont::systemFont(13, PLMUIFontWeight::Medium), PLMColorPanel::detailTextColor());
  subtitle_->setTextAlignment(PLMUITextAlignment::Right);
  fold_ = plm_placedSubview<PLMUIImageView>(*card_);
  fold_->setImage(PLMUIImage::systemImage("chevron.right"));
  fold_->setTintColor(PLMColorPanel::detailTextColor());
  processConstraint_ = bar_->heightAnchor().constraintEqualToConstant(0);
  PLMUILayoutConstraint::activate({
      card_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      card_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      card_->topAnchor().constraintEqualTo(content.topAnchor()),
      card_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
      icon_->leftAnchor().constraintEqualTo(card_->leftAnchor(), 14),
      icon_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      icon_->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      icon_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      textContainer_->leftAnchor().constraintEqualTo(icon_->rightAnchor(), W::safeDistanceX()),
      textContainer_->rightAnchor().constraintEqualTo(separator_->leftAnchor(), -W::safeDistanceX()),
      textContainer_->topAnchor().constraintEqualTo(card_->topAnchor()),
      textContainer_->bottomAnchor().constraintEqualTo(card_->bottomAnchor()),
      title_->leftAnchor().constraintEqualTo(textContainer_->leftAnchor()),
      title_->centerYAnchor().constraintEqualTo(textContainer_->centerYAnchor()),
      badgeLabel_->leftAnchor().constraintGreaterThanOrEqualTo(title_->rightAnchor(),
                                                               W::typeLabelPadding2() + W::safeDistanceXMini()),
      badgeLabel_->rightAnchor().constraintEqualTo(textContainer_->rightAnchor(), -W::typeLabelPadding2()),
      badgeLabel_->centerYAnchor().constraintEqualTo(textContainer_->centerYAnchor()),
      badge_->leftAnchor().constraintEqualTo(badgeLabel_->leftAnchor(), -W::typeLabelPadding2()),
      badge_->rightAnchor().constraintEqualTo(badgeLabel_->rightAnchor(), W::typeLabelPadding2()),
      badge_->topAnchor().constraintEqualTo(badgeLabel_->topAnchor(), -2),
      badge_->bottomAnchor().constraintEqualTo(badgeLabel_->bottomAnchor(), 2),
      separator_->widthAnchor().constraintEqualToConstant(4),
      separator_->topAnchor().constraintEqualTo(card_->topAnchor(), W::verticalSeparatorVerticalMargin()),
      separator_->bottomAnchor().constraintEqualTo(card_->bottomAnchor(), -W::verticalSeparatorVerticalMargin()),
      separator_->rightAnchor().constraintEqualTo(card_->rightAnchor(),
                                                  -W::serverSectionHeaderVerticalSeparatorRightMargin()),
      bar_->widthAnchor().constraintEqualToConstant(4),
      bar_->rightAnchor().constraintEqualTo(separator_->rightAnchor()),
      bar_->bottomAnchor().constraintEqualTo(separator_->bottomAnchor()),
      processConstraint_,
      subtitle_->leftAnchor().constraintGreaterThanOrEqualTo(separator_->rightAnchor(), W::miniDistance()),
      subtitle_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      subtitle_->rightAnchor().constraintEqualTo(fold_->leftAnchor(), 2),
      fold_->rightAnchor().constraintEqualTo(card_->rightAnchor(), -W::marginRight()),
      fold_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      fold_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      fold_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
  });
}

void PLMRewriteListViewSectionHeaderView::setProcess(double process) {
  if (process > 1)
    process = 1;
  else if (process > 0.9 && process < 1)
    process = 0.9;
  else if (process > 0 && process < 0.1)
    process = 0.1;
  else if (process < 0)
    process = 0;
  process_ = process;
  processConstraint_->setConstant(process_ * fullBar());
}

double PLMRewriteListViewSectionHeaderView::processBarHeight() const {
  return process_ * fullBar();
}

void PLMRewriteListViewSectionHeaderView::setDescriptionLabelText(const std::string& text) {
  description_ = text;
  badgeLabel_->setText(text);
  badge_->setHidden(text.empty());
}

void PLMRewriteListViewSectionHeaderView::setBadgeColor(PLMUIColorPtr color) {
  badge_->setBackgroundColor(color ? std::move(color) : PLMColorPanel::filterColor());
}

PLMUIColorPtr PLMRewriteListViewSectionHeaderView::badgeColor() const {
  return badge_->backgroundColor();
}

bool PLMRewriteListViewSectionHeaderView::badgeShown() const {
  return !badge_->isHidden();
}

void PLMRewriteListViewSectionHeaderView::setUnfolded(bool unfolded, bool foldable) {
  fold_->setHidden(!foldable);
  fold_->setTransform(unfolded ? PLMAffineTransform::rotation(std::numbers::pi / 2) : PLMAffineTransform::identity());
}

void PLMRewriteListViewSectionHeaderView::roundBottomBackground(bool round, bool) {
  card_->layer().setCornerRadius(round ? W::iOS26RoundedCornerRadius() : 0);
}
