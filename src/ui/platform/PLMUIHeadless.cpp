#include "ui/platform/PLMUIHeadless.h"

#include <algorithm>

#include "platform/PLMDispatch.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/platform/PLMUIScrollView.h"
#include "ui/platform/PLMUITextInput.h"

PLMUIHeadless::PLMUIHeadless(PLMSize screen, PLMUIUserInterfaceStyle style) {
  PLMUIClock::shared().setVirtual(true);
  auto& app = PLMUIApplication::shared();
  app.clearHaptics();
  // A test torn down in the middle of a transition must not leave the next one's
  // touches ignored.
  app.resetIgnoringInteractionEvents();
  app.setScreenSize(screen);
  app.setScreenSafeAreaInsets({});
  app.setIdiom(screen.width >= 768 ? PLMUIUserInterfaceIdiom::Pad : PLMUIUserInterfaceIdiom::Phone);
  app.setSystemUserInterfaceStyle(style);
  PLMUIPageServices::shared().reset();
  PLMUIPasteboard::general().clear();
  window_ = std::make_shared<PLMUIWindow>();
  window_->makeKeyAndVisible();
  app.setShown(true);
  settle();
}

PLMUIHeadless::~PLMUIHeadless() {
  PLMUIMenuPresenter::dismiss();
  if (window_->rootViewController()) {
    auto root = window_->rootViewController();
    if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
  }
  PLMUIApplication::shared().setShown(false);
  window_->setRootViewController(nullptr);
  for (auto sub : std::vector<PLMUIViewPtr>(window_->subviews())) sub->removeFromSuperview();
  window_.reset();
  PLMMainLoop::runReady();
  PLMUIClock::shared().setVirtual(false);
}

void PLMUIHeadless::setRoot(const PLMUIViewControllerPtr& controller) {
  window_->setRootViewController(controller);
  settle();
}

void PLMUIHeadless::present(const PLMUIViewControllerPtr& controller, bool animated) {
  PLMUIViewController* top = PLMUITopPresentedViewController();
  if (!top) return;
  top->presentViewController(controller, animated);
  advance(1.0);
}

void PLMUIHeadless::settle() {
  for (int i = 0; i < 8; i++) {
    size_t ran = PLMMainLoop::runReady();
    PLMUIApplication::shared().commit();
    if (ran == 0) break;
  }
}

void PLMUIHeadless::advance(double seconds) {
  PLMUIClock::shared().advance(seconds);
  settle();
}

void PLMUIHeadless::setAppearance(PLMUIUserInterfaceStyle style) {
  PLMUIApplication::shared().setSystemUserInterfaceStyle(style);
  settle();
}

void PLMUIHeadless::setScreenSize(PLMSize size) {
  PLMUIApplication::shared().setScreenSize(size);
  settle();
}

namespace {
void walk(PLMUIView* v, const std::function<void(PLMUIView&)>& f) {
  if (v->isHidden() || v->alpha() < 0.01) return;
  f(*v);
  auto subs = v->subviews();
  for (auto& s : subs) walk(s.get(), f);
}
std::string shownText(PLMUIView& v) {
  if (auto* l = dynamic_cast<PLMUILabel*>(&v)) return l->text();
  if (auto* b = dynamic_cast<PLMUIButton*>(&v)) return b->currentTitle();
  if (auto* f = dynamic_cast<PLMUITextField*>(&v)) return f->text().empty() ? f->placeholder() : f->text();
  if (auto* t = dynamic_cast<PLMUITextView*>(&v)) return t->text();
  return {};
}
}  // namespace

std::vector<PLMUIView*> PLMUIHeadless::findAll(const std::function<bool(PLMUIView&)>& predicate) {
  settle();
  std::vector<PLMUIView*> out;
  walk(window_.get(), [&](PLMUIView& v) {
    if (predicate(v)) out.push_back(&v);
  });
  return out;
}

PLMUIView* PLMUIHeadless::find(const std::function<bool(PLMUIView&)>& predicate) {
  auto all = findAll(predicate);
  // The frontmost match: later in tree order draws on top.
  return all.empty() ? nullptr : all.back();
}

PLMUIView* PLMUIHeadless::findText(const std::string& text) {
  return find([&](PLMUIView& v) {
    if (dynamic_cast<PLMUILabel*>(&v) && v.superview() && dynamic_cast<PLMUIButton*>(v.superview())) return false;
    return shownText(v) == text;
  });
}

std::vector<std::string> PLMUIHeadless::visibleTexts() {
  std::vector<std::string> out;
  for (PLMUIView* v : findAll([](PLMUIView& v) {
         if (dynamic_cast<PLMUILabel*>(&v) && v.superview() && dynamic_cast<PLMUIButton*>(v.superview())) return false;
         return !shownText(v).empty();
       }))
    out.push_back(shownText(*v));
  return out;
}

PLMRect PLMUIHeadless::frameInWindow(const PLMUIView* view) {
  settle();
  return view->convertRectToView(view->bounds(), window_.get());
}

bool PLMUIHeadless::isVisible(const PLMUIView* view) {
  for (const PLMUIView* v = view; v; v = v->superview())
    if (v->isHidden() || v->alpha() < 0.01) return false;
  return view->window() == window_.get();
}

bool PLMUIHeadless::tapAt(PLMPoint p) {
  settle();
  auto& app = PLMUIApplication::shared();
  if (app.isIgnoringInteractionEvents()) return false;
  app.sendTouch(PLMUITouchPhase::Began, p);
  advance(0.05);
  app.sendTouch(PLMUITouchPhase::Ended, p);
  settle();
  return true;
}

bool PLMUIHeadless::tap(PLMUIView* view) {
  if (!view || !isVisible(view)) return false;
  settle();
  PLMRect r = frameInWindow(view);
  PLMPoint p{r.midX(), r.midY()};
  // The touch must land on the view or inside it: a view under another cannot be tapped.
  PLMUIView* hit = window_->hitTest(p);
  if (!hit || !(hit == view || hit->isDescendantOfView(view) || view->isDescendantOfView(hit))) return false;
  // A disabled control takes the touch and does nothing.
  for (PLMUIView* v = hit; v; v = v->superview())
    if (auto* c = dynamic_cast<PLMUIControl*>(v); c && !c->isEnabled()) return false;
  return tapAt(p);
}

bool PLMUIHeadless::tapText(const std::string& text) {
  return tap(findText(text));
}

bool PLMUIHeadless::type(PLMUIView* view, const std::string& text, bool replace) {
  if (auto* f = dynamic_cast<PLMUITextField*>(view)) {
    if (!f->becomeFirstResponder()) return false;
    bool ok = f->replaceTextFromUser(replace ? text : f->text() + text);
    settle();
    return ok;
  }
  if (auto* t = dynamic_cast<PLMUITextView*>(view)) {
    if (!t->becomeFirstResponder()) return false;
    bool ok = t->replaceTextFromUser(replace ? text : t->text() + text);
    settle();
    return ok;
  }
  return false;
}

bool PLMUIHeadless::toggle(PLMUISwitch* control) {
  return tap(control);
}

void PLMUIHeadless::drag(PLMPoint from, PLMPoint to, int steps, double seconds, bool lift) {
  settle();
  auto& app = PLMUIApplication::shared();
  app.sendTouch(PLMUITouchPhase::Began, from);
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; i++) {
    advance(seconds / steps);
    double f = static_cast<double>(i) / steps;
    app.sendTouch(PLMUITouchPhase::Moved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
  }
  if (lift) app.sendTouch(PLMUITouchPhase::Ended, to);
  settle();
}

bool PLMUIHeadless::longPress(PLMUIView* view, double seconds) {
  if (!view || !isVisible(view)) return false;
  PLMRect r = frameInWindow(view);
  PLMPoint p{r.midX(), r.midY()};
  auto& app = PLMUIApplication::shared();
  app.sendTouch(PLMUITouchPhase::Began, p);
  advance(seconds);
  app.sendTouch(PLMUITouchPhase::Ended, p);
  settle();
  return true;
}

bool PLMUIHeadless::scrollTo(PLMUIScrollView* view, PLMPoint offset) {
  if (!view) return false;
  view->setContentOffset(offset, false);
  settle();
  return true;
}

void PLMUIHeadless::postKeyboard(const std::string& name, PLMRect frameEnd) {
  PLMDictionary info;
  info["frame-end"] = PLMArray{frameEnd.minX(), frameEnd.minY(), frameEnd.width(), frameEnd.height()};
  PLMNotificationCenter::defaultCenter().post(name, info);
  settle();
}

PLMUIAlertController* PLMUIHeadless::alert() {
  settle();
  return dynamic_cast<PLMUIAlertController*>(PLMUITopPresentedViewController());
}

bool PLMUIHeadless::answerAlert(const std::string& actionTitle) {
  PLMUIAlertController* a = alert();
  if (!a) return false;
  auto button = [&]() -> std::shared_ptr<PLMUIButton> {
    for (const auto& action : a->actions())
      if (action->title() == actionTitle) return a->buttonForAction(*action);
    return nullptr;
  }();
  if (!button) return false;
  // A long sheet scrolls its buttons: the one wanted is brought into view first.
  if (auto* scroll = dynamic_cast<PLMUIScrollView*>(button->superview())) {
    const PLMRect f = button->frame();
    const double height = scroll->bounds().height();
    const double y = scroll->contentOffset().y;
    if (f.minY() < y || f.maxY() > y + height)
      scroll->setContentOffset({0, std::max(0.0, std::min(f.minY(), scroll->contentSize().height - height))});
  }
  if (!tap(button.get())) return false;
  advance(1.0);
  return true;
}

std::shared_ptr<PLMUIMenu> PLMUIHeadless::menu() {
  settle();
  return PLMUIMenuPresenter::presentedMenu();
}

bool PLMUIHeadless::chooseMenu(const std::string& title) {
  settle();
  PLMUIView* row = find([&](PLMUIView& v) {
    return dynamic_cast<PLMUIButton*>(&v) && v.accessibilityIdentifier() == title && v.superview() &&
           v.superview()->superview() && v.superview()->superview()->className() == "PLMUIMenuView";
  });
  if (!row || !tap(row)) return false;
  advance(1.0);
  return true;
}

// ---- page services

const PLMUIPageServices::Command* PLMUIHeadless::lastPageCommand() const {
  const auto& commands = PLMUIPageServices::shared().commands();
  return commands.empty() ? nullptr : &commands.back();
}

std::optional<PLMData> PLMUIHeadless::takeDownload(const std::string& address) {
  constexpr std::string_view kPrefix = "download/";
  if (address.rfind(kPrefix, 0) != 0) return std::nullopt;
  auto& services = PLMUIPageServices::shared();
  auto served = services.claimDownload(std::string_view(address).substr(kPrefix.size()));
  if (served) services.finishDownload(served->ticket, true);
  settle();
  if (!served) return std::nullopt;
  return std::move(served->body);
}

std::optional<PLMUIPageServices::Command> PLMUIHeadless::openPanel() const {
  auto panels = PLMUIPageServices::shared().openPanels();
  if (panels.empty()) return std::nullopt;
  return panels.back();
}

bool PLMUIHeadless::chooseFile(std::string_view bytes, const std::string& browserName) {
  return upload(PLMUIPageServices::Command::Kind::Pick, bytes, browserName);
}

bool PLMUIHeadless::cameraFrame(std::string_view bytes) {
  return upload(PLMUIPageServices::Command::Kind::Camera, bytes, "frame.png");
}

bool PLMUIHeadless::upload(PLMUIPageServices::Command::Kind kind, std::string_view bytes,
                           const std::string& browserName) {
  settle();
  auto panel = openPanel();
  constexpr std::string_view kPrefix = "upload/";
  if (!panel || panel->kind != kind || panel->address.rfind(kPrefix, 0) != 0) return false;
  auto upload = PLMUIPageServices::shared().beginUpload(std::string_view(panel->address).substr(kPrefix.size()),
                                                        browserName, bytes.size());
  const bool stored =
      upload && upload->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) && upload->finish();
  upload.reset();
  advance(1.0);
  return stored;
}

bool PLMUIHeadless::chooseColor(PLMRGBA color) {
  settle();
  auto panel = openPanel();
  if (!panel || panel->kind != PLMUIPageServices::Command::Kind::Color) return false;
  PLMUIPageServices::shared().pageChoseColor(panel->panel, color);
  advance(1.0);
  return true;
}

bool PLMUIHeadless::closePanel() {
  settle();
  auto panel = openPanel();
  if (!panel) return false;
  PLMUIPageServices::shared().pageClosedPanel(panel->panel);
  advance(1.0);
  return true;
}
