#include "ui/shell/PLMSplashViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
constexpr const char* kHeadline = "Welcome to\nPellumo";
constexpr const char* kHeadlineFirstLine = "Welcome to";
struct Feature {
  const char *image, *title, *detail;
};
constexpr Feature kFeatures[] = {
    {"splash-design", "All New Design",
     "HTTP request body and response body can be recorded, also works for HTTPS traffic if MitM configured."},
    {"splash-route", "Policy Route",
     "See how the policy route to the final destination and adjust your customized policy."},
    {"splash-traffic", "Traffic Usage",
     "Easily view the policy status, check how the traffic goes and the max bandwidth usage."},
};
bool isSmallDevice() {
  return PLMUIApplication::shared().screenSize().width < 375;
}

std::shared_ptr<PLMUILabel> makeLabel(PLMUIFontPtr font, PLMUIColorPtr color, int lines) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(lines);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  return l;
}

}  // namespace

PLMSplashView::PLMSplashView() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  const bool small = isSmallDevice();
  const double side = small ? 20 : 40, gap = small ? 26 : 36;
  buildHeadline(small);
  buildFeatureBlocks(side, gap);
  buildButtons(small, side);
}

// The two-line headline, the app's name in the gradient colour.
void PLMSplashView::buildHeadline(bool small) {
  auto& guide = readableContentGuide();
  headLineContainerView_ = std::make_shared<PLMUIView>();
  headLineContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(headLineContainerView_);
  headLineLabel_ = makeLabel(PLMUIFont::systemFont(30, PLMUIFontWeight::Bold), PLMColorPanel::textColor(), 2);
  headLineLabel_->setTextAlignment(PLMUITextAlignment::Center);
  PLMUITextAttributes plain;
  plain.font = PLMUIFont::systemFont(30, PLMUIFontWeight::Bold);
  plain.foregroundColor = PLMColorPanel::textColor();
  PLMUIAttributedString headline(kHeadline, plain);
  PLMUITextAttributes name;
  name.foregroundColor = PLMColorPanel::splashGradientFontColor();
  const size_t first = std::string(kHeadlineFirstLine).size();
  headline.addAttributes(first, headline.length() - first, name);
  headLineLabel_->setAttributedText(headline);
  headLineContainerView_->addSubview(headLineLabel_);
  PLMUILayoutConstraint::activate({
      headLineContainerView_->topAnchor().constraintEqualTo(topAnchor()),
      headLineContainerView_->leftAnchor().constraintEqualTo(leftAnchor()),
      headLineContainerView_->rightAnchor().constraintEqualTo(rightAnchor()),
      headLineContainerView_->bottomAnchor().constraintEqualTo(guide.topAnchor(), small ? 100 : 150),
      headLineLabel_->centerXAnchor().constraintEqualTo(headLineContainerView_->centerXAnchor()),
      headLineLabel_->bottomAnchor().constraintEqualTo(headLineContainerView_->bottomAnchor()),
  });
}

// The feature blocks, one under the other below the headline.
void PLMSplashView::buildFeatureBlocks(double side, double gap) {
  PLMUIView* above = headLineContainerView_.get();
  for (int i = 0; i < 3; i++) {
    auto block = std::make_shared<PLMUIView>();
    block->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(block);
    auto image = std::make_shared<PLMUIImageView>(PLMUIImage::named(kFeatures[i].image));
    image->setTranslatesAutoresizingMaskIntoConstraints(false);
    block->addSubview(image);
    auto title = makeLabel(PLMUIFont::systemFont(17, PLMUIFontWeight::Semibold), PLMColorPanel::textColor(), 1);
    title->setText(kFeatures[i].title);
    block->addSubview(title);
    auto detail = makeLabel(PLMUIFont::systemFont(15, PLMUIFontWeight::Regular), PLMColorPanel::detailTextColor(), 0);
    detail->setText(kFeatures[i].detail);
    block->addSubview(detail);
    PLMUILayoutConstraint::activate({
        block->topAnchor().constraintEqualTo(above->bottomAnchor(), gap),
        block->leftAnchor().constraintEqualTo(leftAnchor()),
        block->rightAnchor().constraintEqualTo(rightAnchor()),
        block->heightAnchor().constraintGreaterThanOrEqualToConstant(64),
        image->topAnchor().constraintEqualTo(block->topAnchor()),
        image->leftAnchor().constraintEqualTo(block->leftAnchor(), side),
        image->widthAnchor().constraintEqualToConstant(64),
        image->heightAnchor().constraintEqualToConstant(64),
        title->topAnchor().constraintEqualTo(block->topAnchor()),
        title->leftAnchor().constraintEqualTo(image->rightAnchor(), 16),
        detail->topAnchor().constraintEqualTo(title->bottomAnchor()),
        detail->leftAnchor().constraintEqualTo(image->rightAnchor(), 16),
        detail->rightAnchor().constraintEqualTo(block->rightAnchor(), -side),
        detail->bottomAnchor().constraintEqualTo(block->bottomAnchor())->withPriority(50),
    });
    blocks_[i] = block;
    above = block.get();
  }
}

void PLMSplashView::buildButtons(bool small, double side) {
  auto& guide = readableContentGuide();
  enterButton_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  PLMUITextAttributes enter;
  enter.font = PLMUIFont::systemFont(17, PLMUIFontWeight::Bold);
  enter.foregroundColor = PLMUIColor::whiteColor();
  enterButton_->setAttributedTitle(PLMUIAttributedString("Continue", enter), PLMUIControlState::Normal);
  enterButton_->setBackgroundColor(PLMUIColor::systemBlueColor());
  enterButton_->setClipsToBounds(true);
  enterButton_->layer().setCornerRadius(26);
  enterButton_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  enterButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(enterButton_);
  privacyButton_ = PLMUIButton::buttonWithType(PLMUIButtonType::System);
  privacyButton_->setTitle("About Pellumo & Privacy...");
  privacyButton_->titleLabel()->setFont(PLMUIFont::systemFont(13, PLMUIFontWeight::Semibold));
  privacyButton_->setTitleColor(PLMColorPanel::secondaryTintColor(), PLMUIControlState::Normal);
  privacyButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(privacyButton_);
  PLMUILayoutConstraint::activate({
      enterButton_->leftAnchor().constraintEqualTo(leftAnchor(), side),
      enterButton_->rightAnchor().constraintEqualTo(rightAnchor(), -side),
      enterButton_->heightAnchor().constraintEqualToConstant(52),
      enterButton_->bottomAnchor().constraintEqualTo(guide.bottomAnchor(), small ? -54 : -76),
      privacyButton_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      privacyButton_->topAnchor().constraintEqualTo(enterButton_->bottomAnchor(), 10),
  });
}

PLMSplashViewController::~PLMSplashViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

bool PLMSplashViewController::shouldShowWelcome() {
  return !PLMUserDefaults::group()->hasValueForKey(kPLMFirstLaunchDark);
}

void PLMSplashViewController::loadView() {
  setView(std::make_shared<PLMSplashView>());
}

void PLMSplashViewController::viewDidLoad() {
  auto& v = static_cast<PLMSplashView&>(*view());
  std::weak_ptr<PLMSplashViewController> weak = std::static_pointer_cast<PLMSplashViewController>(shared_from_this());
  v.enterButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->enterButtonClicked();
  });
  v.privacyButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->privacyButtonClicked();
  });
}

void PLMSplashViewController::enterButtonClicked() {
  // Only the key's presence counts at the next launch.
  PLMUserDefaults::group()->setBool(kPLMFirstLaunchDark, false);
  PLMUIWindow* window = PLMUIApplication::shared().keyWindow();
  if (!window) window = view()->window();
  if (!window) return;
  auto main = std::make_shared<PLMMainViewController>(hub_);
  main->view()->setFrame(view()->frame());
  main->view()->layoutIfNeeded();
  PLMUIView::transition(window, 0.3, [window, main] { window->setRootViewController(main); });
}

void PLMSplashViewController::privacyButtonClicked() {
  PLMOpen(*this, PLMTo::Privacy{});
}
