#include "ui/shell/PLMSwitchPanel.h"

#include <algorithm>

#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> line(PLMUIFontPtr font, PLMUIColorPtr color) {
  auto label = std::make_shared<PLMUILabel>();
  label->setFont(std::move(font));
  label->setTextColor(std::move(color));
  label->setNumberOfLines(1);
  label->setTextAlignment(PLMUITextAlignment::Left);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  return label;
}

std::shared_ptr<PLMUIButton> countButton(PLMUIColorPtr background) {
  auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  button->setAlpha(0);
  button->setClipsToBounds(true);
  button->layer().setCornerRadius(13);
  button->setContentEdgeInsets({3, W::safeDistanceX(), 3, W::safeDistanceX()});
  button->titleLabel()->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Semibold));
  button->setTitleColor(PLMUIColor::whiteColor());
  // A mark beside the count is drawn as the count is.
  button->setTintColor(PLMUIColor::whiteColor());
  button->setBackgroundColor(std::move(background));
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  return button;
}

// Off-screen to the left in either orientation.
PLMAffineTransform hiddenNotifyTransform() {
  const PLMSize screen = PLMUIApplication::shared().screenSize();
  return PLMAffineTransform::translation(-std::max(screen.width, screen.height), 0);
}
}  // namespace

PLMSwitchPanel::PLMSwitchPanel() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  buildControls();
  buildTitleLines();
  buildNotifyBand();
  constrainSubviews();
}

// The separator, the title container and what sits beside it.
void PLMSwitchPanel::buildControls() {
  separatorView_ = std::make_shared<PLMUIView>();
  separatorView_->setBackgroundColor(PLMColorPanel::separatorColor());
  separatorView_->setHidden(true);
  separatorView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(separatorView_);
  titleContainer_ = std::make_shared<PLMUIView>();
  titleContainer_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleContainer_);
  switchButton_ = std::make_shared<PLMUISwitch>();
  switchButton_->setOnTintColor(PLMColorPanel::secondaryTintColor());
  switchButton_->setAccessibilityLabel(PLMLanguageManager::text("ACCESSIBILITY_ENGINE_SWITCH"));
  switchButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(switchButton_);
  HTTPAnalyzerButton_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  HTTPAnalyzerButton_->setImage(PLMUIImage::named("http-warning"), PLMUIControlState::Normal);
  HTTPAnalyzerButton_->setImage(PLMUIImage::named("http-warning"), PLMUIControlState::Highlighted);
  HTTPAnalyzerButton_->setContentMode(PLMUIViewContentMode::Center);
  HTTPAnalyzerButton_->setAccessibilityLabel(PLMLanguageManager::text("ACCESSIBILITY_CAPTURE_ON"));
  HTTPAnalyzerButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(HTTPAnalyzerButton_);
  updatingCountButton_ = countButton(PLMColorPanel::secondaryTintColor());
  addSubview(updatingCountButton_);
  activeEngineCountButton_ = countButton(PLMColorPanel::activityColor());
  addSubview(activeEngineCountButton_);
  buildNumberLabel_ = line(PLMUIFont::systemFont(11, PLMUIFontWeight::Semibold), PLMColorPanel::primaryTintColor());
  buildNumberLabel_->setAdjustsFontSizeToFitWidth(true);
  buildNumberLabel_->setTextAlignment(PLMUITextAlignment::Right);
  addSubview(buildNumberLabel_);
}

void PLMSwitchPanel::buildTitleLines() {
  primaryLabel_ = line(PLMFontPanel::headlineFont(), PLMColorPanel::textColor());
  connectionStateLabel_ = line(PLMFontPanel::headlineFont(), PLMColorPanel::textColor());
  timeDurationLabel_ =
      line(PLMFontPanel::headlineDescriptionFont(), PLMColorPanel::detailTextColor()->withAlphaComponent(0.9));
  secondaryLabel_ =
      line(PLMFontPanel::miniHeadlineDescriptionFont(), PLMColorPanel::detailTextColor()->withAlphaComponent(0.9));
  secondaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  for (auto& l : {primaryLabel_, connectionStateLabel_, timeDurationLabel_, secondaryLabel_})
    titleContainer_->addSubview(l);
}

// The band goes above the texts and starts off-screen. It is opaque, so the lines it
// covers do not show through its texts.
void PLMSwitchPanel::buildNotifyBand() {
  notifyContainerView_ = std::make_shared<PLMUIView>();
  notifyContainerView_->setBackgroundColor(PLMColorPanel::notifyBackgroundColor());
  notifyContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewAbove(notifyContainerView_, titleContainer_.get());
  notifyImageView_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("tunnel-notify"));
  notifyImageView_->setContentMode(PLMUIViewContentMode::Left);
  notifyImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  notifyContainerView_->addSubview(notifyImageView_);
  notifyTextLabel_ = line(PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold), PLMColorPanel::lightTextColor());
  notifyDetailTextLabel_ =
      line(PLMUIFont::systemFont(13, PLMUIFontWeight::Regular), PLMUIColor::whiteColor()->withAlphaComponent(0.7));
  notifyDetailTextLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  notifyContainerView_->addSubview(notifyTextLabel_);
  notifyContainerView_->addSubview(notifyDetailTextLabel_);
  notifyContainerView_->setTransform(hiddenNotifyTransform());
}

void PLMSwitchPanel::constrainSubviews() {
  auto* c = titleContainer_.get();
  auto* n = notifyContainerView_.get();
  std::vector<PLMUILayoutConstraintPtr> k{
      separatorView_->leftAnchor().constraintEqualTo(leftAnchor()),
      separatorView_->rightAnchor().constraintEqualTo(rightAnchor()),
      separatorView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      separatorView_->heightAnchor().constraintEqualToConstant(W::sectionSeparatorHeight()),
      n->leftAnchor().constraintEqualTo(leftAnchor()),
      n->rightAnchor().constraintEqualTo(rightAnchor()),
      n->topAnchor().constraintEqualTo(topAnchor()),
      n->bottomAnchor().constraintEqualTo(bottomAnchor()),
      c->leftAnchor().constraintEqualTo(leftAnchor()),
      c->topAnchor().constraintEqualTo(topAnchor()),
      c->bottomAnchor().constraintEqualTo(bottomAnchor()),
      c->rightAnchor().constraintEqualTo(rightAnchor(), -kTitleRightInset),
      switchButton_->rightAnchor().constraintEqualTo(rightAnchor(), -(2 + W::marginRight())),
      switchButton_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      HTTPAnalyzerButton_->rightAnchor().constraintEqualTo(switchButton_->leftAnchor()),
      HTTPAnalyzerButton_->widthAnchor().constraintEqualToConstant(W::largestIconWidth()),
      HTTPAnalyzerButton_->heightAnchor().constraintEqualToConstant(W::largestIconWidth()),
      HTTPAnalyzerButton_->centerYAnchor().constraintEqualTo(switchButton_->centerYAnchor()),
      buildNumberLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      buildNumberLabel_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight()),
      buildNumberLabel_->topAnchor().constraintEqualTo(topAnchor()),
      updatingCountButton_->leftAnchor().constraintEqualTo(c->leftAnchor(), W::safeDistanceX()),
      updatingCountButton_->topAnchor().constraintEqualTo(c->topAnchor()),
      updatingCountButton_->heightAnchor().constraintEqualToConstant(26),
      updatingCountButton_->widthAnchor().constraintGreaterThanOrEqualToConstant(26),
      activeEngineCountButton_->leftAnchor().constraintEqualTo(c->leftAnchor(), W::safeDistanceX()),
      activeEngineCountButton_->topAnchor().constraintEqualTo(c->topAnchor(), W::safeDistanceYMini() + 26),
      activeEngineCountButton_->heightAnchor().constraintEqualToConstant(26),
      activeEngineCountButton_->widthAnchor().constraintGreaterThanOrEqualToConstant(26),
      notifyImageView_->centerYAnchor().constraintEqualTo(n->centerYAnchor()),
      notifyImageView_->widthAnchor().constraintEqualToConstant(28),
      notifyTextLabel_->rightAnchor().constraintLessThanOrEqualTo(c->rightAnchor()),
      notifyTextLabel_->bottomAnchor().constraintEqualTo(n->centerYAnchor(), 2),
      notifyDetailTextLabel_->leftAnchor().constraintEqualTo(notifyTextLabel_->leftAnchor()),
      notifyDetailTextLabel_->rightAnchor().constraintLessThanOrEqualTo(c->rightAnchor()),
      notifyDetailTextLabel_->topAnchor().constraintEqualTo(n->centerYAnchor(), 2),
  };
  for (auto& l : {primaryLabel_, connectionStateLabel_}) {
    k.push_back(l->rightAnchor().constraintLessThanOrEqualTo(c->rightAnchor()));
    k.push_back(l->bottomAnchor().constraintEqualTo(c->centerYAnchor(), 6));
  }
  for (auto& l : {timeDurationLabel_, secondaryLabel_}) {
    k.push_back(l->rightAnchor().constraintLessThanOrEqualTo(c->rightAnchor()));
    k.push_back(l->topAnchor().constraintEqualTo(c->centerYAnchor(), 6));
  }
  // Where the lines and the band's texts start, unless a shown count button stands
  // there: then they start just after it (the band's mark, under the button, hides).
  k.push_back(notifyImageView_->leftAnchor().constraintEqualTo(leftAnchor(), W::safeDistanceX()));
  const std::vector<std::pair<PLMUIView*, PLMUILayoutConstraintPtr>> starts{
      {primaryLabel_.get(), primaryLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft())},
      {connectionStateLabel_.get(),
       connectionStateLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft())},
      {timeDurationLabel_.get(), timeDurationLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft())},
      {secondaryLabel_.get(), secondaryLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft())},
      {notifyTextLabel_.get(),
       notifyTextLabel_->leftAnchor().constraintEqualTo(notifyImageView_->rightAnchor(), W::safeDistanceX())}};
  for (const auto& [view, start] : starts) {
    // Far below the buttons' resistance to compression (the solver weighs distances): a
    // line gives way, a count stays whole.
    k.push_back(start->withPriority(PLMUILayoutPriority::DefaultLow));
    k.push_back(view->leftAnchor().constraintGreaterThanOrEqualTo(leftAnchor(), W::safeDistanceX()));
    clearOfUpdatingCount_.push_back(
        view->leftAnchor().constraintGreaterThanOrEqualTo(updatingCountButton_->rightAnchor(), kCountButtonGap));
    clearOfActiveEngineCount_.push_back(
        view->leftAnchor().constraintGreaterThanOrEqualTo(activeEngineCountButton_->rightAnchor(), kCountButtonGap));
  }
  PLMUILayoutConstraint::activate(k);
}

void PLMSwitchPanel::setCountButtonShown(const PLMUIButton& button, bool shown) {
  const bool updating = &button == updatingCountButton_.get();
  auto& held = updating ? clearOfUpdatingCount_ : clearOfActiveEngineCount_;
  if (held.empty() || held.front()->isActive() == shown) return;
  if (shown)
    PLMUILayoutConstraint::activate(held);
  else
    PLMUILayoutConstraint::deactivate(held);
  notifyImageView_->setHidden(clearOfUpdatingCount_.front()->isActive() ||
                              clearOfActiveEngineCount_.front()->isActive());
}

void PLMSwitchPanel::setNotifyViewHidden(bool hidden) {
  auto band = notifyContainerView_;
  const PLMAffineTransform target = hidden ? hiddenNotifyTransform() : PLMAffineTransform::identity();
  PLMUIView::animate(PLMTimingPanel::longAnimationInterval(), [band, target] { band->setTransform(target); });
}
