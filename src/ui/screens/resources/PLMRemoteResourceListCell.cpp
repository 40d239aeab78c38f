#include "ui/screens/resources/PLMRemoteResourceListCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMUIImagePtr PLMRemoteResourceListCell::image(const std::string& name) {
  if (auto named = PLMImage::imageNamed(name)) return named;
  return PLMUIImage::named(name);
}

void PLMRemoteResourceListCell::setButtonImage(PLMUIButton& button, const std::string& name) {
  button.setImage(image(name), PLMUIControlState::Normal);
  button.setImage(image(name), PLMUIControlState::Highlighted);
}

PLMRemoteResourceListCell::PLMRemoteResourceListCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMStatusRowCell(style, std::move(reuseIdentifier),
                       {.separatorIndent = W::marginLeft() + W::markIconWidth() + W::marginLeft(),
                        .textMargin = 12,
                        .updatingHidesTime = false,
                        .monospacedError = false,
                        .longPress = true}) {
  setTopSeparatorHidden(true);
  setBottomSeparatorHidden(true);
  PLMUIView& box = *contentContainer();
  checkmarkButton_ = std::make_shared<PLMUIButton>(PLMUIButtonType::Custom);
  checkmarkButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  box.insertSubviewAtIndex(checkmarkButton_, 0);
  PLMUIView& text = *textColumn();
  forcePolicyLabel_ = label(text, PLMUIFont::systemFont(10, PLMUIFontWeight::Semibold), PLMUIColor::whiteColor());
  forcePolicyBackgroundView_ = plm_badgeBehind(*forcePolicyLabel_, nullptr, {.padX = 4, .padY = 1, .radius = 4});
  secondaryLabel_ = label(text, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  const double mark = W::markIconWidth();
  PLMUILayoutConstraint::activate({
      checkmarkButton_->widthAnchor().constraintEqualToConstant(44),
      checkmarkButton_->heightAnchor().constraintEqualToConstant(44),
      checkmarkButton_->centerXAnchor().constraintEqualTo(box.leftAnchor(), W::marginLeft() + mark / 2),
      checkmarkButton_->centerYAnchor().constraintEqualTo(box.centerYAnchor()),
      forcePolicyLabel_->leftAnchor().constraintEqualTo(primaryLabel()->rightAnchor(), W::safeDistanceXMini() + 4),
      forcePolicyLabel_->centerYAnchor().constraintEqualTo(primaryLabel()->centerYAnchor()),
  });
  placeText(box.leftAnchor(), W::marginLeft() * 2 + mark, forcePolicyLabel_.get(), W::safeDistanceXMini() + 4,
            {{.view = secondaryLabel_.get(), .gap = W::paragraphDistance()}});
  setForcePolicyType(6);
}

void PLMRemoteResourceListCell::setInsertedResource(bool inserted, bool enabled) {
  const char* name = !enabled ? "checkmark-off" : inserted ? "checkmark-inserted" : "checkmark-on";
  checkmarkButton_->setImage(image(name), PLMUIControlState::Normal);
  checkmarkButton_->setImage(image(name), PLMUIControlState::Highlighted);
  checkmarkButton_->setTintColor(enabled ? PLMColorPanel::primaryTintColor() : PLMColorPanel::detailTextColor());
  checkmarkButton_->setSelected(enabled);
}

void PLMRemoteResourceListCell::setForcePolicyType(int code) {
  forcePolicyBackgroundView_->setHidden(code == 6);
  forcePolicyLabel_->setHidden(code == 6);
  PLMUIColorPtr colour = code == 1   ? PLMColorPanel::directColor()
                         : code == 2 ? PLMColorPanel::primaryTintColor()
                         : code == 3 ? PLMColorPanel::rejectColor()
                         : code == 4 ? PLMColorPanel::serverColor()
                         : code == 5 ? PLMColorPanel::policyColor()
                                     : PLMColorPanel::detailTextColor();
  forcePolicyBackgroundView_->setBackgroundColor(colour);
}
