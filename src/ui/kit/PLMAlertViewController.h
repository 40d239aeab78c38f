#pragma once
// The kit's own alert: a title, a plain or HTML message, an optional image, and one
// button (style 0), two buttons (style 1) or none (style 2, a banner that hangs from the
// top and dismisses itself), over a blurred panel; presented and dismissed by its own
// animator.
//
// Contract
// * Main thread only. The style follows the handlers when the view loads: a dismiss
//   handler gives the banner, else a cancel handler the two-button form, else the
//   one-button form. Handlers are always called with true.
// * Each button and the banner's own timer lead to exactly one animated dismissal and
//   then one handler call; a controller that is gone by then calls nothing.
// * An HTML message shows as HTML only in the one-button form; opaque pure black and
//   opaque pure white text in it takes the label colour.
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/PLMSmallControls.h"
#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIViewController.h"

class PLMAlertView : public PLMUIView {
 public:
  explicit PLMAlertView(unsigned alertStyle = 0);
  std::string className() const override { return "PLMAlertView"; }
  unsigned alertStyle() const { return alertStyle_; }

  std::shared_ptr<PLMButton> doneButton() const { return doneButton_.lock(); }
  std::shared_ptr<PLMButton> cancelButton() const { return cancelButton_.lock(); }
  std::shared_ptr<PLMUILabel> titleLabel() const { return titleLabel_.lock(); }
  std::shared_ptr<PLMUILabel> messageLabel() const { return messageLabel_.lock(); }
  std::shared_ptr<PLMUIImageView> imageView() const { return imageView_.lock(); }
  PLMUIViewPtr alertContainerView() const { return container_.lock(); }
  std::shared_ptr<PLMUIVisualEffectView> alertBlurView() const { return blur_.lock(); }
  PLMUIViewPtr alertPanel() const { return panel_.lock(); }
  PLMUIViewPtr actionContainer() const { return actions_.lock(); }

  // Only hiding exists: the shadow goes at once, then the blur fades, the panel fades
  // and the container slides up by its height.
  void setAlertHidden(bool hidden, std::function<void()> completion);

 private:
  unsigned alertStyle_;
  std::weak_ptr<PLMButton> doneButton_, cancelButton_;
  std::weak_ptr<PLMUILabel> titleLabel_, messageLabel_;
  std::weak_ptr<PLMUIImageView> imageView_;
  std::weak_ptr<PLMUIView> container_, panel_, actions_;
  std::weak_ptr<PLMUIVisualEffectView> blur_;
};

class PLMAlertControllerAnimatedTransitioning : public PLMUIViewControllerAnimatedTransitioning {
 public:
  // 0: settles from 1.2 times its size; 1: fades out (dismissing); 2: drops in from above.
  explicit PLMAlertControllerAnimatedTransitioning(unsigned style = 1) : style_(style) {}
  unsigned animatedTransitioningStyle() const { return style_; }
  double transitionDuration(const PLMUITransitionContextPtr& context) override;
  void animateTransition(const PLMUITransitionContextPtr& context) override;

 private:
  unsigned style_;
};

class PLMAlertViewController : public PLMUIViewController, public PLMUIViewControllerTransitioningDelegate {
 public:
  using Handler = std::function<void(bool)>;
  // One button (no cancel handler) or two.
  static std::shared_ptr<PLMAlertViewController> make(const std::string& title, const std::string& message,
                                                      Handler doneHandler, Handler cancelHandler,
                                                      bool htmlDocumentMessage = false);
  // The banner.
  static std::shared_ptr<PLMAlertViewController> makeBanner(const std::string& title, const std::string& message,
                                                            Handler dismissHandler);
  PLMAlertViewController();
  ~PLMAlertViewController() override;
  std::string className() const override { return "PLMAlertViewController"; }

  PLMAlertView& alertView();
  const std::string& alertTitle() const { return alertTitle_; }
  const std::string& alertMessage() const { return alertMessage_; }
  bool htmlDocumentMessage() const { return htmlDocumentMessage_; }
  const std::shared_ptr<PLMAlertControllerAnimatedTransitioning>& presentedAnimatedTransitioning() const {
    return presenting_;
  }
  const std::shared_ptr<PLMAlertControllerAnimatedTransitioning>& dismissedAnimatedTransitioning() const {
    return dismissing_;
  }

  // The image beside the title of the one-button form; the other forms have none.
  void setAlertImage(PLMUIImagePtr image);
  void setAlertPresentationStyle(unsigned style);
  // Hides and dismisses, then runs the block; at once when a dismissal is under way.
  void dismissWithCompletion(std::function<void()> completion);
  void doneButtonClicked();
  void cancelButtonClicked();

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // A banner leaves the keyboard where it was.
  bool holdsKeyboardWhilePresented() const override { return !dismissHandler_; }

  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForPresented(
      PLMUIViewController* presented, PLMUIViewController* presenting) override;
  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForDismissed(
      PLMUIViewController* dismissed) override;

  // The message as the one-button form shows an HTML document; nullopt when the
  // import fails.
  static std::optional<PLMUIAttributedString> htmlMessage(const std::string& html);

 private:
  void dismissThen(const Handler& handler);

  std::string alertTitle_, alertMessage_;
  bool htmlDocumentMessage_ = false;
  Handler doneHandler_, cancelHandler_, dismissHandler_;
  std::shared_ptr<PLMAlertControllerAnimatedTransitioning> presenting_, dismissing_;
};
