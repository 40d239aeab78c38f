#include "ui/kit/PLMSwitchBar.h"

#include <algorithm>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMSheetChrome.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;

// How far above the sheet's bottom the bar's middle stands.
double barCenterAboveBottom() {
  return W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                    : W::fixedCircleButtonCenterBottomConstant();
}
}  // namespace

PLMSwitchBar::PLMSwitchBar(std::vector<Tab> tabs, double width)
    : PLMBarEffectView(0), tabs_(std::move(tabs)), width_(width) {
  setTranslatesAutoresizingMaskIntoConstraints(false);
  setEffectMasksToBounds(true);
  setEffectBorderWidth(0.5);
  setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  setEffectShadowHidden(false);
  setEffectCornerRadius(W::switchToolbarCornerRadius());
  toolBar_ = std::make_shared<PLMToolBar>();
  toolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  contentView()->addSubview(toolBar_);
  PLMUIView& content = *contentView();
  PLMUILayoutConstraint::activate({
      toolBar_->centerXAnchor().constraintEqualTo(content.centerXAnchor()),
      toolBar_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      toolBar_->widthAnchor().constraintEqualTo(content.widthAnchor(), 1, W::switchToolbarHorizontalMargin()),
      toolBar_->heightAnchor().constraintEqualTo(content.heightAnchor()),
  });
  for (const Tab& tab : tabs_) {
    auto onTap = tab.onTap;
    auto item = PLMUIBarButtonItem::make(PLMImage::imageNamed(tab.image), [onTap](PLMUIBarButtonItem&) {
      if (onTap) onTap();
    });
    item->accessibilityLabel = tab.name.resolved();
    items_.push_back(item);
  }
  toolBar_->setItems(items_);
  setCurrent(0);
}

void PLMSwitchBar::place(PLMTableViewContainerView& sheet) {
  const double c = barCenterAboveBottom();
  std::vector<PLMUILayoutConstraintPtr> k;
  if (!sheet.bottomEdgeVisualEffectView()) {
    ownEdge_ = plm::sheet::addBottomEdge(sheet);
    k = plm::sheet::bottomEdgeConstraints(sheet, *ownEdge_, c + W::switchBarHeight());
  }
  auto self = std::static_pointer_cast<PLMSwitchBar>(shared_from_this());
  if (const auto& search = sheet.searchBarContainerView())
    sheet.insertSubviewBelow(self, search.get());
  else
    sheet.addSubview(self);
  k.insert(k.end(), {
                        centerXAnchor().constraintEqualTo(sheet.centerXAnchor()),
                        widthAnchor().constraintEqualToConstant(width_),
                        heightAnchor().constraintEqualToConstant(W::switchBarHeight()),
                        centerYAnchor().constraintEqualTo(sheet.bottomAnchor(), -c),
                    });
  PLMUILayoutConstraint::activate(k);
  PLMUITableView& list = *sheet.tableView();
  // The list's end stops above the bar's top edge: the bar's middle stands higher than
  // the usual inset reaches on a sheet without a bottom safe area (a desktop's card).
  PLMEdgeInsets inset = list.contentInset();
  inset.bottom =
      std::max(W::marginBottom() + W::switchBarHeight(), c + W::switchBarHeight() / 2 + W::marginBottomMini());
  list.setContentInset(inset);
}

void PLMSwitchBar::setCurrent(size_t tab) {
  current_ = tab;
  for (size_t i = 0; i < items_.size(); i++) {
    const bool current = i == tab;
    const char* image = current && tabs_[i].currentImage ? tabs_[i].currentImage : tabs_[i].image;
    items_[i]->image = PLMImage::imageNamed(image);
    items_[i]->tintColor = current ? PLMColorPanel::textColor() : PLMColorPanel::lightPrimaryTintColor();
    toolBar_->updateItemsState(items_[i]);
    toolBar_->innerButtons()[i]->setSelected(current);
  }
}

void PLMSwitchBar::setBarHidden(bool hidden) {
  setHidden(hidden);
  if (ownEdge_) ownEdge_->setHidden(hidden);
}

void PLMSwitchBar::lower() {
  setTransform(PLMAffineTransform::translation(0, barCenterAboveBottom() + W::switchBarHeight()));
}

void PLMSwitchBar::springIn() {
  PLMUIView::animateSpring(PLMTimingPanel::longAnimationInterval(), 0, 0.68, 1, PLMUIViewAnimationOptions::CurveLinear,
                           [this] { setTransform(PLMAffineTransform::identity()); });
}

void PLMSwitchBar::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  PLMBarEffectView::traitCollectionDidChange(previous);
  // The border's colour is resolved when set: light and dark each have their own.
  setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
}
