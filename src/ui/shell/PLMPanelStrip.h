#pragma once
// The main screen's strip of panels: one cell per panel kind, in the order the look
// store keeps, with the kind's title and background and an image that says whether
// what the panel shows is on; the selected panel's cell carries the indicator.
//
// A tap selects a panel (a tap on the selected one goes to the shown panel instead), a
// quick stroke on the content below moves to the neighbour, and a long press opens the
// panel's screen from `screen` (with none behind it, a firework shows the press was
// taken). The owner shows the selected panel's content (`show`). The strip follows the
// switches and the look store for as long as it lives; it takes the stored order only
// when told (`updatePanelOrder`) or when the order or the strip's size changes. Main
// thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "platform/PLMSignal.h"
#include "ui/platform/PLMUICollectionView.h"

class PLMDashboardLook;
class PLMDataPanelCollectionViewCell;
class PLMMainView;
class PLMSwitches;
class PLMUIViewController;

class PLMPanelStrip : public PLMUICollectionViewDataSource,
                      public PLMUICollectionViewDelegate,
                      public std::enable_shared_from_this<PLMPanelStrip> {
 public:
  struct Stores {
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMDashboardLook> look;
  };
  struct Hooks {
    // Shows the content of the selected `kind`; `slide` brings it in from the side it
    // lies on (`forward`: from the right).
    std::function<void(PLMPanelKind kind, bool slide, bool forward)> show;
    // A tap on the selected panel.
    std::function<void()> reselected;
  };
  PLMPanelStrip(Stores stores, std::shared_ptr<PLMMainView> view, std::weak_ptr<PLMUIViewController> screen,
                Hooks hooks);

  // Becomes the strip's data source and delegate, takes the strokes on the content and
  // follows the stores.
  void install();
  // The main view's background behind the content of `kind`.
  static PLMUIColorPtr contentBackground(PLMPanelKind kind);

  // Takes the look store's order.
  void updatePanelOrder();
  // The kind shown at a position; the position of a kind, or -1.
  std::optional<PLMPanelKind> kindAtPosition(int64_t item) const;
  int64_t positionOfKind(PLMPanelKind kind) const;
  // The first kind of the order (the server panel without one).
  PLMPanelKind firstKind() const;

  const PLMIndexPath& selectedIndexPath() const { return selected_; }
  // Marks a position selected without showing it.
  void setSelectedIndexPath(const PLMIndexPath& ip) { selected_ = ip; }
  // Draws the strip's selection (no delegate call).
  void drawSelection();
  // Selects the panel at `ip` and has it shown. `forced` shows it again when selected.
  void select(const PLMIndexPath& ip, bool slide, bool forced);
  void selectKind(PLMPanelKind kind);
  // The strokes: the next panel, the previous one.
  void selectNext();
  void selectPrevious();
  void reload();
  void reloadKind(PLMPanelKind kind);
  // A long press on the panel at a position.
  void panelLongPressed(PLMDataPanelCollectionViewCell& cell, int64_t item);
  // The screen's new width on a big screen: up to 468 the tiny strip (its panels as
  // wide as the screen), wider the full one. A change of size takes the stored order
  // again and selects the server panel once the top bar has its new height.
  void fitWidth(double width);

  int64_t numberOfItemsInSection(PLMUICollectionView& view, int64_t section) override;
  PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  bool shouldHighlightItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) override;

 private:
  // The top bar rests (no panel's bounce moves it).
  bool topBarAtRest() const;
  void selectBeside(int64_t step);

  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  std::weak_ptr<PLMUIViewController> screen_;
  Hooks hooks_;
  PLMIndexPath selected_{0, 0};
  // The order as last taken from the look store.
  std::vector<PLMPanelKind> order_;
  PLMConnections connections_;
};
