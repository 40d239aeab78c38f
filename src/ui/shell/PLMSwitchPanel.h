#pragma once
// The band at the top of the main screen: the engine's switch, two pairs of text lines
// (location and provider, or state and elapsed time), the build number, the analyzer's
// warning button, two count buttons at the start of the title lines and a notification
// band that slides in from the left over the text lines (the switch and the buttons stay
// in front of it). The main screen fills every text and visibility.
#include <memory>
#include <vector>

#include "ui/platform/PLMUIControls.h"

class PLMSwitchPanel : public PLMUIView {
 public:
  PLMSwitchPanel();
  std::string className() const override { return "PLMSwitchPanel"; }

  void setNotifyText(const std::string& text) { notifyTextLabel_->setText(text); }
  void setNotifyDetailText(const std::string& text) { notifyDetailTextLabel_->setText(text); }
  void setNotifyViewHidden(bool hidden);
  bool isNotifyViewHidden() const { return !notifyContainerView_->transform().isIdentity(); }
  // A count button that shows keeps the text lines and the band's texts off its place.
  void setCountButtonShown(const PLMUIButton& button, bool shown);
  void setSeparatorHidden(bool hidden) { separatorView_->setHidden(hidden); }

  const std::shared_ptr<PLMUISwitch>& switchButton() const { return switchButton_; }
  const std::shared_ptr<PLMUIButton>& HTTPAnalyzerButton() const { return HTTPAnalyzerButton_; }
  const std::shared_ptr<PLMUIButton>& updatingCountButton() const { return updatingCountButton_; }
  const std::shared_ptr<PLMUIButton>& activeEngineCountButton() const { return activeEngineCountButton_; }
  const std::shared_ptr<PLMUILabel>& buildNumberLabel() const { return buildNumberLabel_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& connectionStateLabel() const { return connectionStateLabel_; }
  const std::shared_ptr<PLMUILabel>& timeDurationLabel() const { return timeDurationLabel_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondaryLabel_; }
  const std::shared_ptr<PLMUIView>& titleContainer() const { return titleContainer_; }
  const std::shared_ptr<PLMUIView>& notifyContainerView() const { return notifyContainerView_; }
  const std::shared_ptr<PLMUILabel>& notifyTextLabel() const { return notifyTextLabel_; }
  const std::shared_ptr<PLMUILabel>& notifyDetailTextLabel() const { return notifyDetailTextLabel_; }
  const std::shared_ptr<PLMUIImageView>& notifyImageView() const { return notifyImageView_; }

  // Space kept free at the right of the texts for the switch and the warning button.
  static constexpr double kTitleRightInset = 106;
  static constexpr double kCountButtonGap = 8;

 private:
  // The constructor's steps, in order.
  void buildControls();
  void buildTitleLines();
  void buildNotifyBand();
  void constrainSubviews();

  std::shared_ptr<PLMUIView> separatorView_, titleContainer_, notifyContainerView_;
  std::shared_ptr<PLMUISwitch> switchButton_;
  std::shared_ptr<PLMUIButton> HTTPAnalyzerButton_, updatingCountButton_, activeEngineCountButton_;
  std::shared_ptr<PLMUILabel> buildNumberLabel_, primaryLabel_, connectionStateLabel_, timeDurationLabel_,
      secondaryLabel_, notifyTextLabel_, notifyDetailTextLabel_;
  std::shared_ptr<PLMUIImageView> notifyImageView_;
  std::vector<PLMUILayoutConstraintPtr> clearOfUpdatingCount_, clearOfActiveEngineCount_;
};
