#include "ui/platform/PLMUIAlertController.h"

#include <algorithm>

#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIScrollView.h"
#include "ui/platform/PLMUIWindow.h"

PLMUIViewController* PLMUITopPresentedViewController() {
  PLMUIWindow* w = PLMUIApplication::shared().keyWindow();
  if (!w || !w->rootViewController()) return nullptr;
  PLMUIViewController* top = w->rootViewController().get();
  while (top->presentedViewController() && !top->presentedViewController()->isBeingDismissed())
    top = top->presentedViewController().get();
  return top;
}

namespace {

// The shown views under `view` front to back, `view` last, until one closes.
bool escapeWithin(PLMUIView& view) {
  if (view.isHidden() || view.alpha() < 0.01) return false;
  const auto subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    if (escapeWithin(**it)) return true;
  return view.accessibilityPerformEscape();
}

}  // namespace

bool PLMUIEscapeTopPresentation() {
  if (PLMUIMenuPresenter::presentedMenu()) {
    PLMUIMenuPresenter::dismiss();
    return true;
  }
  PLMUIViewController* top = PLMUITopPresentedViewController();
  if (!top) return false;
  if (top->isViewLoaded() && escapeWithin(*top->view())) return true;
  if (!top->presentingViewController() || top->isBeingPresented() || top->isBeingDismissed()) return false;
  if (auto* alert = dynamic_cast<PLMUIAlertController*>(top)) {
    // Its cancel action; an alert of one answer (an OK) closes with that answer. An alert
    // that offers several answers and no cancel waits for one to be chosen.
    const auto& actions = alert->actions();
    auto cancel = std::find_if(actions.begin(), actions.end(), [](const PLMUIAlertActionPtr& a) {
      return a->style() == PLMUIAlertActionStyle::Cancel && a->isEnabled();
    });
    if (cancel == actions.end() && actions.size() == 1 && actions[0]->isEnabled() &&
        actions[0]->style() != PLMUIAlertActionStyle::Destructive)
      cancel = actions.begin();
    return cancel != actions.end() && alert->chooseAction((*cancel)->title());
  }
  if (top->isModalInPresentation()) return false;
  top->presentingViewController()->dismissViewControllerAnimated(true);
  return true;
}

void PLMUIAlertAction::setEnabled(bool v) {
  enabled_ = v;
  if (auto b = button_.lock()) b->setEnabled(v);
}

namespace {

// The room a button's title keeps on either side within its half of an alert.
constexpr double kTitleInset = 8;

// The alert's root: a dimmed backdrop with the card laid out by hand.
class AlertView : public PLMUIView {
 public:
  AlertView(PLMUIAlertControllerStyle style) : style_(style) {
    setAccessibilityViewIsModal(true);
    setBackgroundColor(PLMUIColor::lightDark(PLMUIColor::white(0, 0.2), PLMUIColor::white(0, 0.48)));
    card_ = std::make_shared<PLMUIView>();
    card_->setBackgroundColor(
        PLMUIColor::lightDark(PLMUIColor::rgb(242, 242, 242, 0.98), PLMUIColor::rgb(44, 44, 46, 0.98)));
    card_->layer().setCornerRadius(style == PLMUIAlertControllerStyle::Alert ? 14 : 13);
    card_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
    card_->setClipsToBounds(true);
    addSubview(card_);
    if (style == PLMUIAlertControllerStyle::ActionSheet) {
      cancelCard_ = std::make_shared<PLMUIView>();
      cancelCard_->setBackgroundColor(PLMUIColor::lightDark(PLMUIColor::whiteColor(), PLMUIColor::rgb(44, 44, 46)));
      cancelCard_->layer().setCornerRadius(13);
      cancelCard_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
      cancelCard_->setClipsToBounds(true);
      cancelCard_->setHidden(true);
      addSubview(cancelCard_);
    }
  }
  std::string className() const override { return "PLMUIAlertView"; }

  void build(const std::string& title, const std::string& message,
             const std::vector<std::shared_ptr<PLMUITextField>>& fields,
             std::vector<std::shared_ptr<PLMUIButton>> buttons, std::shared_ptr<PLMUIButton> cancel) {
    bool alert = style_ == PLMUIAlertControllerStyle::Alert;
    if (!title.empty()) {
      title_ = std::make_shared<PLMUILabel>();
      title_->setText(title);
      title_->setFont(PLMUIFont::systemFont(alert ? 17 : 13, PLMUIFontWeight::Semibold));
      title_->setTextColor(alert ? PLMUIColor::labelColor() : PLMUIColor::secondaryLabelColor());
      title_->setNumberOfLines(0);
      title_->setTextAlignment(PLMUITextAlignment::Center);
      texts()->addSubview(title_);
    }
    if (!message.empty()) {
      message_ = std::make_shared<PLMUILabel>();
      message_->setText(message);
      message_->setFont(PLMUIFont::systemFont(13));
      message_->setTextColor(alert ? PLMUIColor::labelColor() : PLMUIColor::secondaryLabelColor());
      message_->setNumberOfLines(0);
      message_->setTextAlignment(PLMUITextAlignment::Center);
      texts()->addSubview(message_);
    }
    for (const auto& f : fields) {
      f->setBackgroundColor(PLMUIColor::lightDark(PLMUIColor::whiteColor(), PLMUIColor::rgb(28, 28, 30)));
      f->setBorderStyle(PLMUITextBorderStyle::RoundedRect);
      f->setFont(PLMUIFont::systemFont(13));
      f->layer().setCornerRadius(5);
      f->layer().setBorderWidth(0.5);
      f->layer().setBorderColor(PLMRGBA{0.5, 0.5, 0.5, 0.4});
      card_->addSubview(f);
    }
    fields_ = fields;
    buttons_ = std::move(buttons);
    // The buttons scroll when they are more than the screen holds.
    actions_ = std::make_shared<PLMUIScrollView>();
    actions_->setShowsHorizontalScrollIndicator(false);
    actions_->setBounces(false);
    // The card keeps clear of the screen's edges itself: the buttons are never inset.
    actions_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
    card_->addSubview(actions_);
    for (const auto& b : buttons_) {
      auto line = std::make_shared<PLMUIView>();
      line->setBackgroundColor(PLMUIColor::separatorColor());
      actions_->addSubview(line);
      lines_.push_back(line);
      actions_->addSubview(b);
    }
    cancel_ = std::move(cancel);
    if (cancel_ && cancelCard_) {
      cancelCard_->setHidden(false);
      cancelCard_->addSubview(cancel_);
    }
  }

  void layoutSubviews() override {
    bool alert = style_ == PLMUIAlertControllerStyle::Alert;
    PLMRect b = bounds();
    double width = alert ? 270 : std::min(b.width() - 16, 414.0);
    double inner = width - 32;
    // The title and the message as tall as they are, in their own scroll view.
    double y = 19;
    auto place = [&](const std::shared_ptr<PLMUILabel>& l, double gap) {
      if (!l) return;
      PLMSize s = l->sizeThatFits({inner, 0});
      l->setFrame({16, y, inner, s.height});
      y += s.height + gap;
    };
    place(title_, 4);
    place(message_, 0);
    const double textHeight = title_ || message_ ? y + 16 : 0;
    const double fieldsHeight = 34.0 * double(fields_.size());
    // Two buttons of an alert sit side by side when each title fits its half whole;
    // otherwise each has a row, as a title cut short says nothing.
    const auto fitsHalf = [&](const std::shared_ptr<PLMUIButton>& button) {
      return button->titleLabel()->intrinsicContentSize().width <= width / 2 - 2 * kTitleInset;
    };
    bool sideBySide = alert && buttons_.size() == 2 && std::all_of(buttons_.begin(), buttons_.end(), fitsHalf);
    double row = alert ? 44 : 57;
    double at = 0;
    for (size_t i = 0; i < buttons_.size(); i++) {
      if (sideBySide) {
        double half = width / 2;
        lines_[i]->setFrame({i == 0 ? 0.0 : half, at, i == 0 ? width : 0.5, i == 0 ? 0.5 : row});
        buttons_[i]->setFrame({half * static_cast<double>(i), at, half, row});
        if (i == 1) at += row;
      } else {
        lines_[i]->setFrame({0, at, width, 0.5});
        buttons_[i]->setFrame({0, at, width, row});
        at += row;
      }
    }
    if (sideBySide && buttons_.size() == 1) at += row;
    // The card keeps clear of the screen's edges; what does not fit scrolls. The buttons
    // keep at least two and a half rows (all of them when fewer), the title and message
    // what is left, so a long message never pushes the buttons off the screen.
    const double edge = std::max(20.0, safeAreaInsets().top + 8);
    double bottom = b.height() - std::max(8.0, safeAreaInsets().bottom);
    if (!alert && cancel_) bottom -= row + 8;
    const double room = std::max(0.0, (alert ? b.height() - 2 * edge : bottom - edge) - fieldsHeight);
    const double shown = textHeight + at <= room ? at : std::min(at, std::max(room - textHeight, row * 2.5));
    const double textShown = std::max(0.0, std::min(textHeight, room - shown));
    if (text_) {
      text_->setFrame({0, 0, width, textShown});
      text_->setContentSize({width, textHeight});
      text_->setScrollEnabled(textShown < textHeight);
    }
    y = text_ ? textShown : fields_.empty() ? 0 : 19;
    for (const auto& f : fields_) {
      f->setFrame({16, y, inner, 26});
      y += 34;
    }
    const double top = y;
    if (actions_) {
      actions_->setFrame({0, top, width, shown});
      actions_->setContentSize({width, at});
      actions_->setScrollEnabled(shown < at);
    }
    double cardHeight = top + shown;
    if (alert) {
      card_->setFrame({(b.width() - width) / 2, (b.height() - cardHeight) / 2 - 10, width, cardHeight});
    } else {
      if (cancel_) {
        cancelCard_->setFrame({(b.width() - width) / 2, bottom + 8, width, row});
        cancel_->setFrame({0, 0, width, row});
      }
      card_->setFrame({(b.width() - width) / 2, bottom - cardHeight, width, cardHeight});
    }
  }

 private:
  PLMUIAlertControllerStyle style_;
  // The scroll view of the title and message, made with the first of them.
  PLMUIScrollView* texts() {
    if (!text_) {
      text_ = std::make_shared<PLMUIScrollView>();
      text_->setShowsHorizontalScrollIndicator(false);
      text_->setBounces(false);
      text_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
      card_->addSubview(text_);
    }
    return text_.get();
  }

  std::shared_ptr<PLMUIView> card_, cancelCard_;
  std::shared_ptr<PLMUIScrollView> text_;
  std::shared_ptr<PLMUILabel> title_, message_;
  std::vector<std::shared_ptr<PLMUITextField>> fields_;
  std::vector<std::shared_ptr<PLMUIButton>> buttons_;
  std::vector<std::shared_ptr<PLMUIView>> lines_;
  std::shared_ptr<PLMUIScrollView> actions_;
  std::shared_ptr<PLMUIButton> cancel_;
};

}  // namespace

PLMUIAlertController::PLMUIAlertController(std::string title, std::string message, PLMUIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
  setModalPresentationStyle(PLMUIModalPresentationStyle::OverFullScreen);
}

void PLMUIAlertController::setMessage(std::string m) {
  message_ = std::move(m);
}

void PLMUIAlertController::addAction(const PLMUIAlertActionPtr& action) {
  if (action) actions_.push_back(action);
}

void PLMUIAlertController::setPreferredAction(PLMUIAlertActionPtr action) {
  preferred_ = std::move(action);
}

void PLMUIAlertController::addTextField(const std::function<void(PLMUITextField&)>& configure) {
  auto f = std::make_shared<PLMUITextField>();
  if (configure) configure(*f);
  fields_.push_back(f);
}

std::shared_ptr<PLMUIButton> PLMUIAlertController::buttonForAction(const PLMUIAlertAction& action) const {
  return action.button_.lock();
}

void PLMUIAlertController::loadView() {
  auto view = std::make_shared<AlertView>(style_);
  view->setFrame({{0, 0}, PLMUIApplication::shared().screenSize()});
  std::vector<std::shared_ptr<PLMUIButton>> buttons;
  std::shared_ptr<PLMUIButton> cancelButton;
  // Alerts list the cancel action last when there are more than two buttons, first
  // when two; sheets put it apart at the bottom.
  std::vector<PLMUIAlertActionPtr> ordered = actions_;
  auto cancelIt = std::find_if(ordered.begin(), ordered.end(), [](const PLMUIAlertActionPtr& a) {
    return a->style() == PLMUIAlertActionStyle::Cancel;
  });
  PLMUIAlertActionPtr cancel;
  if (cancelIt != ordered.end()) {
    cancel = *cancelIt;
    ordered.erase(cancelIt);
    if (style_ == PLMUIAlertControllerStyle::Alert) {
      if (ordered.size() == 1)
        ordered.insert(ordered.begin(), cancel);
      else
        ordered.push_back(cancel);
      cancel.reset();
    }
  }
  std::weak_ptr<void> alive = view->lifetimeToken();
  auto makeButton = [&](const PLMUIAlertActionPtr& action) {
    auto b = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    b->setTitle(action->title());
    bool bold = action == preferred_ || (!preferred_ && action->style() == PLMUIAlertActionStyle::Cancel &&
                                         style_ == PLMUIAlertControllerStyle::Alert);
    b->titleLabel()->setFont(PLMUIFont::systemFont(style_ == PLMUIAlertControllerStyle::Alert ? 17 : 20,
                                                   bold ? PLMUIFontWeight::Semibold : PLMUIFontWeight::Regular));
    if (action->style() == PLMUIAlertActionStyle::Destructive) b->setTitleColor(PLMUIColor::systemRedColor());
    b->setEnabled(action->isEnabled());
    std::weak_ptr<PLMUIViewController> weakSelf = shared_from_this();
    std::weak_ptr<PLMUIAlertAction> weakAction = action;
    b->addTarget(PLMUIControlEvent::TouchUpInside, [weakSelf, weakAction](PLMUIControl&) {
      auto self = std::static_pointer_cast<PLMUIAlertController>(weakSelf.lock());
      auto a = weakAction.lock();
      if (self && a) self->choose(a);
    });
    action->button_ = b;
    return b;
  };
  for (const auto& a : ordered) buttons.push_back(makeButton(a));
  if (cancel) cancelButton = makeButton(cancel);
  // Return in a field moves to the next one; in the last it answers with the preferred
  // action (the OK of a prompt), as a press of its button would.
  std::weak_ptr<PLMUIViewController> weakSelf = shared_from_this();
  for (size_t i = 0; i < fields_.size(); i++) {
    std::weak_ptr<PLMUITextField> next;
    if (i + 1 < fields_.size()) next = fields_[i + 1];
    fields_[i]->addTarget(PLMUIControlEvent::EditingDidEndOnExit, [weakSelf, next](PLMUIControl&) {
      if (auto field = next.lock()) {
        field->becomeFirstResponder();
        return;
      }
      auto self = std::static_pointer_cast<PLMUIAlertController>(weakSelf.lock());
      if (self && self->preferred_) self->choose(self->preferred_);
    });
  }
  view->build(title(), message_, fields_, buttons, cancelButton);
  setView(view);
}

void PLMUIAlertController::viewDidAppear(bool animated) {
  if (!fields_.empty()) fields_.front()->becomeFirstResponder();
}

void PLMUIAlertController::choose(const PLMUIAlertActionPtr& action) {
  if (chosen_ || !action->isEnabled()) return;
  chosen_ = true;
  auto self = std::static_pointer_cast<PLMUIAlertController>(shared_from_this());
  view()->endEditing(true);
  dismissViewControllerAnimated(true, [self, action] {
    action->perform();
    self->kept_.clear();
  });
}

bool PLMUIAlertController::chooseAction(const std::string& title) {
  for (const auto& a : actions_) {
    if (a->title() != title) continue;
    view();
    auto b = a->button_.lock();
    if (!b || !a->isEnabled()) return false;
    return b->simulateTap();
  }
  return false;
}
