#include "ui/kit/PLMSettingsCells.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

using W = PLMWireframePanel;

template <class T>
std::shared_ptr<T> addTo(PLMUIView& parent, std::shared_ptr<T> view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(view);
  return view;
}

std::shared_ptr<PLMUIView> hairline(PLMUIView& parent) {
  auto v = addTo(parent, std::make_shared<PLMUIView>());
  v->setBackgroundColor(PLMColorPanel::separatorColor());
  return v;
}

bool inInsetGroupedTable(PLMUIView* newSuperview) {
  auto* table = PLMEnclosingTableView(newSuperview);
  return table && table->style() == PLMUITableViewStyle::InsetGrouped;
}

}  // namespace

// ---- field row

std::shared_ptr<PLMUITextField> PLMMakeFormTextField() {
  auto field = std::make_shared<PLMUITextField>();
  field->setSmartQuotesEnabled(false);
  field->setSmartDashesEnabled(false);
  field->setSmartInsertDeleteEnabled(false);
  field->setAutocorrectionEnabled(false);
  field->setAutocapitalizationEnabled(false);
  field->setTextColor(PLMColorPanel::textColor());
  field->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  field->setFont(PLMUIFont::systemFont(15, PLMUIFontWeight::Regular));
  field->setReturnKeyType(PLMUIReturnKeyType::Done);
  return field;
}

PLMStaticCell::PLMStaticCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  const bool field = reuseIdentifier == kPLMStaticCellTextFieldCellReuseIdentifier;
  const bool withSwitch = reuseIdentifier == kPLMStaticCellSwitchCellReuseIdentifier;
  if (!field && !withSwitch) return;
  PLMUIView& c = *contentView();
  separator_ = hairline(c);
  primaryLabel_ = addTo(c, std::make_shared<PLMUILabel>());
  primaryLabel_->setTextAlignment(PLMUITextAlignment::Left);
  primaryLabel_->setFont(PLMFontPanel::serverDetailParamLabelFont());
  primaryLabel_->setTextColor(PLMColorPanel::textColor());
  textField_ = addTo(c, PLMMakeFormTextField());
  PLMUIView* beside = nullptr;
  if (field) {
    rightButton_ = addTo(c, PLMMakeTextButton(true));
    rightButton_->setHidden(true);
    beside = rightButton_.get();
  } else {
    switch_ = addTo(c, std::make_shared<PLMUISwitch>());
    switch_->setOnTintColor(PLMColorPanel::secondaryTintColor());
    beside = switch_.get();
  }
  beside->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  PLMUILayoutConstraint::activate({
      separator_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      separator_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      separator_->bottomAnchor().constraintEqualTo(c.bottomAnchor()),
      separator_->heightAnchor().constraintEqualToConstant(2),
      primaryLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()),
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(beside->leftAnchor(), -W::safeDistanceX()),
      primaryLabel_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -40),
      textField_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      textField_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      textField_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -W::safeDistanceY()),
      beside->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      beside->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
  });
  if (field)
    PLMUILayoutConstraint::activate({
        rightButton_->widthAnchor().constraintGreaterThanOrEqualToConstant(W::textButtonWidth()),
        rightButton_->heightAnchor().constraintEqualToConstant(W::smallTextButtonHeight()),
    });
}

void PLMStaticCell::willMoveToSuperview(PLMUIView* newSuperview) {
  if (rightButton_ && inInsetGroupedTable(newSuperview))
    rightButton_->setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
}

// ---- settings row

PLMMoreSettingsViewCell::PLMMoreSettingsViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, reuseIdentifier) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  auto background = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  background->setBackgroundColor(PLMUIColor::clearColor());
  setBackgroundView(background);
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& b = *background;
  PLMUIView& c = *contentView();
  topSeparator_ = hairline(b);
  topSeparator_->setHidden(true);
  separator_ = hairline(b);
  bottomSeparator_ = hairline(b);
  bottomSeparator_->setHidden(true);
  primaryLabel_ = addTo(c, std::make_shared<PLMUILabel>());
  primaryLabel_->setFont(PLMFontPanel::cellTitleTextFont());
  primaryLabel_->setNumberOfLines(1);
  primaryLabel_->setTextAlignment(PLMUITextAlignment::Left);
  primaryLabel_->setTextColor(PLMColorPanel::textColor());
  infoMark_ = addTo(c, std::make_shared<PLMUIImageView>(PLMUIImage::named("info-mark")));
  infoMark_->setContentMode(PLMUIViewContentMode::Center);
  switch_ = addTo(c, std::make_shared<PLMUISwitch>());
  switch_->setOnTintColor(PLMColorPanel::secondaryTintColor());
  switch_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  const double h = W::cellSeparatorHeight();
  PLMUILayoutConstraint::activate({
      topSeparator_->leftAnchor().constraintEqualTo(b.leftAnchor()),
      topSeparator_->rightAnchor().constraintEqualTo(b.rightAnchor()),
      topSeparator_->topAnchor().constraintEqualTo(b.topAnchor()),
      topSeparator_->heightAnchor().constraintEqualToConstant(h),
      separator_->leftAnchor().constraintEqualTo(b.leftAnchor(), W::marginLeft()),
      separator_->rightAnchor().constraintEqualTo(b.rightAnchor()),
      separator_->bottomAnchor().constraintEqualTo(b.bottomAnchor()),
      separator_->heightAnchor().constraintEqualToConstant(h),
      bottomSeparator_->leftAnchor().constraintEqualTo(b.leftAnchor()),
      bottomSeparator_->rightAnchor().constraintEqualTo(b.rightAnchor()),
      bottomSeparator_->bottomAnchor().constraintEqualTo(b.bottomAnchor()),
      bottomSeparator_->heightAnchor().constraintEqualToConstant(h),
      infoMark_->leftAnchor().constraintEqualTo(primaryLabel_->rightAnchor()),
      infoMark_->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
      infoMark_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      infoMark_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
      switch_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      switch_->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
      primaryLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      // Room for the mark and its gaps, so the mark never covers the switch.
      primaryLabel_->rightAnchor().constraintLessThanOrEqualTo(
          switch_->leftAnchor(), -(W::safeDistanceXMini() + W::iconWidth() + W::safeDistanceXMini())),
      primaryLabel_->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
  });
}

void PLMMoreSettingsViewCell::prepareForReuse() {
  PLMUITableViewCell::prepareForReuse();
  switch_->setEnabled(true);
}

void PLMMoreSettingsViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  if (inInsetGroupedTable(newSuperview)) setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
}
