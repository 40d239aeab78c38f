#pragma once
// The welcome screen of a fresh home: a headline, three feature blocks, "Continue" and
// a privacy link. "Continue" records that the welcome was passed and cross-fades the
// window to the main screen.
#include <memory>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIViewController.h"

class PLMDashboardManager;

class PLMSplashView : public PLMUIView {
 public:
  PLMSplashView();
  std::string className() const override { return "PLMSplashView"; }
  const std::shared_ptr<PLMUILabel>& headLineLabel() const { return headLineLabel_; }
  const std::shared_ptr<PLMUIView>& blockContainer(int i) const { return blocks_[i]; }
  const std::shared_ptr<PLMUIButton>& enterButton() const { return enterButton_; }
  const std::shared_ptr<PLMUIButton>& privacyButton() const { return privacyButton_; }

 private:
  // The constructor's steps, in order.
  void buildHeadline(bool small);
  void buildFeatureBlocks(double side, double gap);
  void buildButtons(bool small, double side);

  std::shared_ptr<PLMUIView> headLineContainerView_, blocks_[3];
  std::shared_ptr<PLMUILabel> headLineLabel_;
  std::shared_ptr<PLMUIButton> enterButton_, privacyButton_;
};

class PLMSplashViewController : public PLMUIViewController {
 public:
  explicit PLMSplashViewController(std::shared_ptr<PLMDashboardManager> hub = nullptr) : hub_(std::move(hub)) {}
  ~PLMSplashViewController() override;
  std::string className() const override { return "PLMSplashViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void enterButtonClicked();
  void privacyButtonClicked();
  // Whether a launch shows the welcome (nothing recorded yet in the app group).
  static bool shouldShowWelcome();

 private:
  std::shared_ptr<PLMDashboardManager> hub_;
};
