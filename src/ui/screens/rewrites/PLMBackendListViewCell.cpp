#include "ui/screens/rewrites/PLMBackendListViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;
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
    : PLMStatusRowCell(style, std::move(reuseIdentifier),
                       {.separatorIndent = W::marginLeft() + W::iconWidth() + W::safeDistanceX()}) {
  PLMUIView& box = *contentContainer();
  checkmark_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  checkmark_->setTranslatesAutoresizingMaskIntoConstraints(false);
  checkmark_->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Right);
  box.insertSubviewAtIndex(checkmark_, 0);
  secondary_ = label(*textColumn(), PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondary_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  PLMUILayoutConstraint::activate({
      checkmark_->leftAnchor().constraintEqualTo(box.leftAnchor()),
      checkmark_->widthAnchor().constraintEqualToConstant(W::marginLeft() + W::iconWidth()),
      checkmark_->topAnchor().constraintEqualTo(box.topAnchor()),
      checkmark_->bottomAnchor().constraintEqualTo(box.bottomAnchor()),
  });
  placeText(checkmark_->rightAnchor(), W::safeDistanceX(), nullptr, W::safeDistanceXMini(),
            {{.view = secondary_.get(), .gap = 2}});
  setBackendEnabled(false);
}

void PLMBackendListViewCell::show(const State& state) {
  setBackendEnabled(state.enabled);
  setUpdatingResource(state.updating);
  showStatus(state.time, state.error);
}

void PLMBackendListViewCell::setBackendEnabled(bool enabled) {
  enabled_ = enabled;
  checkmark_->setImage(PLMUIImage::named(enabled ? "checkmark-on" : "checkmark-off"), PLMUIControlState::Normal);
  checkmark_->setTintColor(enabled ? PLMColorPanel::primaryTintColor() : PLMColorPanel::disabledTextColor());
}
