#include "ui/kit/PLMToolBar.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/PLMColorPanel.h"
#include "ui/platform/PLMUIApplication.h"

PLMToolBar::PLMToolBar() : PLMToolBar(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {}

PLMToolBar::PLMToolBar(PLMRect frame) : PLMUIView(frame) {
  backgroundView_ = std::make_shared<PLMUIView>();
  backgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(backgroundView_);
  PLMUILayoutConstraint::activate({
      backgroundView_->heightAnchor().constraintEqualTo(heightAnchor()),
      backgroundView_->widthAnchor().constraintEqualTo(widthAnchor()),
      backgroundView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      backgroundView_->centerYAnchor().constraintEqualTo(centerYAnchor()),
  });
}

void PLMToolBar::apply(const PLMUIBarButtonItem& item, PLMUIButton& button) {
  button.setTintColor(item.tintColor);
  button.setEnabled(item.enabled);
  button.setImage(item.image, PLMUIControlState::Normal);
  button.setMenu(item.menu);
  button.setShowsMenuAsPrimaryAction(!item.action && item.menu);
}

void PLMToolBar::setItems(const std::vector<PLMUIBarButtonItemPtr>& items, bool animated) {
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  items_ = items;
  std::weak_ptr<void> token = lifetimeToken();
  for (const auto& item : items_) {
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    button->setContentMode(PLMUIViewContentMode::Center);
    PLMUIButton* raw = button.get();
    button->addTarget(PLMUIControlEvent::TouchUpInside, [this, token, raw](PLMUIControl&) {
      if (token.lock()) proxyAction(raw);
    });
    apply(*item, *button);
    if (!item->title.empty()) button->setTitle(item->title);
    if (!item->accessibilityLabel.empty()) button->setAccessibilityLabel(item->accessibilityLabel);
    buttons_.push_back(button);
    addSubview(button);
  }
  setNeedsLayout();
}

void PLMToolBar::proxyAction(PLMUIButton* button) {
  auto it = std::find_if(buttons_.begin(), buttons_.end(), [&](const auto& b) { return b.get() == button; });
  if (it == buttons_.end()) return;
  size_t index = static_cast<size_t>(it - buttons_.begin());
  if (index >= items_.size()) return;
  PLMUIBarButtonItemPtr item = items_[index];
  if (item->action) item->action(*item);
}

void PLMToolBar::updateItemsState(const PLMUIBarButtonItemPtr& item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  size_t index = static_cast<size_t>(it - items_.begin());
  if (index >= buttons_.size()) return;
  apply(*item, *buttons_[index]);
}

void PLMToolBar::layoutSubviews() {
  // Equal spacing between the buttons, the outer ones on the 14-point insets.
  double inner = std::max(0.0, bounds().width() - 28);
  double total = 0;
  std::vector<PLMSize> sizes;
  for (auto& b : buttons_) {
    PLMSize s = b->intrinsicContentSize();
    s.width = std::max(s.width, 44.0);
    s.height = std::max(s.height, 44.0);
    sizes.push_back(s);
    total += s.width;
  }
  double gap = buttons_.size() > 1 ? (inner - total) / static_cast<double>(buttons_.size() - 1) : 0;
  double x = buttons_.size() == 1 ? 14 + (inner - total) / 2 : 14;
  for (size_t i = 0; i < buttons_.size(); i++) {
    buttons_[i]->setFrame({x, (bounds().height() - sizes[i].height) / 2, sizes[i].width, sizes[i].height});
    x += sizes[i].width + gap;
  }
}

PLMEdgeVisualEffectView::PLMEdgeVisualEffectView() {
  setUserInteractionEnabled(false);
  container_ = std::make_shared<PLMUIView>();
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(container_);
  gradientView_ = std::make_shared<PLMUIView>();
  gradientView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(gradientView_);
  blurView_ =
      std::make_shared<PLMUIVisualEffectView>(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
  blurView_->setEffectFraction(PLMColorPanel::bottomEdgeVisualEffectBlurFraction());
  blurView_->setUserInteractionEnabled(false);
  blurView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(blurView_);
  std::vector<PLMUILayoutConstraintPtr> c = {
      container_->leftAnchor().constraintEqualTo(leftAnchor()),
      container_->rightAnchor().constraintEqualTo(rightAnchor()),
      container_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      container_->topAnchor().constraintEqualTo(topAnchor(), -20),
  };
  for (PLMUIView* v : {gradientView_.get(), static_cast<PLMUIView*>(blurView_.get())}) {
    c.push_back(v->leftAnchor().constraintEqualTo(container_->leftAnchor()));
    c.push_back(v->rightAnchor().constraintEqualTo(container_->rightAnchor()));
    c.push_back(v->topAnchor().constraintEqualTo(container_->topAnchor()));
    c.push_back(v->bottomAnchor().constraintEqualTo(container_->bottomAnchor()));
  }
  PLMUILayoutConstraint::activate(c);
}

void PLMEdgeVisualEffectView::update(bool recolour) {
  PLMUITraitScope scope(traitCollection());
  PLMRGBA c = (visualEffectColor_ ? visualEffectColor_ : PLMColorPanel::rawBackgroundColor())->cgColor();
  PLMRect f{0, 0, container_->bounds().width(), container_->bounds().height()};
  if (!blurView_->isHidden()) {
    if (!mask_) {
      mask_ = std::make_shared<PLMUIGradientLayer>();
      mask_->setStartPoint({0, 1});
      mask_->setEndPoint({0, 0});
      blurView_->ownLayer().setMask(mask_);
      recolour = true;
    }
    if (recolour) mask_->setColors({{c.r, c.g, c.b, 1}, {c.r, c.g, c.b, 0}});
    if (!(mask_->frame() == f)) mask_->setFrame(f);
  }
  if (!gradientView_->isHidden()) {
    if (!gradient_) {
      gradient_ = std::make_shared<PLMUIGradientLayer>();
      gradient_->setStartPoint({0.5, 1});
      gradient_->setEndPoint({0.5, 0});
      gradientView_->ownLayer().insertSublayer(gradient_, 0);
      recolour = true;
    }
    if (recolour) {
      std::vector<PLMRGBA> colors;
      std::vector<double> locations;
      double a = PLMColorPanel::bottomEdgeGradientEffectAlpha();
      for (int i = 0; i <= 10; i++) {
        double t = i / 10.0;
        locations.push_back(t);
        colors.push_back({c.r, c.g, c.b, a * (1 - std::sin(t * M_PI / 2))});
      }
      gradient_->setColors(colors);
      gradient_->setLocations(locations);
    }
    if (!(gradient_->frame() == f)) gradient_->setFrame(f);
  }
}

void PLMEdgeVisualEffectView::updateVisualEffectColor() {
  update(true);
}

void PLMEdgeVisualEffectView::layoutSubviews() {
  update(false);
}

void PLMEdgeVisualEffectView::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  if (previous.userInterfaceStyle != traitCollection().userInterfaceStyle) update(true);
}
