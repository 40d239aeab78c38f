#include "ui/platform/PLMUIApplication.h"

#include <algorithm>
#include <array>
#include <functional>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIScrollView.h"
#include "ui/platform/PLMUIWindow.h"

// One touch sequence: the view it began in, the recognisers that may claim it, and
// whether the view still tracks it.
struct PLMUIApplication::TouchState {
  std::weak_ptr<void> hitToken;
  PLMUIView* hit = nullptr;
  std::vector<PLMUIGestureRecognizerPtr> recognizers;
  bool viewTracks = true;
  PLMUIWindow* window = nullptr;
};

PLMUIApplication& PLMUIApplication::shared() {
  static PLMUIApplication* app = new PLMUIApplication();
  return *app;
}

PLMUIApplication::PLMUIApplication() {
  PLMUITraitCollection::setFallback([] { return PLMUIApplication::shared().screenTraits(); });
}

PLMUITraitCollection PLMUIApplication::screenTraits() const {
  PLMUITraitCollection t;
  t.userInterfaceStyle = systemStyle_;
  t.userInterfaceIdiom = idiom_;
  t.horizontalSizeClass = idiom_ == PLMUIUserInterfaceIdiom::Pad ? PLMUIUserInterfaceSizeClass::Regular
                                                                 : PLMUIUserInterfaceSizeClass::Compact;
  return t;
}

void PLMUIApplication::setScreenSize(PLMSize size) {
  PLMSystemInfo::setScreenWidth(size.width);
  if (size == screenSize_) return;
  screenSize_ = size;
  // Copied: a root may change the windows while it follows the size.
  auto windows = windows_;
  for (PLMUIWindow* w : windows)
    if (auto& root = w->rootViewController(); root && root->isViewLoaded()) root->viewWillTransitionToSize(size);
  for (PLMUIWindow* w : windows_) w->setFrame({{0, 0}, size});
}

void PLMUIApplication::setScreenSafeAreaInsets(const PLMEdgeInsets& insets) {
  if (insets == safeArea_) return;
  safeArea_ = insets;
  std::function<void(PLMUIView*)> tell = [&](PLMUIView* v) {
    v->safeAreaInsetsDidChange();
    v->setNeedsLayout();
    for (auto& s : v->subviews()) tell(s.get());
  };
  for (PLMUIWindow* w : windows_) {
    w->setNeedsConstraintUpdate();
    tell(w);
  }
}

void PLMUIApplication::traitsChanged(const PLMUITraitCollection& previous) {
  for (PLMUIWindow* w : windows_) {
    // Each window hears it with the previous traits as it saw them.
    PLMUITraitCollection before = previous;
    if (w->overrideUserInterfaceStyle() != PLMUIUserInterfaceStyle::Unspecified)
      before.userInterfaceStyle = w->overrideUserInterfaceStyle();
    std::function<void(PLMUIView*, PLMUITraitCollection)> tell = [&](PLMUIView* v, PLMUITraitCollection b) {
      PLMUITraitCollection now = v->traitCollection();
      if (now == b) return;
      PLMUITraitScope scope(now);
      v->traitCollectionDidChange(b);
      if (v->viewController()) v->viewController()->traitCollectionDidChange(b);
      v->setNeedsDisplay();
      for (auto& s : v->subviews()) {
        PLMUITraitCollection sb = b;
        if (s->overrideUserInterfaceStyle() != PLMUIUserInterfaceStyle::Unspecified)
          sb.userInterfaceStyle = s->overrideUserInterfaceStyle();
        tell(s.get(), sb);
      }
    };
    tell(w, before);
  }
}

void PLMUIApplication::setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle style) {
  if (style == PLMUIUserInterfaceStyle::Unspecified) style = PLMUIUserInterfaceStyle::Light;
  if (style == systemStyle_) return;
  PLMUITraitCollection previous = screenTraits();
  systemStyle_ = style;
  traitsChanged(previous);
}

void PLMUIApplication::setIdiom(PLMUIUserInterfaceIdiom idiom) {
  PLMSystemInfo::setHasBigScreen(idiom == PLMUIUserInterfaceIdiom::Pad);
  if (idiom == idiom_) return;
  PLMUITraitCollection previous = screenTraits();
  idiom_ = idiom;
  traitsChanged(previous);
  // Copied: an observer may add or remove observers while it rebuilds.
  auto observers = idiomObservers_;
  for (auto& [token, observer] : observers)
    if (idiomObservers_.count(token)) observer(idiom);
}

uint64_t PLMUIApplication::addIdiomObserver(IdiomObserver observer) {
  uint64_t token = nextObserver_++;
  idiomObservers_[token] = std::move(observer);
  return token;
}

void PLMUIApplication::removeIdiomObserver(uint64_t token) {
  idiomObservers_.erase(token);
}

void PLMUIApplication::setBrowserUserAgent(const std::string& agent) {
  std::string kept;
  for (char c : agent)
    if (c >= 0x20 && c < 0x7f && kept.size() < 512) kept += c;
  if (kept == browserUserAgent_) return;
  browserUserAgent_ = kept;
  PLMNotificationCenter::defaultCenter().post(kPLMUIApplicationBrowserUserAgentNotification);
}

void PLMUIApplication::setShown(bool shown) {
  auto& center = PLMNotificationCenter::defaultCenter();
  if (shown && state_ != PLMUIApplicationState::Active) {
    if (state_ == PLMUIApplicationState::Background) center.post(kPLMUIApplicationWillEnterForegroundNotification);
    state_ = PLMUIApplicationState::Active;
    center.post(kPLMUIApplicationDidBecomeActiveNotification);
  } else if (!shown && state_ == PLMUIApplicationState::Active) {
    center.post(kPLMUIApplicationWillResignActiveNotification);
    state_ = PLMUIApplicationState::Background;
    center.post(kPLMUIApplicationDidEnterBackgroundNotification);
  }
}

void PLMUIApplication::setKeyWindow(PLMUIWindow* window) {
  keyWindow_ = window;
  windowVisibilityChanged();
}

void PLMUIApplication::windowCreated(PLMUIWindow* window) {
  windows_.push_back(window);
  windowVisibilityChanged();
}

void PLMUIApplication::windowDestroyed(PLMUIWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (keyWindow_ == window) keyWindow_ = windows_.empty() ? nullptr : windows_.back();
  if (touch_ && touch_->window == window) touch_.reset();
  changed_.clear();
  windowVisibilityChanged();
}

void PLMUIApplication::windowVisibilityChanged() {
  rootsChanged_ = true;
  scheduleCommit();
}

// ---- commits

void PLMUIApplication::noteChanged(PLMUIView* view) {
  changed_.insert(view);
  scheduleCommit();
}

void PLMUIApplication::noteNeedsLayout(PLMUIWindow* window) {
  scheduleCommit();
}

void PLMUIApplication::scheduleCommit() {
  if (commitScheduled_) return;
  commitScheduled_ = true;
  plm_async_main([this] {
    commitScheduled_ = false;
    commit();
  });
}

namespace {
// The views of the last commit by node. A view may go away before the next commit (an
// alert's field once the alert closed) while the page still names it: a shared view is
// held weakly and found only while it lives.
struct IndexedView {
  PLMUIView* view;
  std::weak_ptr<PLMUIView> shared;
  bool isShared;
};
std::unordered_map<uint64_t, IndexedView>& nodeIndex() {
  static std::unordered_map<uint64_t, IndexedView> index;
  return index;
}
}  // namespace

void PLMUIApplication::collect(PLMUIView* view, std::unordered_set<uint64_t>& ids, PLMUICommit* commit, bool all) {
  uint64_t id = view->nodeIdentifier();
  ids.insert(id);
  std::weak_ptr<PLMUIView> shared = view->weak_from_this();
  const bool isShared = !shared.expired();
  nodeIndex()[id] = {view, std::move(shared), isShared};
  bool isNew = !lastNodes_.count(id);
  if (commit && (all || isNew || changed_.count(view))) {
    PLMDictionary node;
    PLMUITraitScope scope(view->traitCollection());
    view->encodeNode(node);
    commit->changed.emplace_back(id, std::move(node));
    view->clearPendingAnimation();
  }
  for (const auto& sub : view->subviews()) collect(sub.get(), ids, commit, all);
}

void PLMUIApplication::commit() {
  for (size_t i = 0; i < windows_.size(); i++) windows_[i]->layoutPass();
  PLMUICommit c;
  std::unordered_set<uint64_t> ids;
  nodeIndex().clear();
  bool observing = !observers_.empty();
  std::vector<PLMUIWindow*> ordered = windows_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](PLMUIWindow* a, PLMUIWindow* b) { return a->windowLevel() < b->windowLevel(); });
  for (PLMUIWindow* w : ordered) {
    c.roots.push_back(w->nodeIdentifier());
    collect(w, ids, observing ? &c : nullptr, false);
  }
  for (uint64_t id : lastNodes_)
    if (!ids.count(id)) c.removed.push_back(id);
  c.rootsChanged = rootsChanged_;
  rootsChanged_ = false;
  c.busy = ignoring_ > 0;
  c.focusMoves = pageFocusMoves_;
  lastNodes_ = std::move(ids);
  changed_.clear();
  // A focus move that changed nothing is answered all the same.
  if (!observing || (c.changed.empty() && c.removed.empty() && !c.rootsChanged && c.busy == busySent_ &&
                     c.focusMoves == focusMovesSent_))
    return;
  busySent_ = c.busy;
  focusMovesSent_ = c.focusMoves;
  auto observers = observers_;
  for (auto& [token, observer] : observers) observer(c);
}

uint64_t PLMUIApplication::addCommitObserver(CommitObserver observer) {
  uint64_t token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void PLMUIApplication::removeCommitObserver(uint64_t token) {
  observers_.erase(token);
}

PLMUICommit PLMUIApplication::snapshot() {
  commit();
  PLMUICommit c;
  std::unordered_set<uint64_t> ids;
  std::vector<PLMUIWindow*> ordered = windows_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](PLMUIWindow* a, PLMUIWindow* b) { return a->windowLevel() < b->windowLevel(); });
  for (PLMUIWindow* w : ordered) {
    c.roots.push_back(w->nodeIdentifier());
    collect(w, ids, &c, true);
  }
  c.rootsChanged = true;
  c.busy = ignoring_ > 0;
  // The page that takes this snapshot has been told: the commit that ends a busy spell
  // begun before any observer listened must still go out.
  busySent_ = c.busy;
  // A new page counts its focus moves from nothing.
  pageFocusMoves_ = focusMovesSent_ = 0;
  return c;
}

PLMUIView* PLMUIApplication::viewForNode(uint64_t node) const {
  auto it = nodeIndex().find(node);
  if (it == nodeIndex().end()) return nullptr;
  const IndexedView& entry = it->second;
  return entry.isShared && entry.shared.expired() ? nullptr : entry.view;
}

// ---- touches

void PLMUIApplication::beginIgnoringInteractionEvents() {
  setIgnoring(ignoring_ + 1);
}

void PLMUIApplication::endIgnoringInteractionEvents() {
  if (ignoring_ > 0) setIgnoring(ignoring_ - 1);
}

void PLMUIApplication::resetIgnoringInteractionEvents() {
  setIgnoring(0);
}

void PLMUIApplication::setIgnoring(int count) {
  const bool changed = (count > 0) != (ignoring_ > 0);
  ignoring_ = count;
  if (changed) scheduleCommit();
}

namespace {
bool requiresFailure(PLMUIGestureRecognizer& a, PLMUIGestureRecognizer& b) {
  for (const auto& weak : a.failureRequirements())
    if (weak.lock().get() == &b) return true;
  if (a.shouldRequireFailureOf && a.shouldRequireFailureOf(a, b)) return true;
  if (b.shouldBeRequiredToFailBy && b.shouldBeRequiredToFailBy(b, a)) return true;
  return false;
}
bool simultaneous(PLMUIGestureRecognizer& a, PLMUIGestureRecognizer& b) {
  return (a.shouldRecognizeSimultaneously && a.shouldRecognizeSimultaneously(a, b)) ||
         (b.shouldRecognizeSimultaneously && b.shouldRecognizeSimultaneously(b, a));
}
bool running(PLMUIGestureRecognizerState s) {
  return s == PLMUIGestureRecognizerState::Began || s == PLMUIGestureRecognizerState::Changed;
}
}  // namespace

void PLMUIApplication::arbitrateTouches() {
  if (!touch_) return;
  auto touch = touch_;
  // Settle until no recogniser moves: a failure may let a waiting one begin.
  for (int round = 0; round < 4; round++) {
    bool moved = false;
    for (auto& r : touch->recognizers) {
      PLMUIGestureRecognizerState want = r->wanted();
      PLMUIGestureRecognizerState now = r->state();
      if (want == PLMUIGestureRecognizerState::Possible) continue;
      if (now == PLMUIGestureRecognizerState::Failed || now == PLMUIGestureRecognizerState::Ended ||
          now == PLMUIGestureRecognizerState::Cancelled) {
        r->clearWanted();
        continue;
      }
      if (!r->isEnabled()) {
        r->clearWanted();
        continue;
      }
      if (want == PLMUIGestureRecognizerState::Failed) {
        r->clearWanted();
        r->setState(PLMUIGestureRecognizerState::Failed);
        moved = true;
        continue;
      }
      if (now == PLMUIGestureRecognizerState::Possible &&
          (want == PLMUIGestureRecognizerState::Began || want == PLMUIGestureRecognizerState::Recognized)) {
        // Wait for the recognisers this one needs to fail.
        bool waiting = false, blocked = false;
        for (auto& o : touch->recognizers) {
          if (o == r || !requiresFailure(*r, *o)) continue;
          if (o->state() == PLMUIGestureRecognizerState::Possible && o->isEnabled()) waiting = true;
          if (running(o->state()) || o->state() == PLMUIGestureRecognizerState::Ended) blocked = true;
        }
        if (blocked) {
          r->clearWanted();
          r->setState(PLMUIGestureRecognizerState::Failed);
          moved = true;
          continue;
        }
        if (waiting) continue;
        // One already recognising excludes this one unless they go together.
        bool excluded = false;
        for (auto& o : touch->recognizers)
          if (o != r && (running(o->state()) || o->state() == PLMUIGestureRecognizerState::Ended) &&
              !simultaneous(*r, *o))
            excluded = true;
        if (excluded || (r->shouldBegin && !r->shouldBegin(*r))) {
          r->clearWanted();
          r->setState(PLMUIGestureRecognizerState::Failed);
          moved = true;
          continue;
        }
        r->clearWanted();
        // The others that cannot go together with it fail now.
        for (auto& o : touch->recognizers)
          if (o != r && o->state() == PLMUIGestureRecognizerState::Possible && !simultaneous(*r, *o) &&
              !requiresFailure(*o, *r))
            o->setState(PLMUIGestureRecognizerState::Failed);
        if (r->cancelsTouchesInView() && touch->viewTracks) {
          touch->viewTracks = false;
          if (touch->hitToken.lock()) touch->hit->touchesCancelled();
        }
        r->setState(want);
        moved = true;
        continue;
      }
      if (running(now)) {
        r->clearWanted();
        r->setState(want);
        moved = true;
      }
    }
    if (!moved) break;
  }
}

bool PLMUIApplication::pressFromKeyboard(PLMUIView& view) {
  PLMUIWindow* window = keyWindow_;
  auto refused = [&view](const char* why) {
    PLMLogDebug("[PLMUIApplication] Key press on {} refused: {}", view.className(), why);
    return false;
  };
  if (!window || view.window() != window) return refused("not in the key window");
  if (ignoring_ > 0) return refused("interaction events ignored");
  for (const PLMUIView* v = &view; v; v = v->superview())
    if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled())
      return refused("hidden or not interactive");
  window->layoutPass();
  const PLMRect r = view.convertRectToView(view.bounds(), window);
  const PLMPoint middle{r.midX(), r.midY()};
  PLMUIView* hit = window->hitTest(middle);
  if (hit && (hit == &view || hit->isDescendantOfView(&view))) {
    sendTouch(PLMUITouchPhase::Began, middle);
    sendTouch(PLMUITouchPhase::Ended, middle);
    return true;
  }
  // The touch fell through to a view behind it (a control too small to hit): the
  // control is pressed as a tap on it would. A view under another is not pressed.
  auto* control = dynamic_cast<PLMUIControl*>(&view);
  if (hit && view.isDescendantOfView(hit) && control && control->simulateTap()) return true;
  return refused(hit ? "covered" : "nothing there");
}

void PLMUIApplication::sendTouch(PLMUITouchPhase phase, PLMPoint point) {
  double now = PLMUIClock::shared().now();
  PLMUIWindow* window = keyWindow_;
  if (phase == PLMUITouchPhase::Began) {
    if (touch_) sendTouch(PLMUITouchPhase::Cancelled, point);
    if (!window || ignoring_ > 0) {
      PLMLogDebug(
          "[PLMUIApplication] Touch at {},{} dropped: {}", point.x, point.y,
          window ? "interaction events ignored (" + std::to_string(ignoring_) + ")" : std::string("no key window"));
      return;
    }
    window->layoutPass();
    PLMUIView* hit = window->hitTest(point);
    if (!hit) {
      PLMLogDebug("[PLMUIApplication] Touch at {},{} hit no view", point.x, point.y);
      return;
    }
    PLMLogDebug("[PLMUIApplication] Touch at {},{} began on {}", point.x, point.y, hit->className());
    auto t = std::make_shared<TouchState>();
    t->hit = hit;
    t->hitToken = hit->lifetimeToken();
    t->window = window;
    for (PLMUIView* v = hit; v; v = v->superview())
      for (const auto& r : v->gestureRecognizers())
        if (r->isEnabled()) t->recognizers.push_back(r);
    touch_ = t;
    for (auto& r : t->recognizers) {
      r->reset();
      r->touchBegan(point, now);
    }
    arbitrateTouches();
    if (t->viewTracks && t->hitToken.lock()) hit->touchesBegan(hit->convertPointFromView(point, window));
    return;
  }
  auto t = touch_;
  if (!t) return;
  for (auto& r : t->recognizers) {
    switch (phase) {
      case PLMUITouchPhase::Moved:
        r->touchMoved(point, now);
        break;
      case PLMUITouchPhase::Ended:
        r->touchEnded(point, now);
        break;
      default:
        r->touchCancelled();
        break;
    }
  }
  arbitrateTouches();
  bool alive = static_cast<bool>(t->hitToken.lock());
  if (t->viewTracks && alive) {
    PLMPoint local = t->hit->convertPointFromView(point, t->window);
    switch (phase) {
      case PLMUITouchPhase::Moved:
        t->hit->touchesMoved(local);
        break;
      case PLMUITouchPhase::Ended:
        t->hit->touchesEnded(local);
        break;
      default:
        t->hit->touchesCancelled();
        break;
    }
  }
  if (phase != PLMUITouchPhase::Moved) {
    PLMLogDebug("[PLMUIApplication] Touch {} at {},{}: {}", phase == PLMUITouchPhase::Ended ? "ended" : "cancelled",
                point.x, point.y,
                !alive          ? "its view is gone"
                : t->viewTracks ? "its view tracked it"
                                : "a recogniser took it");
    // Recognisers still waiting on others when the touch ends fail with it.
    for (auto& r : t->recognizers)
      if (r->state() == PLMUIGestureRecognizerState::Possible) r->setState(PLMUIGestureRecognizerState::Failed);
    if (touch_ == t) touch_.reset();
  }
}

void PLMUIApplication::sendScroll(PLMPoint point, PLMPoint delta) {
  PLMUIWindow* window = keyWindow_;
  if (!window || ignoring_ > 0) return;
  window->layoutPass();
  PLMUIView* hit = window->hitTest(point);
  for (PLMUIView* v = hit; v; v = v->superview()) {
    if (auto* scroll = dynamic_cast<PLMUIScrollView*>(v)) {
      if (scroll->isScrollEnabled() && scroll->scrollByWheel(delta)) return;
    }
  }
}

// ---- haptics and URLs

void PLMUIApplication::recordHaptic(const std::string& kind) {
  haptics_.push_back(kind);
  PLMLogDebug("[PLMUIApplication] Haptic {}", kind);
}

namespace {

bool openInApplication(PLMUIApplication& app, const std::string& url) {
  return app.openURLHandler ? app.openURLHandler(url) : false;
}
bool openInBrowser(PLMUIApplication&, const std::string& url) {
  return PLMUIPageServices::shared().openInBrowser(url);
}

struct SchemeRow {
  const char* scheme;
  bool needsHost;
  bool (*open)(PLMUIApplication&, const std::string&);
};
// The schemes this system opens; the browser is never handed another (a "javascript:" or
// "file:" link would run or read in the page's own origin).
constexpr std::array<SchemeRow, 4> kSchemes{{{"pellumo", false, openInApplication},
                                             {"http", true, openInBrowser},
                                             {"https", true, openInBrowser},
                                             {"mailto", false, openInBrowser}}};

// The row of a URL's scheme, nullptr when it is refused; `scheme` (lower-cased) for the log.
const SchemeRow* rowOf(const std::string& text, std::string* scheme) {
  auto url = PLMURL::URLWithString(text);
  if (!url || !url->scheme()) return nullptr;
  *scheme = plm_lowercase(*url->scheme());
  for (const auto& row : kSchemes)
    if (*scheme == row.scheme) return !row.needsHost || (url->host() && !url->host()->empty()) ? &row : nullptr;
  return nullptr;
}

}  // namespace

bool PLMUIApplication::canOpenURL(const std::string& url) const {
  std::string scheme;
  return rowOf(url, &scheme) != nullptr;
}

bool PLMUIApplication::openURL(const std::string& url) {
  openedURLs.push_back(url);
  std::string scheme;
  if (const SchemeRow* row = rowOf(url, &scheme)) return row->open(*this, url);
  // The scheme only: the rest of a URL may carry a token or a password.
  PLMLogWarning("[PLMUIApplication] Refused to open a URL {}",
                scheme.empty() ? std::string("that does not parse") : "of the scheme \"" + scheme + "\"");
  return false;
}
