#include "ui/screens/rewrites/PLMRewriteListViewCell.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/resources/PLMResourceStatusText.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

namespace {

using W = PLMWireframePanel;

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
    : PLMStatusRowCell(
          style, reuseIdentifier,
          {.separatorIndent = W::marginLeft(), .listBackground = false, .sourceMark = true, .arcOnTitle = false}),
      inset_(reuseIdentifier == "PLMRewriteListViewInsetCellReuseIdentifier") {
  PLMUIView& box = *contentContainer();
  const double pad = W::typeLabelPadding();
  // The title line starts with the rule's type as a badge.
  auto& type = *primaryLabel();
  type.setFont(PLMFontPanel::inlineTypeTextFont());
  type.setTextColor(PLMColorPanel::primaryBackgroundColor());
  type.setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  plm_badgeBehind(type, PLMColorPanel::rewriteColor(),
                  {.padX = pad, .radius = W::typeLabelCornerRadius(), .continuous = true});
  match_ = label(*textColumn(), PLMFontPanel::requestURLFont(), PLMColorPanel::textColor());
  match_->setNumberOfLines(0);
  match_->setLineBreakMode(PLMUILineBreakMode::CharWrap);
  mask_ = std::make_shared<PLMUIView>();
  mask_->setTranslatesAutoresizingMaskIntoConstraints(false);
  mask_->setUserInteractionEnabled(false);
  mask_->setBackgroundColor(inset_ ? PLMColorPanel::disabledMaskColor2() : PLMColorPanel::disabledMaskColor());
  mask_->setHidden(true);
  box.addSubview(mask_);
  PLMUILayoutConstraint::activate({
      type.heightAnchor().constraintEqualToConstant(W::typeLabelHeight()),
      mask_->leftAnchor().constraintEqualTo(box.leftAnchor()),
      mask_->rightAnchor().constraintEqualTo(box.rightAnchor()),
      mask_->topAnchor().constraintEqualTo(box.topAnchor(), 1),
      mask_->bottomAnchor().constraintEqualTo(box.bottomAnchor(), -1),
  });
  // The line takes the whole width: it breaks where the row ends, whatever width it was
  // first laid out at.
  placeText(box.leftAnchor(), W::marginLeft(), nullptr, W::safeDistanceXMini() + 4 + pad,
            {{.view = match_.get(), .gap = W::safeDistanceYMini() + W::miniDistance()}}, pad);
}

void PLMRewriteListViewCell::show(const PLMRewriteRowState& state) {
  setRewriteEnabled(state.enabled);
  setLoadFromRemote(state.remote);
  showStatus(state.time, state.error);
  setUpdatingResource(state.updating);
}
