#pragma once
// The controls of the server list's headers: the fold arrow at a title and its turn, the
// split of a header's tap between the latency test (its icon side) and the fold, and the
// spring of the tapped header's icon when a test starts.
//
// Contract: main queue only.
#include <functional>
#include <memory>

#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIControls.h"

class PLMListSheetViewController;
class PLMTableViewHeaderView;

struct PLMServerListHeaderControls {
  // The width of a header's icon side, where a tap tests the latency.
  static constexpr double kTestRegionWidth = 78;

  // A header's title arrow: shown or not, turned down while `unfolded`; a control named
  // `name` whose tap runs `toggle` (while `list` lives) when there is one, else only the
  // mark of the fold. The view may have shown another header before: all of it is set.
  static void showArrow(PLMListSheetViewController& list, PLMUIButton& arrow, bool shown, bool unfolded,
                        const PLMText& name, std::function<bool()> toggle);
  // The arrow of a title header turns to the new state; the header takes no tap until it
  // stands.
  static void turnArrow(const std::shared_ptr<PLMTableViewHeaderView>& header, bool unfolded);
  // A header's tap: `test` on the icon side (`icon`, looked up before the test draws the
  // list again, springs when it starts; none: nothing does), `fold` further right.
  static std::function<void(PLMPoint)> testOrFold(std::function<bool()> test, std::function<bool()> fold,
                                                  std::function<std::shared_ptr<PLMUIView>()> icon);
  // The icon grows by half and springs back.
  static void bounceIcon(const std::shared_ptr<PLMUIView>& icon);
};
