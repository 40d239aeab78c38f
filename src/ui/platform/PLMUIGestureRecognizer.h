#pragma once
// Gesture recognisers: taps, long presses, pans and screen-edge pans, fed by the
// touches the application delivers (the page's pointer events, or a test's), or set
// to a state directly by whoever drives them ("fed as states": setState calls the
// targets as a recognition would). The application arbitrates between the
// recognisers of one touch: failure requirements, simultaneous recognition and the
// delegate's say on beginning.
// Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include "ui/platform/PLMUIGeometry.h"

class PLMUIView;
class PLMUIGestureRecognizer;
using PLMUIGestureRecognizerPtr = std::shared_ptr<PLMUIGestureRecognizer>;

enum class PLMUIGestureRecognizerState : int {
  Possible = 0,
  Began = 1,
  Changed = 2,
  Ended = 3,
  Cancelled = 4,
  Failed = 5,
  Recognized = Ended
};

enum class PLMUIRectEdge : unsigned { None = 0, Top = 1, Left = 2, Bottom = 4, Right = 8 };

class PLMUIGestureRecognizer : public std::enable_shared_from_this<PLMUIGestureRecognizer> {
 public:
  using Action = std::function<void(PLMUIGestureRecognizer&)>;
  PLMUIGestureRecognizer() = default;
  explicit PLMUIGestureRecognizer(Action action) { addTarget(std::move(action)); }
  virtual ~PLMUIGestureRecognizer() = default;
  virtual const char* kind() const { return "gesture"; }

  PLMUIView* view() const { return view_; }
  PLMUIGestureRecognizerState state() const { return state_; }
  // Moves to a state and tells the targets, as a recognition does (Began, Changed,
  // Ended/Recognized and Cancelled are reported; Failed and Possible are not).
  void setState(PLMUIGestureRecognizerState state);
  bool isEnabled() const { return enabled_; }
  // Switching a recogniser off while it runs cancels it.
  void setEnabled(bool enabled);
  void addTarget(Action action) { targets_.push_back(std::move(action)); }
  void removeAllTargets() { targets_.clear(); }
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool v) { cancelsTouches_ = v; }
  void requireGestureRecognizerToFail(const PLMUIGestureRecognizerPtr& other) { failureRequirements_.push_back(other); }
  const std::vector<std::weak_ptr<PLMUIGestureRecognizer>>& failureRequirements() const { return failureRequirements_; }

  // The delegate's answers (unset: yes, no, no, no).
  std::function<bool(PLMUIGestureRecognizer&)> shouldBegin;
  std::function<bool(PLMUIGestureRecognizer&, PLMUIGestureRecognizer& other)> shouldRecognizeSimultaneously;
  std::function<bool(PLMUIGestureRecognizer&, PLMUIGestureRecognizer& other)> shouldRequireFailureOf;
  std::function<bool(PLMUIGestureRecognizer&, PLMUIGestureRecognizer& other)> shouldBeRequiredToFailBy;

  // Where the touch is, in a view's coordinates (the window's for null).
  PLMPoint locationInView(const PLMUIView* view) const;
  size_t numberOfTouches() const { return touching_ ? 1 : 0; }
  // Sets where the touch is (window coordinates), for recognisers fed as states.
  void setLocationInWindow(PLMPoint p) { location_ = p; }

  // Touches, in window coordinates, with the UI clock's time. A recogniser answers
  // the state it wants; the application decides.
  virtual void touchBegan(PLMPoint p, double time);
  virtual void touchMoved(PLMPoint p, double time);
  virtual void touchEnded(PLMPoint p, double time);
  virtual void touchCancelled();
  // Back to Possible after a touch sequence.
  virtual void reset();
  // What the recogniser asks for after the last touch (Possible: nothing yet).
  PLMUIGestureRecognizerState wanted() const { return wanted_; }
  void clearWanted() { wanted_ = PLMUIGestureRecognizerState::Possible; }

 protected:
  void want(PLMUIGestureRecognizerState s) { wanted_ = s; }
  PLMPoint location_;
  PLMPoint start_;
  double startTime_ = 0;
  bool touching_ = false;

 private:
  friend class PLMUIView;
  PLMUIView* view_ = nullptr;
  PLMUIGestureRecognizerState state_ = PLMUIGestureRecognizerState::Possible;
  PLMUIGestureRecognizerState wanted_ = PLMUIGestureRecognizerState::Possible;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  std::vector<Action> targets_;
  std::vector<std::weak_ptr<PLMUIGestureRecognizer>> failureRequirements_;
};

class PLMUITapGestureRecognizer : public PLMUIGestureRecognizer {
 public:
  using PLMUIGestureRecognizer::PLMUIGestureRecognizer;
  const char* kind() const override { return "tap"; }
  void touchMoved(PLMPoint p, double time) override;
  void touchEnded(PLMPoint p, double time) override;
};

class PLMUILongPressGestureRecognizer : public PLMUIGestureRecognizer {
 public:
  using PLMUIGestureRecognizer::PLMUIGestureRecognizer;
  const char* kind() const override { return "longPress"; }
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double d) { minimumPressDuration_ = d; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double m) { allowableMovement_ = m; }
  void touchBegan(PLMPoint p, double time) override;
  void touchMoved(PLMPoint p, double time) override;
  void touchEnded(PLMPoint p, double time) override;
  void reset() override;
  // The UI clock says the minimum duration passed for the touch that began at `time`.
  void pressTimeReached(double beganAt);

 private:
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
};

// A quick straight stroke in one of its directions: recognised (at once, not continued)
// once the touch has travelled kMinimumDistance along an allowed direction, within
// kMaximumDuration of going down and at most 30 degrees off it; it fails on a stroke
// that goes elsewhere, lingers or ends short.
enum class PLMUISwipeGestureRecognizerDirection : unsigned { Right = 1, Left = 2, Up = 4, Down = 8 };

class PLMUISwipeGestureRecognizer : public PLMUIGestureRecognizer {
 public:
  static constexpr double kMinimumDistance = 50;
  static constexpr double kMaximumDuration = 0.5;
  using PLMUIGestureRecognizer::PLMUIGestureRecognizer;
  const char* kind() const override { return "swipe"; }
  // A mask of PLMUISwipeGestureRecognizerDirection values; Right by default.
  unsigned direction() const { return direction_; }
  void setDirection(unsigned mask) { direction_ = mask; }
  void setDirection(PLMUISwipeGestureRecognizerDirection d) { direction_ = static_cast<unsigned>(d); }
  void touchMoved(PLMPoint p, double time) override;
  void touchEnded(PLMPoint p, double time) override;

 private:
  void judge(PLMPoint p, double time, bool ended);
  unsigned direction_ = static_cast<unsigned>(PLMUISwipeGestureRecognizerDirection::Right);
};

class PLMUIPanGestureRecognizer : public PLMUIGestureRecognizer {
 public:
  using PLMUIGestureRecognizer::PLMUIGestureRecognizer;
  const char* kind() const override { return "pan"; }
  PLMPoint translationInView(const PLMUIView* view) const;
  void setTranslation(PLMPoint translation, const PLMUIView* view);
  // Points per second, from the last moves.
  PLMPoint velocityInView(const PLMUIView* view) const;
  void setVelocity(PLMPoint v) { velocity_ = v; }
  size_t maximumNumberOfTouches() const { return maxTouches_; }
  void setMaximumNumberOfTouches(size_t n) { maxTouches_ = n; }
  void touchBegan(PLMPoint p, double time) override;
  void touchMoved(PLMPoint p, double time) override;
  void touchEnded(PLMPoint p, double time) override;
  void reset() override;

 protected:
  virtual bool mayBegin(PLMPoint delta) const;
  PLMPoint translationOrigin_;
  PLMPoint velocity_;
  PLMPoint lastPoint_;
  double lastTime_ = 0;
  size_t maxTouches_ = 10;
};

class PLMUIScreenEdgePanGestureRecognizer : public PLMUIPanGestureRecognizer {
 public:
  using PLMUIPanGestureRecognizer::PLMUIPanGestureRecognizer;
  const char* kind() const override { return "edgePan"; }
  PLMUIRectEdge edges() const { return edges_; }
  void setEdges(PLMUIRectEdge e) { edges_ = e; }
  void touchBegan(PLMPoint p, double time) override;

 protected:
  bool mayBegin(PLMPoint delta) const override;

 private:
  PLMUIRectEdge edges_ = PLMUIRectEdge::Left;
  bool nearEdge_ = false;
};
