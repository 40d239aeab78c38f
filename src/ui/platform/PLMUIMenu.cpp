#include "ui/platform/PLMUIMenu.h"

#include <algorithm>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIWindow.h"

std::vector<PLMUIMenuElementPtr> PLMUIMenu::displayedElements() const {
  std::vector<PLMUIMenuElementPtr> out;
  for (const auto& e : children_) {
    auto sub = std::dynamic_pointer_cast<PLMUIMenu>(e);
    if (sub && (sub->options() & PLMUIMenuOptions::DisplayInline)) {
      for (auto& x : sub->displayedElements()) out.push_back(x);
      continue;
    }
    auto action = std::dynamic_pointer_cast<PLMUIAction>(e);
    if (action && (action->attributes() & PLMUIMenuElementAttributes::Hidden)) continue;
    out.push_back(e);
  }
  return out;
}

std::shared_ptr<PLMUIAction> PLMUIMenu::actionWithTitle(const std::string& title) const {
  for (const auto& e : children_) {
    if (auto a = std::dynamic_pointer_cast<PLMUIAction>(e); a && a->title() == title) return a;
    if (auto m = std::dynamic_pointer_cast<PLMUIMenu>(e))
      if (auto a = m->actionWithTitle(title)) return a;
  }
  return nullptr;
}

namespace {

class MenuController;
std::weak_ptr<MenuController> gShown;

constexpr double kMenuWidth = 250;

class MenuView : public PLMUIView {
 public:
  std::string className() const override { return "PLMUIMenuView"; }
  // What a tap beside the card lands on. It lies under the card rather than holding it,
  // so a press from the keyboard on it (taken in its middle) never lands on a row.
  std::shared_ptr<PLMUIView> dim;
  std::shared_ptr<PLMUIView> card;
  PLMRect anchor;
  std::vector<std::shared_ptr<PLMUIView>> rows;
  std::vector<std::shared_ptr<PLMUIView>> separators;
  void layoutSubviews() override {
    dim->setFrame(bounds());
    double width = kMenuWidth, y = 0;
    for (size_t i = 0; i < rows.size(); i++) {
      if (separators[i]) {
        separators[i]->setFrame({0, y, width, 8});
        y += 8;
      }
      rows[i]->setFrame({0, y, width, 44});
      y += 44;
    }
    PLMRect b = bounds();
    double x = std::clamp(anchor.maxX() - width, 8.0, std::max(8.0, b.width() - width - 8));
    double top = anchor.maxY() + 8;
    if (top + y > b.height() - 8) top = std::max(8.0, anchor.minY() - 8 - y);
    card->setFrame({x, top, width, y});
  }
};

class MenuController : public PLMUIViewController {
 public:
  MenuController(std::shared_ptr<PLMUIMenu> menu, PLMRect anchor)
      : root_(menu), menu_(std::move(menu)), anchor_(anchor) {
    setModalPresentationStyle(PLMUIModalPresentationStyle::OverFullScreen);
  }
  std::string className() const override { return "PLMUIMenuController"; }
  std::shared_ptr<PLMUIMenu> menu() const { return menu_; }

  void loadView() override {
    auto v = std::make_shared<MenuView>();
    v->setFrame({{0, 0}, PLMUIApplication::shared().screenSize()});
    v->setBackgroundColor(PLMUIColor::white(0, 0.08));
    v->anchor = anchor_;
    // Taps on the card's rows are the rows'; a tap elsewhere closes the menu.
    auto tap = std::make_shared<PLMUITapGestureRecognizer>();
    std::weak_ptr<void> alive = v->lifetimeToken();
    tap->addTarget([this, alive](PLMUIGestureRecognizer& g) {
      if (alive.lock() && g.state() == PLMUIGestureRecognizerState::Recognized) close();
    });
    tap->setCancelsTouchesInView(false);
    v->dim = std::make_shared<PLMUIView>();
    v->dim->addGestureRecognizer(tap);
    v->addSubview(v->dim);
    v->card = std::make_shared<PLMUIView>();
    v->card->setBackgroundColor(
        PLMUIColor::lightDark(PLMUIColor::rgb(250, 250, 250, 0.97), PLMUIColor::rgb(44, 44, 46, 0.97)));
    v->card->layer().setCornerRadius(13);
    v->card->layer().setCornerCurve(PLMUICornerCurve::Continuous);
    v->card->setClipsToBounds(true);
    v->card->layer().setShadowColor(PLMRGBA{0, 0, 0, 1});
    v->card->layer().setShadowOpacity(0.15);
    v->card->layer().setShadowRadius(20);
    v->addSubview(v->card);
    setView(v);
    rebuild();
  }

  void rebuild() {
    auto* v = static_cast<MenuView*>(view().get());
    for (auto& r : v->rows) r->removeFromSuperview();
    for (auto& s : v->separators)
      if (s) s->removeFromSuperview();
    v->rows.clear();
    v->separators.clear();
    std::vector<std::pair<PLMUIMenuElementPtr, bool>> items;  // element, group starts here
    bool first = true;
    if (!menu_->title().empty()) {
      auto title = std::make_shared<PLMUILabel>();
      title->setText(menu_->title());
      title->setFont(PLMUIFont::systemFont(13));
      title->setTextColor(PLMUIColor::secondaryLabelColor());
      title->setTextAlignment(PLMUITextAlignment::Center);
      v->card->addSubview(title);
      v->rows.push_back(title);
      v->separators.push_back(nullptr);
      first = false;
    }
    std::function<void(const PLMUIMenu&, bool)> gather = [&](const PLMUIMenu& m, bool startsGroup) {
      bool start = startsGroup;
      for (const auto& e : m.children()) {
        auto sub = std::dynamic_pointer_cast<PLMUIMenu>(e);
        if (sub && (sub->options() & PLMUIMenuOptions::DisplayInline)) {
          gather(*sub, true);
          start = true;
          continue;
        }
        auto a = std::dynamic_pointer_cast<PLMUIAction>(e);
        if (a && (a->attributes() & PLMUIMenuElementAttributes::Hidden)) continue;
        items.emplace_back(e, start);
        start = false;
      }
    };
    gather(*menu_, false);
    for (auto& [element, group] : items) {
      auto row = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
      auto action = std::dynamic_pointer_cast<PLMUIAction>(element);
      bool destructive = action && (action->attributes() & PLMUIMenuElementAttributes::Destructive);
      bool disabled = action && (action->attributes() & PLMUIMenuElementAttributes::Disabled);
      std::string mark = action && action->state() == PLMUIMenuElementState::On ? "\xE2\x9C\x93 " : "";
      row->setTitle(mark + element->title() + (action ? "" : "  \xE2\x80\xBA"));
      row->titleLabel()->setFont(PLMUIFont::systemFont(17));
      row->setTitleColor(destructive ? PLMUIColor::systemRedColor() : PLMUIColor::labelColor());
      row->setTitleColor(PLMUIColor::tertiaryLabelColor(), PLMUIControlState::Disabled);
      row->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Left);
      row->setContentEdgeInsets({0, 16, 0, 16});
      if (element->image()) row->setImage(element->image());
      row->setEnabled(!disabled);
      row->setAccessibilityIdentifier(element->title());
      std::weak_ptr<PLMUIMenuElement> weakElement = element;
      std::weak_ptr<PLMUIViewController> weakSelf = shared_from_this();
      row->addTarget(PLMUIControlEvent::TouchUpInside, [weakSelf, weakElement](PLMUIControl&) {
        auto self = std::static_pointer_cast<MenuController>(weakSelf.lock());
        auto e = weakElement.lock();
        if (self && e) self->chooseElement(e);
      });
      std::shared_ptr<PLMUIView> separator;
      if (group && !first) {
        separator = std::make_shared<PLMUIView>();
        separator->setBackgroundColor(PLMUIColor::lightDark(PLMUIColor::white(0, 0.08), PLMUIColor::white(0, 0.3)));
        v->card->addSubview(separator);
      } else if (!first) {
        separator = nullptr;
      }
      v->separators.push_back(separator);
      v->card->addSubview(row);
      v->rows.push_back(row);
      first = false;
    }
    v->setNeedsLayout();
  }

  void chooseElement(const PLMUIMenuElementPtr& e) {
    if (auto sub = std::dynamic_pointer_cast<PLMUIMenu>(e)) {
      menu_ = sub;
      rebuild();
      return;
    }
    auto action = std::dynamic_pointer_cast<PLMUIAction>(e);
    if (!action || (action->attributes() & PLMUIMenuElementAttributes::Disabled) || closing_) return;
    closing_ = true;
    PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
    auto self = shared_from_this();
    dismissViewControllerAnimated(true, [self, action] { action->perform(); });
  }

  void close() {
    if (closing_) return;
    closing_ = true;
    dismissViewControllerAnimated(true);
  }

  std::shared_ptr<PLMUIView> rowWithTitle(const std::string& title) {
    auto* v = static_cast<MenuView*>(view().get());
    for (auto& r : v->rows)
      if (r->accessibilityIdentifier() == title) return r;
    return nullptr;
  }

 private:
  std::shared_ptr<PLMUIMenu> root_, menu_;
  PLMRect anchor_;
  bool closing_ = false;
};

}  // namespace

void PLMUIMenuPresenter::present(const std::shared_ptr<PLMUIMenu>& menu, PLMUIView* source,
                                 std::optional<PLMPoint> touch) {
  if (!menu) return;
  if (auto shown = gShown.lock()) shown->dismissViewControllerAnimated(false);
  PLMUIViewController* top = PLMUITopPresentedViewController();
  if (!top) return;
  PLMUIWindow* w = top->window();
  PLMRect anchor = source && w ? source->convertRectToView(source->bounds(), w) : PLMRect{};
  // Opened by a touch and hold, the menu stands under the finger (centred on it), not at
  // the far end of a wide view.
  if (touch && source && w) {
    const PLMRect at = source->convertRectToView({touch->x, 0, 0, source->bounds().height()}, w);
    anchor = {at.minX() + kMenuWidth / 2, at.minY(), 0, at.height()};
  }
  auto controller = std::make_shared<MenuController>(menu, anchor);
  gShown = controller;
  top->presentViewController(controller, true);
}

std::shared_ptr<PLMUIMenu> PLMUIMenuPresenter::presentedMenu() {
  auto shown = gShown.lock();
  if (!shown || shown->isBeingDismissed() || !shown->presentingViewController()) return nullptr;
  return shown->menu();
}

bool PLMUIMenuPresenter::choose(const std::string& title) {
  auto shown = gShown.lock();
  if (!shown) return false;
  auto row = std::dynamic_pointer_cast<PLMUIButton>(shown->rowWithTitle(title));
  return row && row->simulateTap();
}

void PLMUIMenuPresenter::dismiss() {
  if (auto shown = gShown.lock()) shown->close();
}

PLMUIContextMenuInteraction::PLMUIContextMenuInteraction(std::weak_ptr<PLMUIContextMenuInteractionDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void PLMUIContextMenuInteraction::didMoveToView(PLMUIView* view) {
  if (PLMUIView* old = this->view(); old && press_) old->removeGestureRecognizer(press_.get());
  PLMUIInteraction::didMoveToView(view);
  if (!view) return;
  press_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  press_->setMinimumPressDuration(0.5);
  press_->addTarget([this](PLMUIGestureRecognizer& g) {
    if (g.state() == PLMUIGestureRecognizerState::Began && this->view()) openAtLocation(g.locationInView(this->view()));
  });
  view->addGestureRecognizer(press_);
}

bool PLMUIContextMenuInteraction::openAtLocation(PLMPoint location) {
  auto d = delegate();
  if (!d || !view()) return false;
  auto configuration = d->configurationForMenu(*this, location);
  if (!configuration || !configuration->actionProvider) return false;
  auto menu = configuration->actionProvider({});
  if (!menu) return false;
  d->willDisplayMenu(*this);
  PLMUIMenuPresenter::present(menu, view(), location);
  return true;
}
