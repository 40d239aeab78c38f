#pragma once
// The turn of the circle button's image while the engine runs. It pauses where it
// stands and resumes from that angle, so a status change never restarts it from 0, and
// its speed follows the engine's total traffic: faster at once, slower one band per
// statistics answer, each change continuing from the angle shown; with nothing flowing
// it turns slowest. The open long-press menu's mode image follows the same rule on its
// own turn.
//
// Owned by the main screen, which keeps it turning while the engine is up; the
// statistics timer hands it each answer's total speed. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/platform/PLMUILayer.h"

class PLMVisualEffectButton;

class PLMCircleRotation {
 public:
  explicit PLMCircleRotation(std::shared_ptr<PLMVisualEffectButton> circleButton);

  // One slow turn for ever: the circle button's, and the menu's mode description's.
  static PLMUIBasicAnimation restingTurn();
  // Seconds per turn for a total speed in bytes per second.
  static double durationForSpeed(uint64_t bytesPerSecond);
  // The next seconds per turn: faster at once, slower by one band per answer.
  static double nextDuration(double current, double target);

  bool isRotating() const;
  // One turn in seconds (0 without a turn).
  double duration() const;
  // The angle shown now, in radians from 0 to 2π.
  double angle() const;

  // Adds the turn, or resumes a paused one where it stopped.
  void keepRotating();
  // Stops the turn where it stands (nothing without one, or when paused already).
  void pause();
  // A statistics answer: `total` is the speed of the listed connections (none: no
  // list came, which changes nothing). It turns while `engineOn` and takes the speed's
  // band from the angle shown; so does the menu's image while it turns.
  void followTraffic(std::optional<uint64_t> total, bool engineOn);
  // The layer of the open menu's turning mode image (none while the menu is closed).
  void setMenuImageLayer(std::function<PLMUILayer*()> layer) { menuImageLayer_ = std::move(layer); }
  // The next band for `total` on a layer's turn under `key`, from the angle it shows.
  static void followSpeed(PLMUILayer& layer, const char* key, uint64_t total);

 private:
  PLMUILayer& layer() const;
  std::shared_ptr<PLMVisualEffectButton> circleButton_;
  std::function<PLMUILayer*()> menuImageLayer_;
};
