#include "ui/screens/servers/PLMServerListPolicySectionHeaderView.h"

#include <numbers>

#include "ui/kit/PLMCardParts.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListRow.h"
#include "ui/kit/PLMSmallControls.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

const PLMListHeaderKind& PLMServerListPolicySectionHeaderView::kind() {
  static const PLMListHeaderKind k =
      plm_cardHeaderKind<PLMServerListPolicySectionHeaderView>("PLMServerListPolicySectionHeaderViewReuseIdentifier");
  return k;
}

PLMServerListPolicySectionHeaderView::PLMServerListPolicySectionHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  PLMUIView& content = *contentView();
  card_ = plm_placedSubview<PLMUIView>(content);
  card_->setBackgroundColor(PLMColorPanel::roundedCornerBackgroundColor());
  card_->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  const double backdropSide = W::largeIconWidth() + 2;
  backdrop_ = plm_placedSubview<PLMUIView>(*card_);
  backdrop_->setBackgroundColor(PLMColorPanel::policyColor());
  backdrop_->layer().setCornerRadius(backdropSide / 2);
  backdrop_->setClipsToBounds(true);
  icon_ = plm_placedSubview<PLMUIImageView>(*backdrop_);
  icon_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  icon_->setTintColor(PLMColorPanel::policyColor());
  textContainer_ = plm_placedSubview<PLMUIView>(*card_);
  title_ = plm_cardLabel(*textContainer_, PLMFontPanel::semiboldCellTitleTextFont(), PLMColorPanel::textColor());
  subtitle_ = plm_cardLabel<PLMCondensedLabel>(*textContainer_, PLMFontPanel::miniTitleFont(),
                                               PLMColorPanel::detailTextColor());
  // Long names and routes are cut at the card's text edge, not ended with an ellipsis.
  title_->setLineBreakMode(PLMUILineBreakMode::Clip);
  subtitle_->setLineBreakMode(PLMUILineBreakMode::Clip);
  separator_ = plm_placedSubview<PLMUIView>(*card_);
  separator_->setBackgroundColor(PLMColorPanel::verticalSeparatorColor());
  separator_->layer().setCornerRadius(2);
  type_ = plm_placedSubview<PLMUIImageView>(*card_);
  type_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  type_->setTintColor(PLMColorPanel::detailTextColor());
  fold_ = plm_placedSubview<PLMUIImageView>(*card_);
  fold_->setImage(PLMUIImage::systemImage("chevron.right"));
  fold_->setTintColor(PLMColorPanel::detailTextColor());
  PLMUILayoutConstraint::activate({
      card_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      card_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      card_->topAnchor().constraintEqualTo(content.topAnchor()),
      card_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
      backdrop_->leftAnchor().constraintEqualTo(card_->leftAnchor(), 13),
      backdrop_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      backdrop_->widthAnchor().constraintEqualToConstant(backdropSide),
      backdrop_->heightAnchor().constraintEqualToConstant(backdropSide),
      icon_->centerXAnchor().constraintEqualTo(backdrop_->centerXAnchor()),
      icon_->centerYAnchor().constraintEqualTo(backdrop_->centerYAnchor()),
      icon_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      icon_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
      textContainer_->leftAnchor().constraintEqualTo(backdrop_->rightAnchor(), W::safeDistanceX() - 1),
      textContainer_->rightAnchor().constraintEqualTo(separator_->leftAnchor(), -W::safeDistanceXMini()),
      textContainer_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      title_->leftAnchor().constraintEqualTo(textContainer_->leftAnchor()),
      title_->rightAnchor().constraintLessThanOrEqualTo(textContainer_->rightAnchor()),
      title_->topAnchor().constraintEqualTo(textContainer_->topAnchor()),
      subtitle_->leftAnchor().constraintEqualTo(textContainer_->leftAnchor()),
      subtitle_->rightAnchor().constraintLessThanOrEqualTo(textContainer_->rightAnchor()),
      subtitle_->topAnchor().constraintEqualTo(title_->bottomAnchor(), 3),
      subtitle_->bottomAnchor().constraintEqualTo(textContainer_->bottomAnchor()),
      separator_->widthAnchor().constraintEqualToConstant(4),
      separator_->topAnchor().constraintEqualTo(card_->topAnchor(), W::verticalSeparatorVerticalMargin()),
      separator_->bottomAnchor().constraintEqualTo(card_->bottomAnchor(), -W::verticalSeparatorVerticalMargin()),
      separator_->rightAnchor().constraintEqualTo(card_->rightAnchor(),
                                                  -W::serverSectionHeaderVerticalSeparatorRightMargin()),
      type_->rightAnchor().constraintEqualTo(fold_->leftAnchor(), -W::safeDistanceX()),
      type_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      type_->widthAnchor().constraintEqualToConstant(W::defaultIconWidth()),
      type_->heightAnchor().constraintEqualToConstant(W::defaultIconWidth()),
      fold_->rightAnchor().constraintEqualTo(card_->rightAnchor(), -W::marginRight()),
      fold_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      fold_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      fold_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
  });
}

void PLMServerListPolicySectionHeaderView::setUnfolded(bool unfolded, bool foldable) {
  fold_->setHidden(!foldable);
  fold_->setTransform(unfolded ? PLMAffineTransform::rotation(std::numbers::pi / 2) : PLMAffineTransform::identity());
}

void PLMServerListPolicySectionHeaderView::roundBottomBackground(bool round, bool) {
  card_->layer().setCornerRadius(round ? W::iOS26RoundedCornerRadius() : 0);
}

void PLMServerListPolicySectionHeaderView::show(const PLMPolicyIcon& icon, const std::string& typeImage, bool folded,
                                                bool withoutRows) {
  icon_->setImage(icon.image);
  icon_->setTintColor(icon.tint);
  backdrop_->setBackgroundColor(icon.backdrop);
  type_->setImage(PLMUIImage::named(typeImage));
  setUnfolded(!folded);
  roundBottomBackground(withoutRows, false);
}
