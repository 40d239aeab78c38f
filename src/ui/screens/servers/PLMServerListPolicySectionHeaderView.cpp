#include "ui/screens/servers/PLMServerListPolicySectionHeaderView.h"

#include <numbers>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListRow.h"
#include "ui/kit/PLMSmallControls.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;

template <class V>
std::shared_ptr<V> placed(PLMUIView& parent) {
  auto v = std::make_shared<V>();
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

template <class L = PLMUILabel>
std::shared_ptr<L> headerLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = placed<L>(parent);
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setLineBreakMode(PLMUILineBreakMode::Clip);
  return l;
}

}  // namespace

const PLMListHeaderKind& PLMServerListPolicySectionHeaderView::kind() {
  static const PLMListHeaderKind k = PLMListHeaderKind::of<PLMServerListPolicySectionHeaderView>(
      "PLMServerListPolicySectionHeaderViewReuseIdentifier",
      [](PLMServerListPolicySectionHeaderView& view, const PLMListHeader& header) -> PLMUIButton* {
        view.titleLabel()->setText(header.title.resolved());
        view.subtitleLabel()->setText(header.detail.resolved());
        view.setAccessibilityLabel(header.title.resolved());
        return nullptr;
      });
  return k;
}

PLMServerListPolicySectionHeaderView::PLMServerListPolicySectionHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  PLMUIView& content = *contentView();
  card_ = placed<PLMUIView>(content);
  card_->setBackgroundColor(PLMColorPanel::roundedCornerBackgroundColor());
  card_->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  const double backdropSide = W::largeIconWidth() + 2;
  backdrop_ = placed<PLMUIView>(*card_);
  backdrop_->setBackgroundColor(PLMColorPanel::policyColor());
  backdrop_->layer().setCornerRadius(backdropSide / 2);
  backdrop_->setClipsToBounds(true);
  icon_ = placed<PLMUIImageView>(*backdrop_);
  icon_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  icon_->setTintColor(PLMColorPanel::policyColor());
  textContainer_ = placed<PLMUIView>(*card_);
  title_ = headerLabel(*textContainer_, PLMFontPanel::semiboldCellTitleTextFont(), PLMColorPanel::textColor());
  subtitle_ =
      headerLabel<PLMCondensedLabel>(*textContainer_, PLMFontPanel::miniTitleFont(), PLMColorPanel::detailTextColor());
  separator_ = placed<PLMUIView>(*card_);
  separator_->setBackgroundColor(PLMColorPanel::verticalSeparatorColor());
  separator_->layer().setCornerRadius(2);
  type_ = placed<PLMUIImageView>(*card_);
  type_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  type_->setTintColor(PLMColorPanel::detailTextColor());
  fold_ = placed<PLMUIImageView>(*card_);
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
