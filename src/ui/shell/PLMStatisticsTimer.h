#pragma once
// The main screen's one-second statistics timer. While the engine is connected each
// tick asks the statistics store; its answer sets the circle button's turn to the
// traffic, tells the owner (which refreshes what shows the statistics), and, five
// seconds after the start, shows or hides the warning that the network path is not
// usable. While the engine is down a tick only hides that warning.
//
// The main screen starts it when its view loads and again on entering the
// foreground, stops it in the background, and tells it when the engine stops (the
// next start is timed afresh). Main thread only; an answer after the owner has gone
// is dropped.
#include <functional>
#include <memory>
#include <optional>

class PLMCircleRotation;
class PLMEngineControl;
class PLMMainView;
class PLMStatisticsStore;
class PLMUITimer;

class PLMStatisticsTimer : public std::enable_shared_from_this<PLMStatisticsTimer> {
 public:
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMStatisticsStore> statistics;
  };
  // `answered` runs after each answer, once the turn follows it.
  PLMStatisticsTimer(Stores stores, std::shared_ptr<PLMMainView> view, std::shared_ptr<PLMCircleRotation> rotation,
                     std::function<void()> answered);
  ~PLMStatisticsTimer();

  // (Re)starts the ticks with one at once.
  void start();
  void stop();
  void engineStopped() { startDate_.reset(); }
  // The answer of a tick made at `tickTime` (the view clock's seconds).
  void handleAnswer(double tickTime);

 private:
  void tick();

  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  std::shared_ptr<PLMCircleRotation> rotation_;
  std::function<void()> answered_;
  std::shared_ptr<PLMUITimer> timer_;
  // The engine's start on the view clock, known from the first connected tick.
  std::optional<double> startDate_;
};
