// Swipes fed as a person's strokes: recognised in their directions only, and not when
// they stray, linger or end short; a swipe waited on by a scroll view wins the touch.
#include <gtest/gtest.h>

#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIScrollView.h"

namespace {

using Direction = PLMUISwipeGestureRecognizerDirection;

struct Stroke {
  const char* name;
  unsigned directions;
  PLMPoint from, to;
  double seconds;
  bool recognised;
};

}  // namespace

TEST(PLMUISwipeGestureRecognizerTest, StrokesByDirectionDistanceAngleAndTime) {
  const unsigned left = static_cast<unsigned>(Direction::Left), right = static_cast<unsigned>(Direction::Right),
                 up = static_cast<unsigned>(Direction::Up), down = static_cast<unsigned>(Direction::Down);
  const Stroke strokes[] = {
      {"quick right", right, {100, 400}, {220, 400}, 0.2, true},
      {"quick left against right", right, {220, 400}, {100, 400}, 0.2, false},
      {"left in a left|right mask", left | right, {220, 400}, {100, 400}, 0.2, true},
      {"down", down, {200, 300}, {200, 420}, 0.2, true},
      {"up as down", down, {200, 420}, {200, 300}, 0.2, false},
      {"up", up, {200, 420}, {200, 300}, 0.2, true},
      {"short of the distance", right, {100, 400}, {140, 400}, 0.2, false},
      {"slow", right, {100, 400}, {220, 400}, 1.5, false},
      {"diagonal beyond 30 degrees", right, {100, 400}, {200, 480}, 0.2, false},
      {"slightly off its axis", right, {100, 400}, {200, 430}, 0.2, true},
  };
  for (const Stroke& s : strokes) {
    SCOPED_TRACE(s.name);
    PLMUIHeadless ui;
    auto root = std::make_shared<PLMUIViewController>();
    ui.setRoot(root);
    auto swipe = std::make_shared<PLMUISwipeGestureRecognizer>();
    swipe->setDirection(s.directions);
    int fired = 0;
    swipe->addTarget([&](PLMUIGestureRecognizer& r) {
      EXPECT_EQ(r.state(), PLMUIGestureRecognizerState::Recognized);
      fired++;
    });
    root->view()->addGestureRecognizer(swipe);
    ui.drag(s.from, s.to, 8, s.seconds);
    EXPECT_EQ(fired, s.recognised ? 1 : 0);
  }
}

// A scroll view whose pan waits for the swipe: a horizontal stroke is the swipe's, a
// vertical one scrolls.
TEST(PLMUISwipeGestureRecognizerTest, APanThatWaitsForItLosesTheStroke) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto scroll = std::make_shared<PLMUIScrollView>(PLMRect{0, 0, 390, 844});
  scroll->setContentSize({390, 3000});
  root->view()->addSubview(scroll);
  auto swipe = std::make_shared<PLMUISwipeGestureRecognizer>();
  swipe->setDirection(static_cast<unsigned>(Direction::Left) | static_cast<unsigned>(Direction::Right));
  int swipes = 0;
  swipe->addTarget([&](PLMUIGestureRecognizer&) { swipes++; });
  root->view()->addGestureRecognizer(swipe);
  PLMUIGestureRecognizer* swipeRaw = swipe.get();
  scroll->panGestureRecognizer()->shouldRequireFailureOf =
      [swipeRaw](PLMUIGestureRecognizer&, PLMUIGestureRecognizer& other) { return &other == swipeRaw; };
  ui.drag({300, 400}, {150, 405}, 8, 0.2);
  EXPECT_EQ(swipes, 1);
  EXPECT_EQ(scroll->contentOffset().y, 0);
  ui.drag({200, 600}, {200, 300}, 8, 0.3);
  EXPECT_EQ(swipes, 1);
  EXPECT_GT(scroll->contentOffset().y, 100);
}
