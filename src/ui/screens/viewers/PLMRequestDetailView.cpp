#include "ui/screens/viewers/PLMRequestDetailView.h"

#include <algorithm>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> titleLabel(PLMUIView& row, PLMUITextAlignment alignment) {
  auto label = std::make_shared<PLMUILabel>();
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  label->setFont(PLMFontPanel::largeDetailTextFont());
  label->setTextColor(PLMColorPanel::detailTextColor());
  label->setTextAlignment(alignment);
  row.addSubview(label);
  return label;
}
}  // namespace

PLMRequestDetailView::PLMRequestDetailView()
    : PLMTableViewContainerView(true, false, PLMUITableViewStyle::InsetGrouped) {
  auto image = [](const std::shared_ptr<PLMUIButton>& button, const char* name) {
    button->setImage(PLMUIImage::named(name), PLMUIControlState::Normal);
    button->setImage(PLMUIImage::named(name), PLMUIControlState::Highlighted);
    button->setHidden(false);
  };
  image(moreButton(), "filter-button");
  image(linkButton(), "list-button");
  image(hostnameButton(), "hostname-button");
  PLMUITableView& table = *tableView();
  table.setContentInset({W::titleBarHeight() + 58, 0, W::marginBottom(), 0});
  table.setScrollIndicatorInsets({W::titleBarHeight() + 44, 0, 0, 0});
  table.setSectionFooterHeight(18);
  // Rows take their text's height (one line or a long URL's several), never the
  // container's fixed row height.
  table.setRowHeight(PLMUITableView::kAutomaticDimension);
  table.setEstimatedRowHeight(PLMUIApplication::shared().screenSize().height);

  titleBackground_ = std::make_shared<PLMUIView>();
  titleBackground_->setTranslatesAutoresizingMaskIntoConstraints(false);
  titleBackground_->setBackgroundColor(PLMUIColor::clearColor());
  insertSubviewAbove(titleBackground_, tableView().get());
  titleRow_ = std::make_shared<PLMUIView>();
  titleRow_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleRow_);
  indexLabel_ = titleLabel(*titleRow_, PLMUITextAlignment::Right);
  dateLabel_ = titleLabel(*titleRow_, PLMUITextAlignment::Left);
  dateLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  featureLabel_ = titleLabel(*titleRow_, PLMUITextAlignment::Left);
  featureLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  PLMUILayoutGuide& margins = table.layoutMarginsGuide();
  PLMUILayoutConstraint::activate({
      titleBackground_->topAnchor().constraintEqualTo(titleBar()->bottomAnchor()),
      titleBackground_->leftAnchor().constraintEqualTo(leftAnchor(), -1),
      titleBackground_->rightAnchor().constraintEqualTo(rightAnchor(), 1),
      titleBackground_->heightAnchor().constraintEqualToConstant(44),
      titleRow_->leftAnchor().constraintEqualTo(titleBackground_->leftAnchor(), 1),
      titleRow_->rightAnchor().constraintEqualTo(titleBackground_->rightAnchor(), -1),
      titleRow_->topAnchor().constraintEqualTo(titleBackground_->topAnchor()),
      titleRow_->bottomAnchor().constraintEqualTo(titleBackground_->bottomAnchor()),
      indexLabel_->rightAnchor().constraintEqualTo(margins.rightAnchor(), -W::marginRight()),
      indexLabel_->leftAnchor().constraintGreaterThanOrEqualTo(featureLabel_->rightAnchor(), W::safeDistanceXMini()),
      indexLabel_->centerYAnchor().constraintEqualTo(titleRow_->centerYAnchor()),
      dateLabel_->leftAnchor().constraintEqualTo(margins.leftAnchor(), W::marginLeft()),
      dateLabel_->rightAnchor().constraintLessThanOrEqualTo(margins.rightAnchor()),
      dateLabel_->centerYAnchor().constraintEqualTo(titleRow_->centerYAnchor()),
      featureLabel_->leftAnchor().constraintEqualTo(dateLabel_->rightAnchor(), W::safeDistanceXMini()),
      featureLabel_->rightAnchor().constraintLessThanOrEqualTo(margins.rightAnchor()),
      featureLabel_->centerYAnchor().constraintEqualTo(titleRow_->centerYAnchor()),
      featureLabel_->heightAnchor().constraintEqualToConstant(20),
  });
  // The list sheet moves the bar's blur; the title row fades with the same factor.
  offsetObserver_ = table.addContentOffsetObserver([this](PLMPoint, PLMPoint offset) {
    const double factor =
        (offset.y + tableView()->contentInset().top + W::topBlurAdjustmentHeight()) / W::bottomShadowHeight();
    setBackgroundBlurFactor(factor);
  });
}

PLMRequestDetailView::~PLMRequestDetailView() {
  tableView()->removeContentOffsetObserver(offsetObserver_);
}

void PLMRequestDetailView::setBackgroundBlurFactor(double factor) {
  titleBackground_->setAlpha(0);
  titleRow_->setAlpha(std::clamp(1 - 0.75 * factor, 0.0, 1.0));
}
