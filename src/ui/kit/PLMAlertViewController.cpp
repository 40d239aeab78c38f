#include "ui/kit/PLMAlertViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIHTMLText.h"
#include "ui/platform/PLMUIWindow.h"

namespace {

using W = PLMWireframePanel;
using Key = PLMUIViewControllerContextTransitioning::Key;

constexpr unsigned kBottomCorners = 4 | 8;  // min-x and max-x of the bottom edge
// How near the screen's edges an alert may reach.
constexpr double kScreenMargin = 20;

// The highlighted background of the alert's buttons: a light grey wash.
PLMUIImagePtr buttonBackground() {
  return PLMUIImage::bitmap(1, 1, 1, {120, 120, 128, 40});
}

std::string localized(const std::string& key) {
  return PLMLanguageManager::stringForKey(key).value_or(key);
}

template <class T>
std::shared_ptr<T> constrained(std::shared_ptr<T> view) {
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  return view;
}

PLMRect keyWindowBounds() {
  if (PLMUIWindow* w = PLMUIApplication::shared().keyWindow()) return w->bounds();
  return {{0, 0}, PLMUIApplication::shared().screenSize()};
}

// The message's own scroll view: as tall as the message, unless the alert would then
// outgrow the screen, when it gives way (its height holds below what the screen
// requires) and the message scrolls inside it.
class AlertMessageScroll : public PLMUIScrollView {
 public:
  explicit AlertMessageScroll(std::shared_ptr<PLMUILabel> label) : label_(std::move(label)) {
    setShowsHorizontalScrollIndicator(false);
    setBounces(false);
    setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
    setContentCompressionResistancePriority(PLMUILayoutPriority::DefaultLow, PLMUILayoutAxis::Vertical);
    // Placed by its frame, in the scrolled content.
    label_->setTranslatesAutoresizingMaskIntoConstraints(true);
    addSubview(label_);
  }
  std::string className() const override { return "PLMAlertMessageScroll"; }
  PLMSize intrinsicContentSize() const override { return {kNoIntrinsicMetric, textHeight(bounds().width())}; }
  void layoutSubviews() override {
    PLMUIScrollView::layoutSubviews();
    const double width = bounds().width();
    if (width != laidOutWidth_) {
      laidOutWidth_ = width;
      invalidateIntrinsicContentSize();
    }
    const double height = textHeight(width);
    label_->setFrame({0, 0, width, height});
    setContentSize({width, height});
    setScrollEnabled(height > bounds().height() + 0.5);
  }

 private:
  double textHeight(double width) const { return width > 0 ? label_->sizeThatFits({width, 0}).height : 0; }
  std::shared_ptr<PLMUILabel> label_;
  double laidOutWidth_ = -1;
};

// The alert's views while it is being built; the view keeps weak references.
struct AlertParts {
  std::shared_ptr<PLMUIView> container, panel, actions;
  std::shared_ptr<AlertMessageScroll> messageScroll;
  std::shared_ptr<PLMUIVisualEffectView> blur;
  std::shared_ptr<PLMUIImageView> image;
  std::shared_ptr<PLMUILabel> title, message;
  std::shared_ptr<PLMButton> done, cancel;
};

// The shadowed container with the blurred panel in it.
void buildAlertPanel(PLMUIView& host, bool single, AlertParts& p) {
  p.container = constrained(std::make_shared<PLMUIView>());
  p.container->setBackgroundColor(PLMUIColor::clearColor());
  p.container->layer().setShadowOpacity(0.18);
  p.container->layer().setShadowOffset({0, 3});
  p.container->layer().setShadowRadius(single ? 28 : 18);
  host.addSubview(p.container);
  p.blur = constrained(
      std::make_shared<PLMUIVisualEffectView>(PLMUIVisualEffect::blur(PLMColorPanel::panelBlurEffectStyle())));
  p.blur->setClipsToBounds(true);
  p.blur->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
  p.blur->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  p.container->addSubview(p.blur);
  p.panel = constrained(std::make_shared<PLMUIView>());
  p.panel->setBackgroundColor(PLMUIColor::clearColor());
  p.container->addSubview(p.panel);
}

// The image (one-button form only), the title and the message.
void buildAlertTexts(bool single, AlertParts& p) {
  if (single) {
    p.image = constrained(std::make_shared<PLMUIImageView>());
    p.image->setClipsToBounds(true);
    p.image->layer().setCornerRadius(13.33);
    p.image->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
    p.panel->addSubview(p.image);
  }
  p.title = constrained(std::make_shared<PLMUILabel>());
  p.title->setTextColor(PLMColorPanel::textColor());
  p.title->setFont(single ? PLMFontPanel::largeTitleBarTitleFont() : PLMFontPanel::strongTextFont());
  p.title->setTextAlignment(single ? PLMUITextAlignment::Left : PLMUITextAlignment::Center);
  p.title->setNumberOfLines(single ? 2 : 1);
  p.panel->addSubview(p.title);
  p.message = std::make_shared<PLMUILabel>();
  p.message->setTextColor(PLMColorPanel::textColor());
  p.message->setFont(PLMFontPanel::detailTextFont());
  p.message->setTextAlignment(single ? PLMUITextAlignment::Left : PLMUITextAlignment::Center);
  p.message->setNumberOfLines(0);
  p.messageScroll = constrained(std::make_shared<AlertMessageScroll>(p.message));
  p.panel->addSubview(p.messageScroll);
}

// The button row: one plain button, or done and cancel side by side.
void buildAlertActions(bool single, AlertParts& p) {
  p.actions = constrained(std::make_shared<PLMUIView>());
  p.actions->setBackgroundColor(PLMUIColor::clearColor());
  if (single) {
    p.actions->setClipsToBounds(true);
    p.actions->layer().setCornerRadius(W::iOS26RoundedCornerRadius());
    p.actions->layer().setMaskedCorners(kBottomCorners);
    p.actions->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  }
  p.panel->addSubview(p.actions);
  if (single) {
    p.done = constrained(PLMButton::buttonWithType(PLMUIButtonType::System));
    p.done->titleLabel()->setFont(PLMFontPanel::titleBarDefaultButtonFont());
    p.done->setTitleColor(PLMColorPanel::secondaryTintColor());
  } else {
    p.done = constrained(PLMButton::buttonWithType(PLMUIButtonType::Custom));
    p.done->titleLabel()->setFont(PLMFontPanel::titleBarButtonFont());
    p.done->setTitleColor(PLMColorPanel::primaryTintColor());
    p.done->setBackgroundImage(buttonBackground(), PLMUIControlState::Highlighted);
    p.cancel = constrained(PLMButton::buttonWithType(PLMUIButtonType::Custom));
    p.cancel->titleLabel()->setFont(PLMFontPanel::titleBarDefaultButtonFont());
    p.cancel->setTitleColor(PLMColorPanel::primaryTintColor());
    p.cancel->setBackgroundImage(buttonBackground(), PLMUIControlState::Highlighted);
  }
  p.actions->addSubview(p.done);
  if (p.cancel) p.actions->addSubview(p.cancel);
}

void pinEdges(std::vector<PLMUILayoutConstraintPtr>& c, PLMUIView& v, PLMUIView& on) {
  c.push_back(v.topAnchor().constraintEqualTo(on.topAnchor()));
  c.push_back(v.leftAnchor().constraintEqualTo(on.leftAnchor()));
  c.push_back(v.rightAnchor().constraintEqualTo(on.rightAnchor()));
  c.push_back(v.bottomAnchor().constraintEqualTo(on.bottomAnchor()));
}

// The centred dialog with its button row.
std::vector<PLMUILayoutConstraintPtr> dialogConstraints(PLMUIView& host, bool single, const AlertParts& p) {
  std::vector<PLMUILayoutConstraintPtr> c;
  auto &container = p.container, &panel = p.panel, &actions = p.actions;
  auto& image = p.image;
  auto &done = p.done, &cancel = p.cancel;
  auto& title = p.title;
  auto& message = p.messageScroll;
  c.push_back(container->centerXAnchor().constraintEqualTo(host.centerXAnchor()));
  c.push_back(container->centerYAnchor().constraintEqualTo(host.centerYAnchor()));
  c.push_back(container->widthAnchor().constraintEqualToConstant(W::alertViewWidth()));
  // Never taller than the screen: the message gives way, the buttons stay on it.
  c.push_back(container->topAnchor().constraintGreaterThanOrEqualTo(host.topAnchor(), kScreenMargin));
  c.push_back(container->bottomAnchor().constraintLessThanOrEqualTo(host.bottomAnchor(), -kScreenMargin));
  pinEdges(c, *p.blur, *container);
  pinEdges(c, *panel, *p.blur);
  if (single) {
    c.push_back(image->topAnchor().constraintEqualTo(panel->topAnchor(), 15));
    c.push_back(image->leftAnchor().constraintEqualTo(panel->leftAnchor(), 15));
    c.push_back(image->widthAnchor().constraintEqualToConstant(W::largeIconWidth()));
    c.push_back(image->heightAnchor().constraintEqualToConstant(W::largeIconWidth()));
    c.push_back(title->centerYAnchor().constraintEqualTo(image->centerYAnchor()));
    c.push_back(title->heightAnchor().constraintGreaterThanOrEqualToConstant(W::largeIconWidth()));
    c.push_back(title->leftAnchor().constraintEqualTo(image->rightAnchor(), 8));
    c.push_back(title->bottomAnchor().constraintEqualTo(message->topAnchor(), -W::safeDistanceY()));
  } else {
    c.push_back(title->topAnchor().constraintEqualTo(panel->topAnchor(), 20));
    c.push_back(title->leftAnchor().constraintEqualTo(panel->leftAnchor(), 15));
    c.push_back(title->bottomAnchor().constraintEqualTo(message->topAnchor(), -W::safeDistanceYMini()));
  }
  c.push_back(title->rightAnchor().constraintEqualTo(panel->rightAnchor(), -15));
  c.push_back(message->leftAnchor().constraintEqualTo(panel->leftAnchor(), 15));
  c.push_back(message->rightAnchor().constraintEqualTo(panel->rightAnchor(), -15));
  c.push_back(message->bottomAnchor().constraintEqualTo(actions->topAnchor(), -20));
  c.push_back(actions->bottomAnchor().constraintEqualTo(panel->bottomAnchor()));
  c.push_back(actions->leftAnchor().constraintEqualTo(panel->leftAnchor()));
  c.push_back(actions->rightAnchor().constraintEqualTo(panel->rightAnchor()));
  c.push_back(actions->heightAnchor().constraintEqualToConstant(44));
  c.push_back(done->topAnchor().constraintEqualTo(actions->topAnchor()));
  c.push_back(done->leftAnchor().constraintEqualTo(actions->leftAnchor()));
  c.push_back(done->bottomAnchor().constraintEqualTo(actions->bottomAnchor()));
  c.push_back(done->widthAnchor().constraintEqualTo(actions->widthAnchor(), single ? 1.0 : 0.5, 0));
  if (cancel) {
    c.push_back(cancel->topAnchor().constraintEqualTo(actions->topAnchor()));
    c.push_back(cancel->rightAnchor().constraintEqualTo(actions->rightAnchor()));
    c.push_back(cancel->bottomAnchor().constraintEqualTo(actions->bottomAnchor()));
    c.push_back(cancel->widthAnchor().constraintEqualTo(actions->widthAnchor(), 0.5, 0));
  }
  return c;
}

// The banner hangs from the top, as wide as the screen less the side margins.
std::vector<PLMUILayoutConstraintPtr> bannerConstraints(PLMUIView& host, const AlertParts& p) {
  std::vector<PLMUILayoutConstraintPtr> c;
  auto &container = p.container, &panel = p.panel;
  auto& blur = p.blur;
  auto& title = p.title;
  auto& message = p.messageScroll;
  c.push_back(container->centerXAnchor().constraintEqualTo(host.centerXAnchor()));
  c.push_back(container->topAnchor().constraintEqualTo(host.topAnchor()));
  c.push_back(container->widthAnchor().constraintEqualTo(host.widthAnchor()));
  c.push_back(blur->topAnchor().constraintEqualTo(host.readableContentGuide().topAnchor(), W::marginTopMini()));
  c.push_back(blur->bottomAnchor().constraintEqualTo(container->bottomAnchor()));
  c.push_back(blur->leftAnchor().constraintEqualTo(container->leftAnchor(), W::safeDistanceX()));
  c.push_back(blur->rightAnchor().constraintEqualTo(container->rightAnchor(), -W::safeDistanceX()));
  pinEdges(c, *panel, *blur);
  c.push_back(title->topAnchor().constraintEqualTo(panel->topAnchor(), 20));
  c.push_back(title->leftAnchor().constraintEqualTo(panel->leftAnchor(), 15));
  c.push_back(title->rightAnchor().constraintEqualTo(panel->rightAnchor(), -15));
  c.push_back(title->bottomAnchor().constraintEqualTo(message->topAnchor(), -W::safeDistanceY()));
  c.push_back(message->leftAnchor().constraintEqualTo(panel->leftAnchor(), 15));
  c.push_back(message->rightAnchor().constraintEqualTo(panel->rightAnchor(), -15));
  c.push_back(message->bottomAnchor().constraintEqualTo(panel->bottomAnchor(), -20));
  c.push_back(container->bottomAnchor().constraintLessThanOrEqualTo(host.bottomAnchor(), -kScreenMargin));
  return c;
}

}  // namespace

// ---- PLMAlertView

PLMAlertView::PLMAlertView(unsigned alertStyle) : PLMUIView(keyWindowBounds()), alertStyle_(alertStyle) {
  const bool banner = alertStyle == 2, single = alertStyle == 0;
  setBackgroundColor(banner ? PLMUIColor::clearColor() : PLMColorPanel::dimBackgroundColor());
  AlertParts p;
  buildAlertPanel(*this, single, p);
  buildAlertTexts(single, p);
  if (!banner) buildAlertActions(single, p);
  PLMUILayoutConstraint::activate(banner ? bannerConstraints(*this, p) : dialogConstraints(*this, single, p));
  container_ = p.container;
  blur_ = p.blur;
  panel_ = p.panel;
  imageView_ = p.image;
  titleLabel_ = p.title;
  messageLabel_ = p.message;
  actions_ = p.actions;
  doneButton_ = p.done;
  cancelButton_ = p.cancel;
}

void PLMAlertView::setAlertHidden(bool, std::function<void()> completion) {
  auto container = container_.lock();
  auto blur = blur_.lock();
  auto panel = panel_.lock();
  if (container) container->layer().setShadowOpacity(0);
  PLMUIView::animate(
      PLMTimingPanel::animationInterval(),
      [&] {
        if (blur) blur->setEffect({});
        if (panel) panel->setAlpha(0);
        if (container) container->setTransform(PLMAffineTransform::translation(0, -container->bounds().height()));
      },
      [completion = std::move(completion)](bool) {
        if (completion) completion();
      });
}

// ---- PLMAlertControllerAnimatedTransitioning

double PLMAlertControllerAnimatedTransitioning::transitionDuration(const PLMUITransitionContextPtr&) {
  return PLMTimingPanel::controllerAnimationTransitionDuration();
}

void PLMAlertControllerAnimatedTransitioning::animateTransition(const PLMUITransitionContextPtr& context) {
  PLMUIView* container = context->containerView();
  PLMUIViewPtr from = context->viewForKey(Key::From);
  PLMUIViewPtr to = context->viewForKey(Key::To);
  if (style_ == 1) {
    if (to) container->addSubview(to);
    if (from) container->addSubview(from);
  } else {
    if (from) container->addSubview(from);
    if (to) container->addSubview(to);
  }
  PLMUIView::performWithoutAnimation([&] {
    if (!to || style_ == 1) return;
    to->setTransform(style_ == 2 ? PLMAffineTransform::translation(0, -to->bounds().height())
                                 : PLMAffineTransform::scale(1.2, 1.2));
  });
  PLMUIViewPtr leaving = from;
  PLMUIView::animateSpring(
      context->isAnimated() ? transitionDuration(context) : 0, 0, 1.0, 0.5, PLMUIViewAnimationOptions::CurveEaseOut,
      [&] {
        if (style_ == 1) {
          if (from) from->setAlpha(0);
        } else if (to) {
          to->setTransform(PLMAffineTransform::identity());
        }
      },
      [context, leaving](bool) {
        if (leaving) leaving->removeFromSuperview();
        context->completeTransition(true);
      });
}

// ---- PLMAlertViewController

std::shared_ptr<PLMAlertViewController> PLMAlertViewController::make(const std::string& title,
                                                                     const std::string& message, Handler doneHandler,
                                                                     Handler cancelHandler, bool htmlDocumentMessage) {
  auto c = std::make_shared<PLMAlertViewController>();
  c->setTransitioningDelegate(std::weak_ptr<PLMUIViewControllerTransitioningDelegate>(c));
  c->doneHandler_ = std::move(doneHandler);
  c->cancelHandler_ = std::move(cancelHandler);
  c->alertTitle_ = title;
  c->alertMessage_ = message;
  c->htmlDocumentMessage_ = htmlDocumentMessage;
  return c;
}

std::shared_ptr<PLMAlertViewController> PLMAlertViewController::makeBanner(const std::string& title,
                                                                           const std::string& message,
                                                                           Handler dismissHandler) {
  auto c = std::make_shared<PLMAlertViewController>();
  c->setTransitioningDelegate(std::weak_ptr<PLMUIViewControllerTransitioningDelegate>(c));
  c->dismissHandler_ = std::move(dismissHandler);
  c->alertTitle_ = title;
  c->alertMessage_ = message;
  return c;
}

PLMAlertViewController::PLMAlertViewController()
    : presenting_(std::make_shared<PLMAlertControllerAnimatedTransitioning>(0)),
      dismissing_(std::make_shared<PLMAlertControllerAnimatedTransitioning>(1)) {
  setModalPresentationStyle(PLMUIModalPresentationStyle::OverFullScreen);
}

PLMAlertViewController::~PLMAlertViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

PLMAlertView& PLMAlertViewController::alertView() {
  return static_cast<PLMAlertView&>(*view());
}

void PLMAlertViewController::loadView() {
  unsigned style = dismissHandler_ ? 2 : cancelHandler_ ? 1 : 0;
  setView(std::make_shared<PLMAlertView>(style));
  // An alert keeps the keyboard until it is answered; the banner leaves it where it is.
  view()->setAccessibilityViewIsModal(style != 2);
}

std::optional<PLMUIAttributedString> PLMAlertViewController::htmlMessage(const std::string& html) {
  auto imported = PLMUIAttributedStringFromHTML(html);
  if (!imported) return std::nullopt;
  // Pure black and pure white, opaque, are the import's defaults: they take the label
  // colour so that the message reads in both appearances. Other colours stay.
  PLMUIAttributedString result = *imported;
  for (const auto& run : imported->runs()) {
    const auto& color = run.attributes.foregroundColor;
    if (!color || color->kind() != PLMUIColor::Kind::Fixed) continue;
    PLMRGBA rgba = color->resolved({});
    if (rgba == PLMRGBA{0, 0, 0, 1} || rgba == PLMRGBA{1, 1, 1, 1}) {
      PLMUITextAttributes label;
      label.foregroundColor = PLMUIColor::labelColor();
      result.addAttributes(run.start, run.length, label);
    }
  }
  return result;
}

void PLMAlertViewController::viewDidLoad() {
  PLMAlertView& v = alertView();
  v.titleLabel()->setText(alertTitle_);
  if (!dismissHandler_ && !cancelHandler_ && htmlDocumentMessage_)
    v.messageLabel()->setAttributedText(htmlMessage(alertMessage_));
  else
    v.messageLabel()->setText(alertMessage_);
  // The message's scroll view takes the height of the text it holds now.
  if (PLMUIView* scroll = v.messageLabel()->superview()) {
    scroll->invalidateIntrinsicContentSize();
    scroll->setNeedsLayout();
  }
  auto self = std::static_pointer_cast<PLMAlertViewController>(shared_from_this());
  std::weak_ptr<PLMAlertViewController> weak = self;
  if (doneHandler_ && v.doneButton()) {
    v.doneButton()->setTitle(localized("ACTION_OK"));
    v.doneButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto s = weak.lock()) s->doneButtonClicked();
    });
  }
  if (cancelHandler_ && v.cancelButton()) {
    v.cancelButton()->setTitle(localized("ACTION_CANCEL"));
    v.cancelButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto s = weak.lock()) s->cancelButtonClicked();
    });
  }
  // Escape answers as its Cancel button would, or as its one OK.
  if (!dismissHandler_)
    v.setAccessibilityEscapeHandler([weak] {
      auto s = weak.lock();
      if (!s || s->isBeingPresented() || s->isBeingDismissed()) return false;
      s->cancelHandler_ ? s->cancelButtonClicked() : s->doneButtonClicked();
      return true;
    });
}

void PLMAlertViewController::viewDidAppear(bool) {
  if (!dismissHandler_) return;
  std::weak_ptr<PLMAlertViewController> weak = std::static_pointer_cast<PLMAlertViewController>(shared_from_this());
  Handler handler = dismissHandler_;
  PLMUIClock::shared().after(PLMTimingPanel::autoDismissDuration(), [weak, handler] {
    auto self = weak.lock();
    if (!self) return;
    if (self->isBeingDismissed()) {
      handler(true);
      return;
    }
    self->alertView().setAlertHidden(true, [weak, handler] {
      if (auto s = weak.lock()) s->dismissViewControllerAnimated(true, [handler] { handler(true); });
    });
  });
}

void PLMAlertViewController::setAlertImage(PLMUIImagePtr image) {
  if (auto imageView = alertView().imageView()) imageView->setImage(std::move(image));
}

void PLMAlertViewController::setAlertPresentationStyle(unsigned style) {
  presenting_ = std::make_shared<PLMAlertControllerAnimatedTransitioning>(style);
}

void PLMAlertViewController::dismissWithCompletion(std::function<void()> completion) {
  if (isBeingDismissed()) {
    if (completion) completion();
    return;
  }
  std::weak_ptr<PLMAlertViewController> weak = std::static_pointer_cast<PLMAlertViewController>(shared_from_this());
  alertView().setAlertHidden(true, [weak, completion = std::move(completion)] {
    if (auto s = weak.lock()) s->dismissViewControllerAnimated(true, completion);
  });
}

void PLMAlertViewController::dismissThen(const Handler& handler) {
  Handler keep = handler;
  dismissViewControllerAnimated(true, [keep] {
    if (keep) keep(true);
  });
}

void PLMAlertViewController::doneButtonClicked() {
  dismissThen(doneHandler_);
}

void PLMAlertViewController::cancelButtonClicked() {
  dismissThen(cancelHandler_);
}

std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> PLMAlertViewController::animationControllerForPresented(
    PLMUIViewController*, PLMUIViewController*) {
  return presenting_;
}

std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> PLMAlertViewController::animationControllerForDismissed(
    PLMUIViewController*) {
  return dismissing_;
}
