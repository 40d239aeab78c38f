#pragma once
// What the editor sheets share around a save: the close and save pair of bar buttons,
// and the alert that tells a saved line (TITLE_SUCCESS over the line, one Done button),
// shown on the sheet or, once the sheet has closed, on the whole screen below it.
//
// Contract: main thread only.
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/PLMAlert.h"

class PLMListSheetViewController;
class PLMUIButton;
class PLMLeftToRightTransitioningController;

struct PLMCloseAndSave {
  std::shared_ptr<PLMUIButton> close, save;
};
// The close button at the left (none: the sheet closes, asking first when it holds edits)
// and the save button at the right.
PLMCloseAndSave PLMSetCloseAndSave(PLMListSheetViewController& sheet, std::function<void()> save,
                                   std::function<void()> close = {});

// The alert that tells `line` was saved; Done runs `done`.
PLMAlert PLMSuccessAlert(const std::string& line, std::function<void()> done = {});
// Closes `sheet`, then tells `line` on the screen that presented it (the whole screen
// holding it, when that is a child); nothing is told when that screen went meanwhile.
void PLMTellSuccessBelow(PLMLeftToRightTransitioningController& sheet, const std::string& line);
// The same with an alert of the caller's.
void PLMTellBelow(PLMLeftToRightTransitioningController& sheet, PLMAlert alert);
