#include "ui/kit/PLMTableViewContainerView.h"

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMRoundedCorner.h"
#include "ui/kit/PLMSheetChrome.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIViewController.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
using W = PLMWireframePanel;

}  // namespace

PLMTableViewContainerView::PLMTableViewContainerView(bool fullBarButton, bool searchBar, PLMUITableViewStyle style)
    : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  bool drag = PLMSystemInfo::isCustomizedDragDismissEnabled();
  titleBar_ = std::make_shared<PLMTitleBar>();
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleBar_);
  auto title = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  titleBar_->setTitleButton(title);
  titleBar_->setLeftButton(PLMTitleBar::imageButton(drag ? "left-arrow" : "down-arrow"));
  if (fullBarButton) {
    titleBar_->setRightButton(PLMTitleBar::imageButton("config"));
    auto extra = PLMTitleBar::imageButton("config");
    extra->setHidden(true);
    titleBar_->setExtraButton(extra);
    auto alternate = PLMTitleBar::imageButton("config");
    alternate->setHidden(true);
    titleBar_->setAlternateButton(alternate);
  }
  topBarShadowView_ = plm::sheet::addTopBarShadow(*this, *titleBar_);
  tableView_ = std::make_shared<PLMUITableView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}, style);
  tableView_->setSemanticContentAttribute(PLMUISemanticContentAttribute::ForceLeftToRight);
  tableView_->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  tableView_->setContentInset({W::titleBarHeight(), 0, W::marginBottom(), 0});
  tableView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
  tableView_->setSeparatorStyle(PLMUITableView::SeparatorStyle::None);
  tableView_->setEstimatedSectionHeaderHeight(PLMUIApplication::shared().screenSize().height);
  tableView_->setEstimatedSectionFooterHeight(PLMUIApplication::shared().screenSize().height);
  tableView_->setRowHeight(W::cellHeightLevel3());
  tableView_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(tableView_, topBarShadowView_.get());
  if (style == PLMUITableViewStyle::InsetGrouped) {
    tableView_->setBackgroundColor(PLMColorPanel::groupedBackgroundColor());
    setBackgroundColor(PLMColorPanel::groupedBackgroundColor());
    titleBar_->setCustomizedBackgroundColor(PLMColorPanel::groupedBackgroundColor());
  }
  if (searchBar) {
    bottomEdge_ = plm::sheet::addBottomEdge(*this);
    searchBarContainer_ = std::make_shared<PLMSearchBar>(PLMRect{0, 0, 56, W::searchBarContainerHeight()});
    searchBarContainer_->setBackgroundColor(PLMUIColor::clearColor());
    searchBarContainer_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(searchBarContainer_);
  }
  if (drag) {
    auto pans = plm::sheet::addDismissPans(*this);
    edgePan_ = pans.edge;
    dragPan_ = pans.drag;
    std::weak_ptr<void> token = lifetimeToken();
    PLMUIPanGestureRecognizer* tablePan = tableView_->panGestureRecognizer().get();
    // It waits for every other recogniser but the table's scrolling, and goes
    // together with that one only.
    dragPan_->shouldRequireFailureOf = [token, tablePan](PLMUIGestureRecognizer&, PLMUIGestureRecognizer& other) {
      return token.lock() && &other != tablePan;
    };
    dragPan_->shouldRecognizeSimultaneously = [token, tablePan](PLMUIGestureRecognizer&,
                                                                PLMUIGestureRecognizer& other) {
      return token.lock() && &other == tablePan;
    };
  }
  auto c = plm::sheet::topConstraints(*this, *titleBar_, *topBarShadowView_, *tableView_, W::titleBarHeight());
  for (const auto& k : c)
    if (k->firstItem() == tableView_.get() && k->firstAttribute() == PLMUILayoutAttribute::Top) tableTop_ = k;
  if (searchBar) {
    double center = W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                               : W::fixedCircleButtonCenterBottomConstant();
    for (const auto& edge :
         plm::sheet::bottomEdgeConstraints(*this, *bottomEdge_, center + W::searchBarContainerHeight()))
      c.push_back(edge);
    searchBarRight_ = searchBarContainer_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight());
    c.push_back(searchBarRight_);
    c.insert(c.end(), {
                          searchBarContainer_->heightAnchor().constraintEqualToConstant(W::searchBarContainerHeight()),
                          searchBarContainer_->centerYAnchor().constraintEqualTo(bottomAnchor(), -center),
                      });
  }
  PLMUILayoutConstraint::activate(c);
  support_ = std::make_unique<PLMSheetSearchSupport>(PLMSheetSearchSupport::Parts{
      this, titleBar_.get(), tableView_.get(), searchBarContainer_.get(), W::marginBottom(), 0});
}

std::shared_ptr<PLMUISearchBar> PLMTableViewContainerView::searchBar() const {
  return searchBarContainer_ ? searchBarContainer_->searchBar() : nullptr;
}

void PLMTableViewContainerView::showTableWithoutTitleBar(double top) {
  titleBar_->setHidden(true);
  topBarShadowView_->setHidden(true);
  if (tableTop_) tableTop_->setActive(false);
  tableTop_ = tableView_->topAnchor().constraintEqualTo(topAnchor(), top);
  tableTop_->setActive(true);
}

void PLMTableViewContainerView::setSearchBarCompactDisplay(bool compact) {
  support_->setCompact(compact);
  if (leadingPill_) leadingPill_->setHidden(!compact);
  if (!trailingButton_) return;
  searchBarRight_->setActive(false);
  searchBarRight_ =
      compact ? searchBarContainer_->rightAnchor().constraintEqualTo(trailingButton_->leftAnchor(), -W::marginRight())
              : searchBarContainer_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight());
  searchBarRight_->setActive(true);
  trailingButton_->setHidden(!compact);
}

void PLMTableViewContainerView::setTrailingButton(const std::shared_ptr<PLMUIButton>& button) {
  if (!searchBarContainer_ || trailingButton_ || !button) return;
  trailingButton_ = button;
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(button, searchBarContainer_.get());
  PLMUILayoutConstraint::activate({
      button->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight()),
      button->centerYAnchor().constraintEqualTo(searchBarContainer_->centerYAnchor()),
      button->widthAnchor().constraintEqualToConstant(W::searchBarContainerHeight()),
      button->heightAnchor().constraintEqualToConstant(W::searchBarContainerHeight()),
  });
  setSearchBarCompactDisplay(!searchBar() || !searchBar()->searchTextField()->isFirstResponder());
}

std::shared_ptr<PLMToolBar> PLMTableViewContainerView::setLeadingToolBar(
    const std::vector<PLMUIBarButtonItemPtr>& items) {
  if (!searchBarContainer_ || trailingButton_) return nullptr;
  if (!leadingToolBar_) {
    const double S = W::searchBarContainerHeight();
    auto pill = std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
    pill->setEffectMasksToBounds(true);
    pill->setEffectBorderWidth(0.5);
    pill->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
    pill->setEffectShadowHidden(false);
    pill->setEffectCornerRadius(S / 2);
    pill->setTranslatesAutoresizingMaskIntoConstraints(false);
    insertSubviewBelow(pill, searchBarContainer_.get());
    leadingToolBar_ = std::make_shared<PLMToolBar>();
    leadingToolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
    pill->contentView()->addSubview(leadingToolBar_);
    PLMUILayoutConstraint::activate({
        pill->heightAnchor().constraintEqualToConstant(S),
        pill->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
        // Clear of the round field and its margin.
        pill->rightAnchor().constraintEqualTo(rightAnchor(), -(W::marginRight() + S + W::marginRight())),
        pill->centerYAnchor().constraintEqualTo(searchBarContainer_->centerYAnchor()),
        leadingToolBar_->leftAnchor().constraintEqualTo(pill->leftAnchor()),
        leadingToolBar_->rightAnchor().constraintEqualTo(pill->rightAnchor()),
        leadingToolBar_->topAnchor().constraintEqualTo(pill->topAnchor()),
        leadingToolBar_->bottomAnchor().constraintEqualTo(pill->bottomAnchor()),
    });
    leadingPill_ = pill;
    leadingPill_->setHidden(searchBar() && searchBar()->searchTextField()->isFirstResponder());
  }
  leadingToolBar_->setItems(items);
  return leadingToolBar_;
}

void PLMTableViewContainerView::updateSearchBarForShowingKeyboard(PLMRect keyboardFrame) {
  support_->updateForKeyboard(keyboardFrame);
}

void PLMTableViewContainerView::keyboardWillShow(PLMRect frame) {
  support_->keyboardWillShow(frame);
}

void PLMTableViewContainerView::keyboardDidShow(PLMRect frame) {
  support_->keyboardDidShow(frame);
}

void PLMTableViewContainerView::keyboardWillHide() {
  support_->keyboardWillHide();
}

void PLMTableViewContainerView::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  PLMUIView::traitCollectionDidChange(previous);
  if (leadingPill_ && previous.userInterfaceStyle != traitCollection().userInterfaceStyle)
    leadingPill_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
}

void PLMTableViewContainerView::layoutSubviews() {
  if (tableView_->style() != PLMUITableViewStyle::InsetGrouped) return;
  PLMEdgeInsets m = tableView_->layoutMargins();
  if (m.left != W::marginLeft()) tableView_->setLayoutMargins({m.top, W::marginLeft(), m.bottom, W::marginRight()});
}

// ---- loading indicator

PLMLoadingIndicatorView::PLMLoadingIndicatorView(PLMUIView* container, bool embedded) : embedded_(embedded) {
  if (embedded && container) container_ = std::static_pointer_cast<PLMUIView>(container->shared_from_this());
  setBackgroundColor(PLMUIColor::clearColor());
  // The regular system blur.
  box_ = std::make_shared<PLMUIVisualEffectView>(PLMUIVisualEffect::blur(4));
  PLMRoundedCorner::addRoundedCornerWithRadius(*box_, W::iOS26RoundedCornerRadius());
  addSubview(box_);
  spinner_ = std::make_shared<PLMUIActivityIndicatorView>(PLMUIActivityIndicatorView::Style::Large);
  box_->contentView()->addSubview(spinner_);
}

std::shared_ptr<PLMLoadingIndicatorView> PLMLoadingIndicatorView::initWithTop() {
  return std::make_shared<PLMLoadingIndicatorView>(nullptr, false);
}

std::shared_ptr<PLMLoadingIndicatorView> PLMLoadingIndicatorView::initWithContainerView(PLMUIView* container) {
  return std::make_shared<PLMLoadingIndicatorView>(container, false);
}

std::shared_ptr<PLMLoadingIndicatorView> PLMLoadingIndicatorView::initEmbeddedInContainerView(PLMUIView* container) {
  return std::make_shared<PLMLoadingIndicatorView>(container, true);
}

namespace {
uint64_t gLoadingIndicatorShows = 0;
}

uint64_t PLMLoadingIndicatorView::shownCount() {
  return gLoadingIndicatorShows;
}

void PLMLoadingIndicatorView::showHud() {
  if (shown_) return;
  gLoadingIndicatorShows++;
  std::shared_ptr<PLMUIView> host = container_.lock();
  if (!embedded_ || !host) {
    PLMUIWindow* w = PLMUIApplication::shared().keyWindow();
    if (!w) return;
    host = std::static_pointer_cast<PLMUIView>(w->shared_from_this());
  }
  PLMUIApplication::shared().beginIgnoringInteractionEvents();
  setFrame(host->bounds());
  setAutoresizingMask(PLMUIViewAutoresizing::FlexibleWidth | PLMUIViewAutoresizing::FlexibleHeight);
  host->addSubview(shared_from_this());
  shown_ = true;
  spinner_->startAnimating();
  PLMUIView::animate(PLMTimingPanel::shortestAnimationInterval(),
                     [&] { setBackgroundColor(PLMColorPanel::dimBackgroundColor()); });
}

void PLMLoadingIndicatorView::removeHud() {
  if (!shown_) return;
  shown_ = false;
  auto self = std::static_pointer_cast<PLMLoadingIndicatorView>(shared_from_this());
  PLMUIView::animate(
      PLMTimingPanel::shortestAnimationInterval(),
      [&] {
        box_->setTransform(PLMAffineTransform::scale(0.8, 0.8));
        setAlpha(0);
      },
      // Touches come back only once the overlay has gone.
      [self](bool) {
        PLMUIApplication::shared().endIgnoringInteractionEvents();
        self->spinner_->stopAnimating();
        self->removeFromSuperview();
      });
}

void PLMLoadingIndicatorView::layoutSubviews() {
  double side = W::loadingIndicatorViewWidth();
  box_->setFrame({(bounds().width() - side) / 2, (bounds().height() - side) / 2, side, side});
  PLMSize s = spinner_->intrinsicContentSize();
  spinner_->setFrame({(side - s.width) / 2, (side - s.height) / 2, s.width, s.height});
}
