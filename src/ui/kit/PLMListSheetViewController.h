#pragma once
// The list-and-form sheet the screens stand on. A screen derives from it, says in its
// options how its sheet looks and leaves, answers `sections()` from its own state as
// rows of data (PLMListRow), and sets up its title and bar buttons in `sheetDidLoad`.
// The sheet does the rest: the container (title bar, table, the floating search field
// when asked), the dismissal, the table's data source and delegate, selection,
// choices, fields, switches, text buttons, swipe actions, context menus, moves, and
// alerts through PLMAlert. See src/ui/screens/README.md for a whole screen.
//
// Contract
// * Main thread only.
// * loadView and viewDidLoad belong to the sheet. In viewDidLoad it wires the table,
//   the left (dismiss) button, the title button, the search field and the dismissal
//   gestures, calls `sheetDidLoad`, then builds the rows with `sections()`.
// * Rows are built again only by reload, update or reloadRows: a screen calls one after
//   changing the state its rows show. A typed field or a flipped switch
//   updates the shown row at once (its handler stores the value where the screen keeps
//   it). After a move the sheet builds the rows again itself.
// * Dismissal: the left button dismisses without interaction (hidden with kNone). On a
//   phone-width page the gestures of `dismissal` dismiss interactively
//   (PLMLeftToRightTransitioningController); a drag is refused while the search field is
//   being typed in. On a wide page the platform's own presentation runs and no
//   recogniser exists.
// * A tap on a row first deselects it; while the sheet is being dismissed a tap does
//   nothing. A row highlights only when a tap does something (PLMListRow::acts).
// * Handlers the screen hands over (rows, headers, bar buttons, onTap, guarded, and
//   alerts presented through PLMAlert) run only while the screen lives, so they may
//   capture `this`.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIActivityViewController.h"

class PLMTileGridCell;

// How a sheet can be pushed away on a phone-width page.
enum class PLMListDismissal : uint8_t {
  kEdgeAndDrag,  // a pan from the left edge, or a rightward drag anywhere
  kEdge,         // the edge pan only (lists whose rows move, forms)
  kNone,         // a screen that is not presented (a root screen): no dismiss button either
};

struct PLMListSheetOptions {
  PLMUITableViewStyle style = PLMUITableViewStyle::InsetGrouped;
  // The title bar's right, extra and alternate buttons (hidden until a screen uses them).
  bool fullBarButton = false;
  // The floating search field; the screen hears the text in searchTextDidChange.
  bool searchBar = false;
  PLMListDismissal dismissal = PLMListDismissal::kEdgeAndDrag;
  // A soft haptic when an interactive dismissal begins.
  bool dismissHaptic = false;
  // The platform's swipe-down never closes the sheet.
  bool modalInPresentation = false;
  // A tap on the title scrolls the list to its top.
  bool titleScrollsToTop = true;
  // A quick downward drag of the list ends text entry (forms, searches).
  bool endEditingOnScroll = false;
  // Always editing: rows of sections with onMove show their handles; rows still select.
  bool editing = false;
  // The table's row height; 0 keeps the container's.
  double rowHeight = 0;
};

enum class PLMListBarSlot : uint8_t { kLeft, kRight, kExtra, kAlternate, kOptional, kFar };

class PLMListSheetViewController : public PLMLeftToRightTransitioningController,
                                   public PLMUITableViewDataSource,
                                   public PLMUITableViewDelegate,
                                   public PLMUISearchBarDelegate {
 public:
  explicit PLMListSheetViewController(PLMListSheetOptions options = {});
  ~PLMListSheetViewController() override;
  std::string className() const override { return "PLMListSheetViewController"; }
  void loadView() final;
  void viewDidLoad() final;

  const PLMListSheetOptions& options() const { return options_; }
  PLMTableViewContainerView& container() const { return *container_; }
  PLMUITableView& tableView() const { return *container_->tableView(); }

  // Builds the rows again from the screen's state and shows them all.
  void reload();
  // Builds the rows again and shows what changed, worked out from the sections' ids:
  // when sections only came, or only went, and the others kept their rows, the new ones
  // fade in (the gone ones out) and the others keep their cells and headers, which act
  // on the rows they stand for now. When every section stays and, by the rows' ids, rows
  // only came into one of them, or only went from it (a fold), those rows fade in or
  // out, the rest of the list moves to make room or close up and keeps its cells, and
  // that section's header is filled again in place (its fold mark turns). Rows of a
  // section made as the table shows them are compared only when their number changed.
  // Anything else (sections both coming and going, moved, or without ids; rows of
  // several sections, moved or without ids; nothing coming or going) reloads.
  void update();
  // What the last update worked out from the sections' ids.
  const PLMListChange& lastChange() const { return lastChange_; }
  // Builds the rows again and redraws the rows (of the sections listing theirs, or of a
  // long list naming its rows' ids) whose id `shows` picks; all when the sections' sizes
  // changed.
  void reloadRowsWhere(const std::function<bool(const std::string& id)>& shows);
  void reloadRows(const std::vector<PLMIndexPath>& rows);
  // Builds the rows again and fills the cells in view of the rows whose id `shows` picks
  // again where they stand (the cells stay: no fade, no new cell); reloads when the
  // sections' sizes changed. Answers the ids of the rows filled again.
  std::vector<std::string> refillRowsWhere(const std::function<bool(const std::string& id)>& shows);
  const std::vector<PLMListSection>& shownSections() const { return sections_; }
  // The row shown at the index path; nullptr outside the sections.
  const PLMListRow* rowAt(const PLMIndexPath& ip);
  // Where the section or the row (of the sections listing theirs, and of long lists
  // that give their rows' ids) with the id stands.
  std::optional<int64_t> sectionWithId(const std::string& id) const;
  std::optional<PLMIndexPath> rowWithId(const std::string& id) const;
  // The row with `rowId` in the section with `sectionId` (a row id need be unique only in
  // its section: a server in its group and as a policy's member).
  std::optional<PLMIndexPath> rowWithId(const std::string& sectionId, const std::string& rowId) const;
  // The header view the table shows now for the section with the id, when it is a
  // `View` (the section's header kind makes one); nullptr otherwise.
  template <class View>
  std::shared_ptr<View> headerWithId(const std::string& id) const {
    const auto section = sectionWithId(id);
    return section ? std::dynamic_pointer_cast<View>(tableView().headerViewForSection(*section)) : nullptr;
  }

  void setSheetTitle(const PLMText& title);
  // A bar button with the bundle image in the slot, running `action` on a tap; the
  // left slot replaces the dismiss button.
  std::shared_ptr<PLMUIButton> setBarButton(PLMListBarSlot slot, const char* image, std::function<void()> action);
  // Runs `action` on a tap (touch up inside) of the control while the screen lives.
  void onTap(PLMUIControl& control, std::function<void(PLMUIControl&)> action);
  void onTap(PLMUIControl& control, std::function<void()> action);
  void dismissButtonClicked();
  void titleButtonClicked();
  // Stops a scroll in flight and shows the list from its top.
  void scrollToTop();
  // Row `row` of the first section, brought to the middle of the list once the sheet
  // has loaded (an opener aiming at one entry); 0, or a row past the list, brings none.
  void setTargetRow(int64_t row);
  int64_t targetRow() const { return targetRow_; }
  // What the list's scrolling tells the screen that shows the sheet (a panel tells its
  // main screen): how far the list is pulled down past its top (negative: scrolled into
  // it), and a quick swipe as it is let go (true: up).
  std::function<void(double distance)> onPull;
  std::function<void(bool up)> onQuickSwipe;
  // The list came to rest after the reader moved it (let go without a fling, or the
  // fling ended).
  std::function<void(PLMUIScrollView&)> onRest;
  void scrollViewDidScroll(PLMUIScrollView& scrollView) override;
  void scrollViewWillEndDragging(PLMUIScrollView& scrollView, PLMPoint velocity, PLMPoint& targetOffset) override;
  void scrollViewDidEndDragging(PLMUIScrollView& scrollView, bool decelerate) override;
  void scrollViewDidEndDecelerating(PLMUIScrollView& scrollView) override;
  // The share sheet for the items, pointing at `source` on a large screen; saving to
  // the photo library is not offered. Presented by the sheet (not interactively).
  std::shared_ptr<PLMUIActivityViewController> presentShareSheet(std::vector<PLMUIActivityItem> items,
                                                                 PLMUIView* source);
  // The loading overlay over the window, then `work` after `delay` seconds (the pause
  // that lets the overlay show); the overlay goes afterwards, also when the screen has
  // gone meanwhile and `work` did not run.
  void withLoadingOverlay(double delay, std::function<void()> work);
  // `f`, run only while the sheet lives: for the pieces a screen hands part of its work
  // to (its menus, sheets and stores' completions), which may answer after it went.
  template <class F>
  auto whileAlive(F f) const {
    return [alive = weak_from_this(), f = std::move(f)](auto&&... args) mutable {
      if (alive.lock()) f(std::forward<decltype(args)>(args)...);
    };
  }
  // The sheet's first load: until endFirstLoad, it takes no touches and cannot be
  // dismissed, and a spinner as large as the dismiss button stands in its place; the end
  // brings the button back, growing, while the spinner shrinks away, and touches return
  // once that is done.
  void beginFirstLoad();
  void endFirstLoad();
  const std::shared_ptr<PLMUIActivityIndicatorView>& firstLoadSpinner() const { return firstLoadSpinner_; }

  int64_t numberOfSectionsInTableView(PLMUITableView& table) final;
  int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) final;
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  std::optional<std::string> titleForHeaderInSection(PLMUITableView& table, int64_t section) final;
  std::optional<std::string> titleForFooterInSection(PLMUITableView& table, int64_t section) final;
  bool canMoveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  void moveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& from, const PLMIndexPath& to) final;
  double heightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  double estimatedHeightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  double heightForHeaderInSection(PLMUITableView& table, int64_t section) final;
  double heightForFooterInSection(PLMUITableView& table, int64_t section) final;
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) final;
  PLMUIViewPtr viewForFooterInSection(PLMUITableView& table, int64_t section) final;
  bool shouldHighlightRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  void didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) final;
  std::optional<PLMUISwipeActionsConfiguration> trailingSwipeActionsForRowAtIndexPath(PLMUITableView& table,
                                                                                      const PLMIndexPath& ip) final;
  std::optional<PLMUISwipeActionsConfiguration> leadingSwipeActionsForRowAtIndexPath(PLMUITableView& table,
                                                                                     const PLMIndexPath& ip) final;
  std::shared_ptr<PLMUIContextMenuConfiguration> contextMenuConfigurationForRowAtIndexPath(PLMUITableView& table,
                                                                                           const PLMIndexPath& ip,
                                                                                           PLMPoint point) final;
  PLMIndexPath targetIndexPathForMove(PLMUITableView& table, const PLMIndexPath& from,
                                      const PLMIndexPath& proposed) final;
  void searchBarTextDidBeginEditing(PLMUISearchBar& bar) final;
  void searchBarTextDidEndEditing(PLMUISearchBar& bar) final;
  void searchBarTextDidChange(PLMUISearchBar& bar, const std::string& text) final;
  void searchBarSearchButtonClicked(PLMUISearchBar& bar) final;

 protected:
  // The rows, from the screen's state.
  virtual std::vector<PLMListSection> sections() = 0;
  // Title, bar buttons and the screen's own wiring, once the view has loaded.
  virtual void sheetDidLoad() {}
  // The sheet's view: the kit's container by default, a screen's own of that shape.
  virtual std::shared_ptr<PLMTableViewContainerView> makeContainerView();
  virtual void searchTextDidChange(const std::string& text) {}
  // The keyboard's search button, with the field's text; the field then ends editing.
  virtual void searchButtonClicked(const std::string& text) {}
  bool refusesDragDismiss() const override;
  void interactiveDismissalWillBegin() override;

  // Gives `cell` (once) a long press of the reorder delay on `on` (the cell itself when
  // null) that runs `begin` when it starts farther than `fromX` from the cell's left
  // edge; a press nearer is left to the edge swipe or to a control there.
  void reorderOnLongPress(PLMUITableViewCell& cell, double fromX, std::function<void()> begin, PLMUIView* on = nullptr);

  // `f`, run only while the screen lives (for timers and completions).
  template <class F>
  auto guarded(F f) {
    return whileAlive(std::move(f));
  }

 private:
  PLMListRow* mutableRowAt(const PLMIndexPath& ip);
  // Fills `cell` with the row at `ip` by its kind, then its controls and configure.
  void fillCell(PLMUITableViewCell& cell, const PLMIndexPath& ip, const PLMListRow& row);
  // The id of the row at `ip` (a long list's without making the row when it can).
  std::string rowIdAt(const PLMIndexPath& ip);
  // Where the cell holding `view` stands now (sections may have come or gone since it
  // was filled), else `filled`.
  PLMIndexPath placeOf(const PLMUIView* view, const PLMIndexPath& filled);
  // The section whose header (or footer) `view` is now, else `filled`.
  int64_t sectionOf(const PLMUIView* view, bool header, int64_t filled);
  const PLMListCellKind& kindOf(const PLMListSection& section, const PLMListRow& row) const;
  void rebuild();
  void scrollToTargetRowSoon();
  void registerKind(const PLMListCellKind& kind);
  PLMUIViewPtr headerFooterView(int64_t section, bool header);
  void fillHeaderFooter(PLMUITableViewHeaderFooterView& view, int64_t section, bool header);
  // Rows of one section came or went, worked out by their ids: done in place.
  bool updateRowsInPlace(const std::vector<PLMListSection>& was);
  void attachHeaderMenu(PLMUIView& view, int64_t section);
  void attachHeaderTap(PLMUIView& view, int64_t section);
  void bindControls(const PLMListControls& controls, const PLMIndexPath& ip);
  void bindTiles(PLMTileGridCell& cell, const PLMIndexPath& ip);
  void choose(const PLMIndexPath& ip);
  std::optional<PLMUISwipeActionsConfiguration> swipeActions(const PLMIndexPath& ip, bool trailing);

  PLMListSheetOptions options_;
  std::string name_;
  std::shared_ptr<PLMTableViewContainerView> container_;
  std::vector<PLMListSection> sections_;
  PLMListChange lastChange_;
  // Rows of long sections made so far, until the next build.
  std::map<PLMIndexPath, PLMListRow> made_;
  std::set<std::string> registered_;
  int64_t targetRow_ = 0;
  // The context menus of header views: the section each view shows now.
  class HeaderMenus;
  std::shared_ptr<HeaderMenus> headerMenus_;
  // The header views that take taps, and the section each was filled for.
  struct HeaderTap {
    std::weak_ptr<PLMUIView> view;  // gone: another view stands at that address now
    int64_t section = 0;
  };
  std::map<const PLMUIView*, HeaderTap> headerTaps_;
  std::shared_ptr<PLMUIActivityIndicatorView> firstLoadSpinner_;
};
