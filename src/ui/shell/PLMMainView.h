#pragma once
// The main screen's root view: a top bar (blurred background, the hidden title bar, the
// switch panel and the data panel) over the container of the shown panel's content,
// and at the bottom a tool bar pill with the circle button in it (`PLMMainToolBarGroup`,
// over a slot this view places). The controller reads its elements and switches the
// dashboard's height level. Made at launch, it also covers everything with the start
// logo (`PLMLaunchLogoView`) until the controller dismisses it.
#include <functional>
#include <memory>

#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/shell/PLMDataPanel.h"
#include "ui/shell/PLMLaunchLogoView.h"
#include "ui/shell/PLMMainToolBarGroup.h"
#include "ui/shell/PLMSwitchPanel.h"

class PLMMainView : public PLMUIView {
 public:
  // With the logo, it shows the glow of the icon named (none: the primary icon).
  explicit PLMMainView(bool logo = false, const std::optional<std::string>& alternateIconName = std::nullopt);
  std::string className() const override { return "PLMMainView"; }

  const std::shared_ptr<PLMVisualEffectButton>& circleButton() const { return toolBarGroup_->circleButton(); }
  const std::shared_ptr<PLMUIView>& topBarContainerView() const { return topBarContainerView_; }
  const std::shared_ptr<PLMUIView>& dataContentContainerView() const { return dataContentContainerView_; }
  const std::shared_ptr<PLMToolBar>& legacyToolBar() const { return toolBarGroup_->toolBar(); }
  const std::shared_ptr<PLMPassThroughVisualEffectView>& groupVisualEffectView() const {
    return toolBarGroup_->groupView();
  }
  const std::shared_ptr<PLMBarEffectView>& topBarBackgroundEffectView() const { return topBarBackgroundEffectView_; }
  const std::shared_ptr<PLMSwitchPanel>& switchPanel() const { return switchPanel_; }
  const std::shared_ptr<PLMDataPanel>& dataPanel() const { return dataPanel_; }
  std::shared_ptr<PLMUIButton> titleBarButton() const { return titleBar_->titleButton(); }
  std::shared_ptr<PLMUIButton> menuButton() const { return titleBar_->leftButton(); }
  // The Mac layout's title; this build has no Mac layout.
  std::shared_ptr<PLMUIButton> contentViewTitleButton() const { return nullptr; }
  const std::shared_ptr<PLMUISwitch>& vpnSwitch() const { return switchPanel_->switchButton(); }
  const std::shared_ptr<PLMUILabel>& regionLabel() const { return switchPanel_->primaryLabel(); }
  const std::shared_ptr<PLMUILabel>& ispLabel() const { return switchPanel_->secondaryLabel(); }
  const std::shared_ptr<PLMUILabel>& connectionStateLabel() const { return switchPanel_->connectionStateLabel(); }
  const std::shared_ptr<PLMUILabel>& timeDurationLabel() const { return switchPanel_->timeDurationLabel(); }
  const std::shared_ptr<PLMUILabel>& buildNumberLabel() const { return switchPanel_->buildNumberLabel(); }
  const std::shared_ptr<PLMUIButton>& HTTPAnalyzerButton() const { return switchPanel_->HTTPAnalyzerButton(); }
  const std::shared_ptr<PLMUIButton>& updatingCountButton() const { return switchPanel_->updatingCountButton(); }
  const std::shared_ptr<PLMUIButton>& activeEngineCountButton() const {
    return switchPanel_->activeEngineCountButton();
  }
  const std::shared_ptr<PLMUICollectionView>& dataPanelCollectionView() const { return dataPanel_->collectionView(); }
  const std::shared_ptr<PLMUITapGestureRecognizer>& labelTapGestureRecognizer() const { return labelTap_; }
  const std::shared_ptr<PLMUITapGestureRecognizer>& alternateLabelTapGestureRecognizer() const {
    return alternateLabelTap_;
  }

  void setNotifyText(const std::string& text) { switchPanel_->setNotifyText(text); }
  void setNotifyDetailText(const std::string& text) { switchPanel_->setNotifyDetailText(text); }
  void setNotifyViewHidden(bool hidden) { switchPanel_->setNotifyViewHidden(hidden); }
  bool isNotifyViewHidden() const { return switchPanel_->isNotifyViewHidden(); }
  void updatePanelCollectionViewTinyFlowLayout() { dataPanel_->updatePanelCollectionViewTinyFlowLayout(); }
  // Switches the dashboard's height level (0 full, 1 tiny, 4 single line); the
  // completion always hears true.
  void updateTitleBarHeightConstraintLevel(uint64_t level, bool animated, std::function<void(bool)> completion);
  uint64_t heightLevel() const { return level_; }
  // The start logo (nullptr once it has left) and its pieces.
  const std::shared_ptr<PLMLaunchLogoView>& logoView() const { return logoView_; }
  std::shared_ptr<PLMUIImageView> logoImageView() const { return logoView_ ? logoView_->imageView() : nullptr; }
  std::shared_ptr<PLMUIImageView> logoBackgroundImageView() const {
    return logoView_ ? logoView_->backgroundImageView() : nullptr;
  }
  std::shared_ptr<PLMUILabel> logoLabel() const { return logoView_ ? logoView_->label() : nullptr; }
  // Plays the logo's exit and removes it; the completion always hears true.
  void dismissLogoViewCompletion(std::function<void(bool)> completion);
  // Follows a panel's vertical bounce: the top bar moves down by a tenth of the pull.
  void translateVerticalDistance(double distance);
  // True shrinks the bottom tool bar into a round shape beside the circle button;
  // false gives it back its full width.
  void pinToBottom(bool pin) { toolBarGroup_->pinToBottom(pin); }
  const std::shared_ptr<PLMBarEffectView>& toolBarVisualEffectView() const {
    return toolBarGroup_->toolBarVisualEffectView();
  }
  void setBackgroundColor(PLMUIColorPtr color) override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

  // Derived metrics.
  static double switchPanelHeight() { return 56; }
  static double smallSwitchPanelHeight() { return 56; }
  static double topBarVisualEffectRadius();
  static double constantBottomConstraintOfGroupView();
  static double dataPanelHeightForLevel(uint64_t level);

 private:
  // The constructor's steps, in order.
  void buildTopBar();
  void buildContentArea();
  void buildToolBarGroup();
  void constrainTopBarAndContent();
  void constrainToolBarGroup();
  void installLabelTaps();
  std::shared_ptr<PLMUIView> topBarContainerView_, topBarBackgroundView_, dataContentContainerView_,
      elementsBaseLayoutGuideView_, toolBarContainerViewLayoutGuideView_;
  std::shared_ptr<PLMBarEffectView> topBarBackgroundEffectView_;
  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMSwitchPanel> switchPanel_;
  std::shared_ptr<PLMDataPanel> dataPanel_;
  std::shared_ptr<PLMEdgeVisualEffectView> bottomEdgeVisualEffectView_;
  std::unique_ptr<PLMMainToolBarGroup> toolBarGroup_;
  std::shared_ptr<PLMUITapGestureRecognizer> labelTap_, alternateLabelTap_;
  std::shared_ptr<PLMLaunchLogoView> logoView_;
  PLMUILayoutConstraintPtr widthConstraintOfBackgroundEffectView_, dataPanelHeightConstraint_,
      switchPanelHeightConstraint_;
  uint64_t level_ = 0;
};
