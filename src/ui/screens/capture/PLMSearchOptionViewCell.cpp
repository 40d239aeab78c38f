#include "ui/screens/capture/PLMSearchOptionViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIFont.h"

namespace {
using W = PLMWireframePanel;
constexpr double kFillInsetX = 7;

template <class V>
std::shared_ptr<V> placed(PLMUIView& parent, std::shared_ptr<V> view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(view);
  return view;
}
}  // namespace

PLMSearchOptionViewCell::PLMSearchOptionViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& c = *contentView();
  titleLabel_ = placed(c, std::make_shared<PLMUILabel>());
  titleLabel_->setFont(PLMFontPanel::serverDetailParamLabelFont());
  titleLabel_->setTextColor(PLMColorPanel::textColor());
  textField_ = placed(c, PLMMakeFormTextField());
  separator_ = placed(c, std::make_shared<PLMUIView>());
  separator_->setBackgroundColor(PLMColorPanel::separatorColor());
  PLMUILayoutConstraint::activate({
      titleLabel_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      titleLabel_->rightAnchor().constraintLessThanOrEqualTo(c.rightAnchor(), -W::marginRight()),
      titleLabel_->topAnchor().constraintEqualTo(c.topAnchor(), W::safeDistanceY() + 4),
      textField_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      textField_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      textField_->topAnchor().constraintEqualTo(titleLabel_->bottomAnchor(), W::safeDistanceY()),
      separator_->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      separator_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      separator_->bottomAnchor().constraintEqualTo(c.bottomAnchor()),
      separator_->heightAnchor().constraintEqualToConstant(2),
  });
  // The strip under the field, left to right.
  PLMUIView* before = nullptr;
  for (size_t i = 0; i < kMostFills; i++) {
    // Small enough that five fit a phone's card in a row.
    auto button = placed(c, PLMMakeTextButton(true));
    button->titleLabel()->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Bold));
    button->setContentEdgeInsets({0, kFillInsetX, 0, kFillInsetX});
    button->setHidden(true);
    PLMUILayoutConstraint::activate({
        before ? button->leftAnchor().constraintEqualTo(before->rightAnchor(), W::safeDistanceXMini())
               : button->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
        button->topAnchor().constraintEqualTo(textField_->bottomAnchor(), W::safeDistanceY()),
        button->heightAnchor().constraintEqualToConstant(W::smallTextButtonHeight()),
    });
    before = button.get();
    fills_.push_back(std::move(button));
  }
}

void PLMSearchOptionViewCell::showFills(const std::vector<std::string>& texts) {
  for (size_t i = 0; i < fills_.size(); i++) {
    fills_[i]->setHidden(i >= texts.size());
    fills_[i]->setTitle(i < texts.size() ? texts[i] : std::string());
  }
}

const PLMListCellKind& PLMSearchOptionViewCell::kind() {
  static const PLMListCellKind k = PLMListCellKind::of<PLMSearchOptionViewCell>(
      "PLMSearchOptionViewCellReuseIdentifier",
      [](PLMSearchOptionViewCell& cell, const PLMListRow& row, const PLMListPlace&) {
        cell.titleLabel()->setText(row.text.resolved());
        cell.textField()->setText(row.field ? row.field->text : std::string());
        cell.textField()->setPlaceholder(row.field ? row.field->placeholder.resolved() : std::string());
        cell.textField()->setUserInteractionEnabled(row.enabled && row.field);
        cell.showFills({});
        return PLMListControls{.field = cell.textField().get()};
      });
  return k;
}
