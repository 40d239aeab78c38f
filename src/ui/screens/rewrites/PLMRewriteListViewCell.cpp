#include "ui/screens/rewrites/PLMRewriteListViewCell.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/screens/resources/PLMResourceStatusText.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> rewriteRowLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

PLMListControls fillRewriteRow(PLMRewriteListViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
  cell.matchLabel()->setText(row.text.resolved());
  cell.typeLabel()->setText(plm_uppercase(row.detail.resolved()));
  // The row's configure shows the rest; a reused row starts plain.
  cell.show({});
  cell.setSeparatorHidden(at.last());
  cell.setTopSeparatorHidden(true);
  cell.setBottomSeparatorHidden(cell.inset() || !at.last());
  cell.setAccessibilityLabel(row.detail.resolved() + " " + row.text.resolved());
  return {.button = cell.sourceMarkButton().get()};
}

}  // namespace

PLMRewriteRowState PLMRewriteRowState::of(const PLMRewriteRecord& rule, const PLMResourceUpdater* resources) {
  PLMRewriteRowState state{.enabled = rule.enabled, .remote = !rule.resourceURL.empty()};
  if (!resources) return state;
  const bool script = !rule.scriptLocation.empty();
  if (script || !rule.bodyLocation.empty()) {
    const auto status =
        script ? resources->scriptStatus(rule.scriptLocation) : resources->dataStatus(rule.bodyLocation);
    state.error = status.error;
  }
  // Only the echo-response rule's body and the script rules' scripts are kept files.
  std::optional<PLMResourceUpdater::ItemStatus> kept;
  if (PLMRewriteRuleSheet::isScriptAction(rule.action) && script)
    kept = resources->scriptStatus(rule.scriptLocation);
  else if (rule.action == PLMRewriteRuleSheet::kEchoResponse && !rule.bodyLocation.empty())
    kept = resources->dataStatus(rule.bodyLocation);
  if (kept) {
    state.updating = kept->updating;
    state.time = plm_resourceTimeText(*kept);
  }
  return state;
}

const PLMListCellKind& PLMRewriteListViewCell::insetKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMRewriteListViewCell>("PLMRewriteListViewInsetCellReuseIdentifier", fillRewriteRow);
  return k;
}

const PLMListCellKind& PLMRewriteListViewCell::plainKind() {
  static const PLMListCellKind k =
      PLMListCellKind::of<PLMRewriteListViewCell>("PLMRewriteListViewCellReuseIdentifier", fillRewriteRow);
  return k;
}

PLMRewriteListViewCell::PLMRewriteListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier),
      inset_(reuseIdentifier == "PLMRewriteListViewInsetCellReuseIdentifier") {
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  container_ = std::make_shared<PLMUIView>();
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(container_);
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
  // The source mark lies under everything else of the row.
  sourceMark_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  sourceMark_->setTranslatesAutoresizingMaskIntoConstraints(false);
  sourceMark_->setTintColor(PLMColorPanel::detailTextColor());
  sourceMark_->setAccessibilityLabel(PLMText("PELLUMO_0137").resolved());
  container_->addSubview(sourceMark_);
  spinner_ = std::make_shared<PLMActivityIndicator>();
  spinner_->setColor(PLMColorPanel::secondaryTintColor());
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(spinner_);
  text_ = std::make_shared<PLMUIView>();
  text_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(text_);
  typeBackground_ = std::make_shared<PLMUIView>();
  typeBackground_->setTranslatesAutoresizingMaskIntoConstraints(false);
  typeBackground_->setBackgroundColor(PLMColorPanel::rewriteColor());
  typeBackground_->layer().setCornerRadius(W::typeLabelCornerRadius());
  typeBackground_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  typeBackground_->setClipsToBounds(true);
  text_->addSubview(typeBackground_);
  type_ = rewriteRowLabel(*text_, PLMFontPanel::inlineTypeTextFont(), PLMColorPanel::primaryBackgroundColor());
  type_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  type_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  match_ = rewriteRowLabel(*text_, PLMFontPanel::requestURLFont(), PLMColorPanel::textColor());
  match_->setNumberOfLines(0);
  match_->setLineBreakMode(PLMUILineBreakMode::CharWrap);
  time_ = rewriteRowLabel(*text_, PLMFontPanel::timeLabelFont(), PLMColorPanel::timeTextColor());
  time_->setTextAlignment(PLMUITextAlignment::Right);
  time_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  error_ = rewriteRowLabel(*container_, PLMUIFont::monospacedDigitSystemFont(9), PLMColorPanel::rejectColor());
  mask_ = std::make_shared<PLMUIView>();
  mask_->setTranslatesAutoresizingMaskIntoConstraints(false);
  mask_->setUserInteractionEnabled(false);
  mask_->setBackgroundColor(inset_ ? PLMColorPanel::disabledMaskColor2() : PLMColorPanel::disabledMaskColor());
  mask_->setHidden(true);
  container_->addSubview(mask_);
  const double pad = W::typeLabelPadding();
  PLMUILayoutConstraint::activate({
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::cellHeightNormal()),
      container_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      container_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      container_->topAnchor().constraintEqualTo(content.topAnchor()),
      container_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
      sourceMark_->rightAnchor().constraintEqualTo(container_->rightAnchor(), -W::marginRightMini()),
      sourceMark_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      sourceMark_->topAnchor().constraintEqualTo(container_->topAnchor()),
      sourceMark_->bottomAnchor().constraintEqualTo(container_->bottomAnchor()),
      spinner_->widthAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->heightAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->centerXAnchor().constraintEqualTo(container_->rightAnchor(), -29),
      spinner_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      text_->leftAnchor().constraintEqualTo(container_->leftAnchor(), W::marginLeft()),
      text_->rightAnchor().constraintEqualTo(sourceMark_->leftAnchor(), -W::safeDistanceX()),
      text_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
      text_->topAnchor().constraintGreaterThanOrEqualTo(container_->topAnchor(), 14),
      container_->bottomAnchor().constraintGreaterThanOrEqualTo(text_->bottomAnchor(), 14),
      type_->leftAnchor().constraintEqualTo(text_->leftAnchor(), pad),
      type_->topAnchor().constraintEqualTo(text_->topAnchor()),
      type_->heightAnchor().constraintEqualToConstant(W::typeLabelHeight()),
      typeBackground_->leftAnchor().constraintEqualTo(type_->leftAnchor(), -pad),
      typeBackground_->rightAnchor().constraintEqualTo(type_->rightAnchor(), pad),
      typeBackground_->topAnchor().constraintEqualTo(type_->topAnchor()),
      typeBackground_->bottomAnchor().constraintEqualTo(type_->bottomAnchor()),
      time_->rightAnchor().constraintEqualTo(text_->rightAnchor()),
      time_->centerYAnchor().constraintEqualTo(type_->centerYAnchor()),
      time_->leftAnchor().constraintGreaterThanOrEqualTo(type_->rightAnchor(), W::safeDistanceXMini() + 4 + pad),
      match_->leftAnchor().constraintEqualTo(text_->leftAnchor()),
      // The whole width: a line breaks where the row ends, whatever width it was first laid
      // out at.
      match_->rightAnchor().constraintEqualTo(text_->rightAnchor()),
      match_->topAnchor().constraintEqualTo(type_->bottomAnchor(), W::safeDistanceYMini() + W::miniDistance()),
      match_->bottomAnchor().constraintEqualTo(text_->bottomAnchor()),
      error_->leftAnchor().constraintEqualTo(container_->leftAnchor(), W::marginLeft()),
      error_->rightAnchor().constraintLessThanOrEqualTo(sourceMark_->leftAnchor(), -W::safeDistanceX()),
      error_->bottomAnchor().constraintEqualTo(container_->bottomAnchor(), -2),
      mask_->leftAnchor().constraintEqualTo(container_->leftAnchor()),
      mask_->rightAnchor().constraintEqualTo(container_->rightAnchor()),
      mask_->topAnchor().constraintEqualTo(container_->topAnchor(), 1),
      mask_->bottomAnchor().constraintEqualTo(container_->bottomAnchor(), -1),
  });
  setLoadFromRemote(false);
}

void PLMRewriteListViewCell::show(const PLMRewriteRowState& state) {
  setRewriteEnabled(state.enabled);
  setLoadFromRemote(state.remote);
  error_->setText(state.error);
  time_->setText(state.time);
  setUpdatingResource(state.updating);
}

void PLMRewriteListViewCell::setLoadFromRemote(bool remote) {
  remote_ = remote;
  auto image = PLMUIImage::named(remote ? "link-accessory" : "more-accessory");
  for (unsigned s : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) sourceMark_->setImage(image, s);
}

void PLMRewriteListViewCell::setUpdatingResource(bool updating) {
  sourceMark_->setHidden(updating);
  time_->setHidden(updating);
  if (updating)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}
