#pragma once
// The tabs the editors of a new entry share (server, filter, rewrite), so that a new
// entry of any of the three kinds can be started from any of them. A tab of another
// kind puts that kind's editor, empty, in this editor's place (what was typed here is
// dropped); the current tab brings the form back to its top. The bar springs up on the
// editor's first appearance only when the editor was opened with fade-in: an editor
// that took another's place keeps the bar still.
//
// Contract: main thread only; the editor owns its tabs and they act only while it lives.
#include <cstdint>
#include <memory>

#include "ui/kit/PLMSwitchBar.h"

class PLMListSheetViewController;

class PLMEditorTabs {
 public:
  enum class Kind : uint8_t { Server, Filter, Rewrite };
  PLMEditorTabs(PLMListSheetViewController& editor, Kind kind, bool fadeIn);

  // Builds the bar in the editor's view (from its sheetDidLoad); an editor of an
  // existing entry, or one for a given target, shows none.
  void install(bool shown);
  // From the editor's viewDidAppear.
  void didAppear();
  // What a tap on the tab of `kind` does.
  void select(Kind kind);

  bool fadeIn() const { return fadeIn_; }
  // None until installed, and for an editor without tabs.
  const std::shared_ptr<PLMSwitchBar>& bar() const { return bar_; }

 private:
  PLMListSheetViewController& editor_;
  Kind kind_;
  bool fadeIn_;
  bool firstAppearance_ = true;
  std::shared_ptr<PLMSwitchBar> bar_;
};
