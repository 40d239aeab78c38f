#include "ui/screens/filters/PLMFilterViews.h"

#include <numbers>

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMCardParts.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMStatusRowCell.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;

// A badge: a rounded coloured view behind a small label, padded on both sides.
std::shared_ptr<PLMUIView> badgeBehind(PLMUILabel& text, PLMUIColorPtr color) {
  return plm_badgeBehind(text, std::move(color),
                         {.padX = W::typeLabelPadding(), .padY = 2, .radius = W::typeLabelCornerRadius()});
}

PLMListControls fillRow(PLMFilterListViewCell& cell, const PLMListRow& row, const PLMListPlace&) {
  // The list shows the rule through the row's configure; the texts stand in until then.
  cell.paramLabel()->setText(row.text.resolved());
  cell.policyLabel()->setText(row.detail.resolved());
  return {.button = cell.sourceMarkButton()->isHidden() ? nullptr : cell.sourceMarkButton().get()};
}

}  // namespace

PLMUIColorPtr plm_filterPolicyColor(int kind) {
  switch (kind) {
    case 1:
      return PLMColorPanel::directColor();
    case 2:
    case 4:
      return PLMColorPanel::serverColor();
    case 3:
      return PLMColorPanel::rejectColor();
    case 5:
      return PLMColorPanel::policyColor();
    default:
      return PLMColorPanel::lightGrayColor();
  }
}

// ---- the rule row

const PLMListCellKind& PLMFilterListViewCell::insetKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMFilterListViewCell>("PLMFilterListViewInsetCellReuseIdentifier", fillRow);
  return k;
}
const PLMListCellKind& PLMFilterListViewCell::insetFinalKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMFilterListViewCell>("PLMFilterListViewInsetCellFinalReuseIdentifier", fillRow);
  return k;
}
const PLMListCellKind& PLMFilterListViewCell::plainKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMFilterListViewCell>("PLMFilterListViewCellReuseIdentifier", fillRow);
  return k;
}
const PLMListCellKind& PLMFilterListViewCell::plainFinalKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMFilterListViewCell>("PLMFilterListViewCellFinalReuseIdentifier", fillRow);
  return k;
}

PLMFilterListViewCell::PLMFilterListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier),
      inset_(reuseIdentifier.find("Inset") != std::string::npos),
      final_(reuseIdentifier.find("Final") != std::string::npos) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  card_ = plm_placedSubview<PLMUIView>(content);
  card_->setBackgroundColor(inset_ ? PLMColorPanel::roundedCornerBackgroundColor()
                                   : PLMColorPanel::primaryBackgroundColor());
  const double side = inset_ ? W::marginLeft() : 0;
  PLMUILayoutConstraint::activate({
      card_->leftAnchor().constraintEqualTo(content.leftAnchor(), side),
      card_->rightAnchor().constraintEqualTo(content.rightAnchor(), -side),
      card_->topAnchor().constraintEqualTo(content.topAnchor()),
      card_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
  });
  // The source mark lies under everything else of the row; the final rule has none.
  sourceMark_ = plm_makeSourceMark(*card_);
  sourceMark_->setHidden(final_);
  interfaceMark_ = std::make_shared<PLMUIImageView>();
  interfaceMark_->setTranslatesAutoresizingMaskIntoConstraints(false);
  interfaceMark_->setContentMode(PLMUIViewContentMode::Center);
  interfaceMark_->setTintColor(PLMColorPanel::detailTextColor());
  card_->addSubview(interfaceMark_);
  param_ = plm_cardLabel(*card_, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  param_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  type_ = plm_cardLabel(*card_, PLMFontPanel::inlineTypeTextFont(), PLMColorPanel::primaryBackgroundColor());
  policy_ = plm_cardLabel(*card_, PLMFontPanel::inlineTypeTextFont(), PLMColorPanel::primaryBackgroundColor());
  typeBackground_ = badgeBehind(*type_, PLMColorPanel::filterColor());
  policyBackground_ = badgeBehind(*policy_, PLMColorPanel::serverColor());
  // A long value is cut first, then the policy; the type never.
  type_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  policy_->setContentCompressionResistancePriority(750, PLMUILayoutAxis::Horizontal);
  param_->setContentCompressionResistancePriority(250, PLMUILayoutAxis::Horizontal);
  const double pad = W::typeLabelPadding();
  PLMUILayoutConstraint::activate({
      param_->leftAnchor().constraintEqualTo(card_->leftAnchor(), W::marginLeft()),
      param_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      type_->leftAnchor().constraintGreaterThanOrEqualTo(param_->rightAnchor(), W::safeDistanceX() + pad),
      type_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      policy_->leftAnchor().constraintEqualTo(type_->rightAnchor(), W::safeDistanceX() + 2 * pad),
      policy_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      final_ ? policy_->rightAnchor().constraintLessThanOrEqualTo(card_->rightAnchor(), -(W::marginRight() + pad))
             : policy_->rightAnchor().constraintEqualTo(sourceMark_->leftAnchor(), -(W::safeDistanceX() + pad)),
      interfaceMark_->centerXAnchor().constraintEqualTo(card_->leftAnchor(), W::marginLeft() / 2),
      interfaceMark_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      interfaceMark_->widthAnchor().constraintEqualToConstant(W::marginLeft()),
      interfaceMark_->heightAnchor().constraintEqualToConstant(W::marginLeft()),
  });
  setLoadFromRemote(false);
}

void PLMFilterListViewCell::setLoadFromRemote(bool remote) {
  remote_ = remote;
  plm_showSourceMark(*sourceMark_, remote);
}

void PLMFilterListViewCell::boundInterface(uint64_t code, const std::string& interfaceName) {
  // A rule bound by name to the cellular interface is drawn as bound to cellular.
  if (code == 3 && interfaceName.starts_with("pdp_ip")) code = 1;
  boundInterface_ = code;
  static const char* const kMarks[] = {"", "force-cellular", "multiple-interface", "customized-interface",
                                       "multiple-interface"};
  interfaceMarkName_ = code < std::size(kMarks) ? kMarks[code] : "";
  interfaceMark_->setImage(interfaceMarkName_.empty() ? nullptr : PLMUIImage::named(interfaceMarkName_));
}

void PLMFilterListViewCell::setFilterEnabled(bool enabled) {
  enabled_ = enabled;
  card_->setAlpha(enabled ? 1.0 : 0.4);
}

void PLMFilterListViewCell::show(const PLMFilterRecord& rule, int policyKind) {
  type_->setText(plm_uppercase(rule.keyword));
  param_->setText(PLMFilterEntries::shownParam(rule));
  policy_->setText(PLMFilterEntries::shownPolicy(rule.policy));
  policyBackground_->setBackgroundColor(plm_filterPolicyColor(policyKind));
  setFilterEnabled(!rule.disabled);
  setLoadFromRemote(rule.remote());
  boundInterface(rule.boundInterface, rule.interfaceName);
  setAccessibilityLabel(plm_uppercase(rule.keyword) + " " + rule.param + " " +
                        PLMFilterEntries::shownPolicy(rule.policy));
}

// ---- the section header

const PLMListHeaderKind& PLMFilterListViewSectionHeaderView::kind() {
  static const PLMListHeaderKind k = PLMListHeaderKind::of<PLMFilterListViewSectionHeaderView>(
      "PLMFilterListViewSectionHeaderViewReuseIdentifier",
      [](PLMFilterListViewSectionHeaderView& view, const PLMListHeader& header) -> PLMUIButton* {
        view.titleLabel()->setText(header.title.resolved());
        view.subtitleLabel()->setText(header.detail.resolved());
        view.setAccessibilityLabel(header.title.resolved());
        return nullptr;
      });
  return k;
}

PLMFilterListViewSectionHeaderView::PLMFilterListViewSectionHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  PLMUIView& content = *contentView();
  card_ = plm_placedSubview<PLMUIView>(content);
  card_->setBackgroundColor(PLMColorPanel::roundedCornerBackgroundColor());
  card_->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  PLMUILayoutConstraint::activate({
      card_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginRight()),
      card_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      card_->topAnchor().constraintEqualTo(content.topAnchor()),
      card_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
  });
  icon_ = std::make_shared<PLMUIImageView>();
  icon_->setTranslatesAutoresizingMaskIntoConstraints(false);
  icon_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  icon_->setTintColor(PLMColorPanel::filterColor());
  icon_->setImage(PLMUIImage::systemImage("line.3.horizontal.decrease"));
  card_->addSubview(icon_);
  title_ = plm_cardLabel(*card_, PLMFontPanel::semiboldCellTitleTextFont(), PLMColorPanel::textColor());
  badgeLabel_ = plm_cardLabel(*card_, PLMFontPanel::miniTitleFont(), PLMColorPanel::primaryBackgroundColor());
  badge_ = badgeBehind(*badgeLabel_, PLMColorPanel::filterColor());
  badge_->setHidden(true);
  bar_ = plm_placedSubview<PLMUIView>(*card_);
  bar_->setBackgroundColor(PLMColorPanel::verticalSeparatorColor());
  bar_->layer().setCornerRadius(2);
  subtitle_ =
      plm_cardLabel(*card_, PLMUIFont::systemFont(13, PLMUIFontWeight::Medium), PLMColorPanel::detailTextColor());
  subtitle_->setTextAlignment(PLMUITextAlignment::Right);
  fold_ = std::make_shared<PLMUIImageView>();
  fold_->setTranslatesAutoresizingMaskIntoConstraints(false);
  fold_->setImage(PLMUIImage::systemImage("chevron.right"));
  fold_->setTintColor(PLMColorPanel::detailTextColor());
  card_->addSubview(fold_);
  PLMUILayoutConstraint::activate({
      icon_->leftAnchor().constraintEqualTo(card_->leftAnchor(), 14),
      icon_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      icon_->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      icon_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      title_->leftAnchor().constraintEqualTo(icon_->rightAnchor(), W::safeDistanceX()),
      title_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      badgeLabel_->leftAnchor().constraintGreaterThanOrEqualTo(title_->rightAnchor(), 2 * W::typeLabelPadding()),
      badgeLabel_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      badgeLabel_->rightAnchor().constraintEqualTo(bar_->leftAnchor(), -(W::safeDistanceX() + W::typeLabelPadding())),
      bar_->widthAnchor().constraintEqualToConstant(4),
      bar_->topAnchor().constraintEqualTo(card_->topAnchor(), 18),
      bar_->bottomAnchor().constraintEqualTo(card_->bottomAnchor(), -18),
      bar_->rightAnchor().constraintEqualTo(subtitle_->leftAnchor(), -W::miniDistance()),
      subtitle_->widthAnchor().constraintGreaterThanOrEqualToConstant(28),
      subtitle_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      subtitle_->rightAnchor().constraintEqualTo(fold_->leftAnchor(), -2),
      fold_->rightAnchor().constraintEqualTo(card_->rightAnchor(), -W::marginRight()),
      fold_->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
      fold_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      fold_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
  });
}

void PLMFilterListViewSectionHeaderView::setPolicyType(int kind) {
  PLMUIColorPtr color = kind >= 1 && kind <= 5 ? plm_filterPolicyColor(kind) : PLMColorPanel::verticalSeparatorColor();
  bar_->setBackgroundColor(color);
  badge_->setBackgroundColor(color);
}

void PLMFilterListViewSectionHeaderView::setUnfolded(bool unfolded) {
  unfolded_ = unfolded;
  fold_->setTransform(unfolded ? PLMAffineTransform::rotation(std::numbers::pi / 2) : PLMAffineTransform::identity());
}

void PLMFilterListViewSectionHeaderView::setDescriptionLabelText(const std::string& text) {
  description_ = text;
  badgeLabel_->setText(text);
  badge_->setHidden(text.empty());
}

void PLMFilterListViewSectionHeaderView::roundBottomBackground(bool round, bool) {
  card_->layer().setCornerRadius(round ? W::iOS26RoundedCornerRadius() : 0);
}

// ---- the list's heading

PLMFilterListViewHeaderView::PLMFilterListViewHeaderView() {
  setBackgroundColor(PLMUIColor::clearColor());
  setFrame({0, 0, 375, W::filterListViewHeaderViewHeight()});
  title_ = plm_cardLabel(*this, PLMUIFont::boldSystemFont(19), PLMColorPanel::textColor());
  title_->setText(PLMLanguageManager::text("PELLUMO_0072"));
  count_ = plm_cardLabel(*this, PLMFontPanel::markFont(), PLMColorPanel::detailTextColor());
  PLMUILayoutConstraint::activate({
      title_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      title_->topAnchor().constraintEqualTo(topAnchor(), 32),
      count_->leftAnchor().constraintEqualTo(title_->rightAnchor(), W::safeDistanceX()),
      count_->bottomAnchor().constraintEqualTo(title_->bottomAnchor()),
  });
}

void PLMFilterListViewHeaderView::setNumberOfFilters(const std::string& text) {
  count_->setText(text);
}
