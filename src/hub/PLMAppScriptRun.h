#pragma once
// A script run inside the application, for the task log sheet: the script API the
// engine's tasks and the intents use (one runner), in a context of the debug kind. It
// differs from an intents run only where the sheet shows it live: an uncaught
// exception is written and reported but the run goes on, requests start at once, and
// there is no $parameter; after $done nothing of the API has an effect any more.
//
// Contract: start() on the main queue; every handler runs on the main queue. The run
// holds nothing of its caller: a caller that goes keeps the script running, unseen.
// The hub owns the one that starts them (hub->appScriptRuns()).
#include <functional>
#include <string>

class PLMAppScriptRun {
 public:
  struct Handlers {
    // A console line or an error line of the run, in order.
    std::function<void(const std::string& line)> onLine;
    // An uncaught exception's text, after its line.
    std::function<void(const std::string& text)> onException;
    // Nothing of the run is pending any more (timers and requests came back).
    std::function<void()> onFinished;
  };

  // False when no debug context is free: nothing is evaluated and no handler runs.
  bool start(const std::string& script, Handlers handlers);
  // The head line of the sheet's log: system, version, build and the application's
  // version.
  static std::string headLine();
};
