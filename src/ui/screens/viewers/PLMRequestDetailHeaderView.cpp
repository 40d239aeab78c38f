#include "ui/screens/viewers/PLMRequestDetailHeaderView.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"

PLMRequestDetailHeaderView::PLMRequestDetailHeaderView(std::string reuseIdentifier)
    : PLMUITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  using W = PLMWireframePanel;
  titleLabel_ = std::make_shared<PLMUILabel>();
  titleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  titleLabel_->setTextAlignment(PLMUITextAlignment::Left);
  titleLabel_->setNumberOfLines(1);
  titleLabel_->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Medium));
  titleLabel_->setTextColor(PLMColorPanel::detailTextColor());
  PLMUIView& content = *contentView();
  content.addSubview(titleLabel_);
  PLMUILayoutConstraint::activate({
      titleLabel_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      titleLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -W::marginBottomMini()),
  });
}

void PLMRequestDetailHeaderView::setHeaderTitle(const std::string& title) {
  headerTitle_ = title;
  titleLabel_->setText(plm_uppercase(title));
}
