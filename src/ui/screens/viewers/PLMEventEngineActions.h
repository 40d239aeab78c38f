#pragma once
// What the event viewer's row menu does to a recorded script engine: a finished task run
// again in the engine with its log followed, and a running engine stopped, asked first.
//
// Contract: main queue only. The actions live as long as their viewer, which presents
// what they open and ask; what comes back after the viewer went (the engine's answer)
// does nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PLMEngineControl;
class PLMJSEngineInfo;
class PLMListSheetViewController;

class PLMEventEngineActions {
 public:
  PLMEventEngineActions(PLMListSheetViewController& viewer, std::shared_ptr<PLMEngineControl> engine);

  bool engineConnected() const;
  // A finished task runs again only while the engine is connected and its script (the
  // cached copy of a remote one, else the local file) is at hand.
  bool canEvaluate(const PLMJSEngineInfo& record) const;
  // The log sheet, then the task run again; `ran` once the engine answered (an engine
  // that did not answer is said).
  void evaluate(const PLMJSEngineInfo& record, std::function<void()> ran);
  // Asks, then stops the engine; `stopped` afterwards whatever the engine said (the row
  // shows what the log holds either way); a stop the engine did not confirm is said.
  void confirmStop(const PLMJSEngineInfo& record, std::function<void()> stopped);

 private:
  static std::optional<std::string> javascriptOfTask(const std::string& location);

  PLMListSheetViewController& viewer_;
  std::shared_ptr<PLMEngineControl> engine_;
};
