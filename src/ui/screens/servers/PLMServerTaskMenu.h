#pragma once
// The tasks a menu of the server panel runs with what the menu stands on (the server
// chosen for "proxy", a policy's name, a server's tag, a member's name): every enabled
// event-interaction task of the configuration, in its order, offered only while the
// engine is connected. A run shows the loading overlay until the engine answers, then
// the answer's title and message in the kit's alert (as HTML when only "htmlMessage"
// came), or a warning when the answer holds neither; an answer that comes after the
// screen went shows nothing.
//
// Contract: main queue only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/kit/PLMListRow.h"

class PLMEngineControl;
class PLMListSheetViewController;
class PLMTaskStore;
struct PLMTaskRecord;

class PLMServerTaskMenu {
 public:
  PLMServerTaskMenu(std::shared_ptr<PLMEngineControl> engine, std::shared_ptr<PLMTaskStore> tasks)
      : engine_(std::move(engine)), tasks_(std::move(tasks)) {}

  // The inline submenu (under "ellipsis") with `leading` first; none while the engine is
  // not connected or without a task to offer.
  std::optional<PLMListMenuItem> submenu(PLMListSheetViewController& screen, const std::string& parameter,
                                         std::vector<PLMListMenuItem> leading = {}) const;

  // What an answer shows; none: the warning.
  struct Answer {
    std::string title, message;
    bool html = false;
  };
  static std::optional<Answer> answerOf(const PLMValue& result);
  // A task's symbol in the menu: its own for a "<name>.system" image, else the default.
  static std::string symbolOf(const PLMTaskRecord& task);

 private:
  void run(PLMListSheetViewController& screen, const PLMTaskRecord& task, const std::string& parameter) const;
  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMTaskStore> tasks_;
};
