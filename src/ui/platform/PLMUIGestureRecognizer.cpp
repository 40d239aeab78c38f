#include "ui/platform/PLMUIGestureRecognizer.h"

#include <cmath>

#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIView.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
double distance(PLMPoint a, PLMPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}
}  // namespace

void PLMUIGestureRecognizer::setState(PLMUIGestureRecognizerState state) {
  state_ = state;
  switch (state) {
    case PLMUIGestureRecognizerState::Began:
    case PLMUIGestureRecognizerState::Changed:
    case PLMUIGestureRecognizerState::Ended:
    case PLMUIGestureRecognizerState::Cancelled: {
      auto keep = shared_from_this();
      auto targets = targets_;
      for (auto& t : targets) t(*this);
      break;
    }
    default:
      break;
  }
}

void PLMUIGestureRecognizer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled && (state_ == PLMUIGestureRecognizerState::Began || state_ == PLMUIGestureRecognizerState::Changed))
    setState(PLMUIGestureRecognizerState::Cancelled);
  if (!enabled) reset();
}

PLMPoint PLMUIGestureRecognizer::locationInView(const PLMUIView* view) const {
  if (!view) return location_;
  PLMUIWindow* w = view->window();
  return w ? view->convertPointFromView(location_, w) : location_;
}

void PLMUIGestureRecognizer::touchBegan(PLMPoint p, double time) {
  touching_ = true;
  location_ = start_ = p;
  startTime_ = time;
}

void PLMUIGestureRecognizer::touchMoved(PLMPoint p, double time) {
  location_ = p;
}

void PLMUIGestureRecognizer::touchEnded(PLMPoint p, double time) {
  location_ = p;
  touching_ = false;
}

void PLMUIGestureRecognizer::touchCancelled() {
  touching_ = false;
  if (state_ == PLMUIGestureRecognizerState::Began || state_ == PLMUIGestureRecognizerState::Changed)
    want(PLMUIGestureRecognizerState::Cancelled);
  else
    want(PLMUIGestureRecognizerState::Failed);
}

void PLMUIGestureRecognizer::reset() {
  state_ = PLMUIGestureRecognizerState::Possible;
  wanted_ = PLMUIGestureRecognizerState::Possible;
  touching_ = false;
}

void PLMUITapGestureRecognizer::touchMoved(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchMoved(p, time);
  if (distance(p, start_) > 10) want(PLMUIGestureRecognizerState::Failed);
}

void PLMUITapGestureRecognizer::touchEnded(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchEnded(p, time);
  want(distance(p, start_) > 10 ? PLMUIGestureRecognizerState::Failed : PLMUIGestureRecognizerState::Recognized);
}

void PLMUILongPressGestureRecognizer::touchBegan(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchBegan(p, time);
  std::weak_ptr<PLMUIGestureRecognizer> weak = shared_from_this();
  PLMUIClock::shared().after(minimumPressDuration_, [weak, time] {
    if (auto self = weak.lock()) static_cast<PLMUILongPressGestureRecognizer*>(self.get())->pressTimeReached(time);
  });
}

void PLMUILongPressGestureRecognizer::pressTimeReached(double beganAt) {
  if (!touching_ || startTime_ != beganAt || state() != PLMUIGestureRecognizerState::Possible) return;
  if (wanted() == PLMUIGestureRecognizerState::Failed) return;
  want(PLMUIGestureRecognizerState::Began);
  PLMUIApplication::shared().arbitrateTouches();
}

void PLMUILongPressGestureRecognizer::touchMoved(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchMoved(p, time);
  if (state() == PLMUIGestureRecognizerState::Began || state() == PLMUIGestureRecognizerState::Changed)
    want(PLMUIGestureRecognizerState::Changed);
  else if (distance(p, start_) > allowableMovement_)
    want(PLMUIGestureRecognizerState::Failed);
}

void PLMUILongPressGestureRecognizer::touchEnded(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchEnded(p, time);
  bool running = state() == PLMUIGestureRecognizerState::Began || state() == PLMUIGestureRecognizerState::Changed;
  want(running ? PLMUIGestureRecognizerState::Ended : PLMUIGestureRecognizerState::Failed);
}

void PLMUILongPressGestureRecognizer::reset() {
  PLMUIGestureRecognizer::reset();
}

void PLMUISwipeGestureRecognizer::touchMoved(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchMoved(p, time);
  judge(p, time, false);
}

void PLMUISwipeGestureRecognizer::touchEnded(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchEnded(p, time);
  judge(p, time, true);
}

void PLMUISwipeGestureRecognizer::judge(PLMPoint p, double time, bool ended) {
  if (state() != PLMUIGestureRecognizerState::Possible || wanted() != PLMUIGestureRecognizerState::Possible) return;
  if (time - startTime_ > kMaximumDuration) {
    want(PLMUIGestureRecognizerState::Failed);
    return;
  }
  const double dx = p.x - start_.x, dy = p.y - start_.y;
  // tan 30 degrees: how far a stroke may stray sideways for each point it travels.
  constexpr double kStray = 0.57735026918962576;
  struct Axis {
    PLMUISwipeGestureRecognizerDirection direction;
    double along, across;
  };
  const Axis axes[] = {{PLMUISwipeGestureRecognizerDirection::Right, dx, dy},
                       {PLMUISwipeGestureRecognizerDirection::Left, -dx, dy},
                       {PLMUISwipeGestureRecognizerDirection::Up, -dy, dx},
                       {PLMUISwipeGestureRecognizerDirection::Down, dy, dx}};
  bool onCourse = false;
  for (const Axis& a : axes) {
    if (!(direction_ & static_cast<unsigned>(a.direction)) || a.along <= 0) continue;
    if (std::fabs(a.across) > a.along * kStray && std::hypot(dx, dy) > 10) continue;
    if (a.along >= kMinimumDistance) {
      want(PLMUIGestureRecognizerState::Recognized);
      return;
    }
    onCourse = true;
  }
  // A stroke that left every allowed course, or ended short of the distance, fails.
  if (ended || (!onCourse && std::hypot(dx, dy) > 10)) want(PLMUIGestureRecognizerState::Failed);
}

PLMPoint PLMUIPanGestureRecognizer::translationInView(const PLMUIView* view) const {
  return {location_.x - translationOrigin_.x, location_.y - translationOrigin_.y};
}

void PLMUIPanGestureRecognizer::setTranslation(PLMPoint translation, const PLMUIView* view) {
  translationOrigin_ = {location_.x - translation.x, location_.y - translation.y};
}

PLMPoint PLMUIPanGestureRecognizer::velocityInView(const PLMUIView* view) const {
  return velocity_;
}

void PLMUIPanGestureRecognizer::touchBegan(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchBegan(p, time);
  translationOrigin_ = p;
  lastPoint_ = p;
  lastTime_ = time;
  velocity_ = {};
}

bool PLMUIPanGestureRecognizer::mayBegin(PLMPoint delta) const {
  return std::hypot(delta.x, delta.y) >= 10;
}

void PLMUIPanGestureRecognizer::touchMoved(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchMoved(p, time);
  double dt = time - lastTime_;
  if (dt > 0.0005) velocity_ = {(p.x - lastPoint_.x) / dt, (p.y - lastPoint_.y) / dt};
  lastPoint_ = p;
  lastTime_ = time;
  if (state() == PLMUIGestureRecognizerState::Began || state() == PLMUIGestureRecognizerState::Changed) {
    want(PLMUIGestureRecognizerState::Changed);
    return;
  }
  if (wanted() == PLMUIGestureRecognizerState::Failed) return;
  PLMPoint delta{p.x - start_.x, p.y - start_.y};
  if (mayBegin(delta)) {
    translationOrigin_ = start_;
    want(PLMUIGestureRecognizerState::Began);
  }
}

void PLMUIPanGestureRecognizer::touchEnded(PLMPoint p, double time) {
  PLMUIGestureRecognizer::touchEnded(p, time);
  // A finger that rested before lifting has no speed left.
  if (time - lastTime_ > 0.1) velocity_ = {};
  bool running = state() == PLMUIGestureRecognizerState::Began || state() == PLMUIGestureRecognizerState::Changed;
  want(running ? PLMUIGestureRecognizerState::Ended : PLMUIGestureRecognizerState::Failed);
}

void PLMUIPanGestureRecognizer::reset() {
  PLMUIGestureRecognizer::reset();
}

void PLMUIScreenEdgePanGestureRecognizer::touchBegan(PLMPoint p, double time) {
  PLMUIPanGestureRecognizer::touchBegan(p, time);
  // Window coordinates: the edge is the window's.
  double width = view() && view()->window() ? view()->window()->bounds().width() : 0;
  unsigned e = static_cast<unsigned>(edges_);
  nearEdge_ = ((e & static_cast<unsigned>(PLMUIRectEdge::Left)) && p.x <= 20) ||
              ((e & static_cast<unsigned>(PLMUIRectEdge::Right)) && width > 0 && p.x >= width - 20);
  if (!nearEdge_) want(PLMUIGestureRecognizerState::Failed);
}

bool PLMUIScreenEdgePanGestureRecognizer::mayBegin(PLMPoint delta) const {
  return nearEdge_ && std::fabs(delta.x) >= 10 && std::fabs(delta.x) > std::fabs(delta.y);
}
