#pragma once
// The rows of a list sheet as data. A screen answers its sections from its own state;
// each row names its cell kind (a row of the kind table, PLMListCellKind) and carries
// what the kind shows and what the user may do with the row: select it, choose one of
// its options, type into its field, flip its switch, tap its button, swipe it, open its
// context menu, move it within its section. Nothing here holds a row's index: handlers
// capture the values they act on, so no screen switches on section or row numbers.
//
// Handlers may capture the screen by a plain `this`: the list sheet runs them only
// while the screen lives (PLMListSheetViewController).
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUITableView.h"
#include "ui/platform/PLMUITextInput.h"

struct PLMListCellKind;
struct PLMListHeaderKind;

namespace plm_detail {
template <class F>
struct PLMListViewOf;
template <class R, class V>
struct PLMListViewOf<std::function<R(V&)>> {
  using type = V;
};
}  // namespace plm_detail

// What a row or a header does to its view after the kind filled it, typed by the view it
// acts on: `[](PLMTableViewHeaderView& header) {...}` runs on a view of that class (the
// kit checks it) and on nothing else, so no screen casts a view itself.
template <class Base>
class PLMListConfigure {
 public:
  PLMListConfigure() = default;
  PLMListConfigure(std::nullptr_t) {}
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, PLMListConfigure> &&
           !std::same_as<std::remove_cvref_t<F>, std::nullptr_t>) PLMListConfigure(F f) {
    using View = typename plm_detail::PLMListViewOf<decltype(std::function{f})>::type;
    static_assert(std::derived_from<View, Base>, "a configure takes the row's or the header's view");
    if constexpr (std::same_as<View, Base>)
      run_ = std::move(f);
    else
      run_ = [f = std::move(f)](Base& view) {
        if (auto* typed = dynamic_cast<View*>(&view)) f(*typed);
      };
  }
  explicit operator bool() const { return bool(run_); }
  void operator()(Base& view) const {
    if (run_) run_(view);
  }

 private:
  std::function<void(Base&)> run_;
};

enum class PLMListAccessory : uint8_t {
  kNone,
  kDisclosure,  // the chevron of a row that opens something
  kCheckmark,   // the chosen row of a group
  kInfo,        // the information mark after a settings row's title
};

// One option of a choice row, and the value it stands for.
struct PLMListOption {
  PLMText label;
  int64_t value = 0;
};

// A row whose tap offers its options in an action sheet titled `title`; the detail
// shows the label of `value` (the first option's for a value none has).
struct PLMListChoice {
  PLMText title;
  std::vector<PLMListOption> options;
  int64_t value = 0;
  std::function<void(int64_t)> onChoose;
  // The label shown for the current value.
  PLMText label() const;
};

// A text field of a form row; a tap on the row puts the cursor into it.
struct PLMListField {
  std::string text;
  PLMText placeholder;
  PLMUIKeyboardType keyboard = PLMUIKeyboardType::Default;
  bool secure = false;
  // Taken as typed: no correction, capitals or smart punctuation (addresses, keys).
  bool verbatim = false;
  std::function<void(const std::string&)> onChange;  // each edit
  std::function<void(const std::string&)> onEnd;     // editing ended
};

struct PLMListSwitch {
  bool on = false;
  bool enabled = true;
  std::function<void(bool)> onChange;
};

// A button of a row's swipe actions. Its handler either takes nothing (the row then
// closes as done) or takes `done` and calls it with whether the action was carried out.
struct PLMListSwipeAction {
  using Done = std::function<void(bool)>;
  class Handler {
   public:
    Handler() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Handler> && std::invocable<F&>) Handler(F f)
        : run_([f = std::move(f)](const Done& done) mutable {
            f();
            done(true);
          }) {}
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Handler> && !std::invocable<F&> && std::invocable<F&, Done>)
        Handler(F f)
        : run_(std::move(f)) {}
    void operator()(const Done& done) const {
      if (run_)
        run_(done);
      else
        done(false);
    }

   private:
    std::function<void(const Done&)> run_;
  };
  PLMText title;
  PLMUIContextualAction::Style style = PLMUIContextualAction::Style::Normal;
  PLMUIColorPtr color;  // none: the style's
  PLMUIImagePtr image;
  Handler handler;
};

// An entry of a row's context menu: an action, or (with `group`) an inline group of
// entries under an optional title.
struct PLMListMenuItem {
  PLMText title;
  std::string symbol;       // a system symbol's name; empty: no image
  unsigned attributes = 0;  // PLMUIMenuElementAttributes
  bool checked = false;
  std::function<void()> handler;
  std::vector<PLMListMenuItem> group;
};

// One tile of a row's grid (PLMTileGrid.h).
struct PLMListTile {
  PLMText text;
  PLMUIImagePtr image;
  std::string background;  // menu tiles: the gradient's name (PLMImage::imageNamed)
  PLMText count;           // menu tiles: the mark at the right of the icon's line
  bool used = false;       // gallery tiles: already in use (the badge says so)
  bool picked = false;     // gallery tiles: picked while several are being picked; swatches: the chosen one
  bool enabled = true;
  std::function<void()> onSelect;
  PLMUIColorPtr color;                // swatches: the colour shown
  std::vector<PLMListMenuItem> menu;  // the tile's context menu; empty: none
};

enum class PLMListTileStyle : uint8_t { kMenu, kGallery, kSwatch };

struct PLMListTileGrid {
  PLMListTileStyle style = PLMListTileStyle::kMenu;
  std::vector<PLMListTile> tiles;
  bool picking = false;  // gallery tiles: several are being picked
};

struct PLMListRow {
  // What the row stands for, the same from one build of the rows to the next (a server's
  // name); the sheet finds rows by it. Empty: none.
  std::string id;
  const PLMListCellKind* kind = nullptr;  // none: the section's
  PLMText text;
  PLMText detail;
  PLMUIImagePtr image;
  PLMListAccessory accessory = PLMListAccessory::kNone;
  bool enabled = true;
  double height = PLMUITableView::kAutomaticDimension;  // automatic: the section's
  std::function<void()> onSelect;
  std::optional<PLMListChoice> choice;
  std::optional<PLMListField> field;
  std::optional<PLMListSwitch> toggle;
  PLMText button;  // the title of the row's text button; empty: hidden
  std::function<void()> onButton;
  // A tap on the detail text (plain cells) runs this in place of onSelect; the detail is
  // then read out by `detailName`.
  std::function<void()> onDetail;
  PLMText detailName;
  std::vector<PLMListSwipeAction> trailing, leading;
  bool fullSwipe = true;  // a full swipe runs the first action
  std::vector<PLMListMenuItem> menu;
  // Anything a kind does not cover, applied after the kind filled the cell.
  PLMListConfigure<PLMUITableViewCell> configure;
  // A grid of tiles instead of the row's own texts: the row is as high as the grid and
  // a tap acts on the tile under it.
  std::optional<PLMListTileGrid> grid;

  // Form rows bound to a working copy of the screen (which outlives its rows): a choice,
  // an edit or a flip is stored into `value` at once.
  template <class Int>
  static PLMListRow choosing(PLMText title, PLMText sheetTitle, std::vector<PLMListOption> options, Int& value) {
    return {.text = std::move(title),
            .accessory = PLMListAccessory::kDisclosure,
            .choice = PLMListChoice{std::move(sheetTitle), std::move(options), static_cast<int64_t>(value),
                                    [&value](int64_t chosen) { value = static_cast<Int>(chosen); }}};
  }
  static PLMListRow typing(PLMText title, std::string& value, PLMText placeholder = {});
  static PLMListRow switching(PLMText title, bool& value);

  // The detail as shown: its own, else the chosen option's label.
  PLMText shownDetail() const;
  // A tap does something: it selects, chooses or edits.
  bool acts() const { return enabled && !grid && (onSelect || choice || field); }
};

// A section's header or footer: a kit header view (with its kind) or, without a kind,
// the table's plain title header when `title` is set, else empty space of `height`.
struct PLMListHeader {
  const PLMListHeaderKind* kind = nullptr;
  PLMText title;
  PLMText detail;  // under the title
  PLMText count;   // beside the title: how many the section holds
  PLMText button;  // the title of its text button; empty: hidden
  std::function<void()> onButton;
  double height = PLMUITableView::kAutomaticDimension;
  // The view's background clear, so the table's own colour shows behind the text.
  bool clear = false;
  // Anything the kind does not cover, applied after it filled the view.
  PLMListConfigure<PLMUITableViewHeaderFooterView> configure;
  // Its context menu (a touch and hold on the header); empty: none.
  std::vector<PLMListMenuItem> menu;
  // A tap on the header beside its controls, with where it landed in the header's own
  // coordinates; none: the header takes no tap. A header view shown again for another
  // section runs that section's.
  std::function<void(PLMPoint at)> onTap;
};

struct PLMListSection {
  // What the section stands for, the same from one build to the next and unique in the
  // list; the sheet works out which sections came and went by it. Empty: none.
  std::string id;
  PLMListHeader header, footer;
  const PLMListCellKind* kind = nullptr;  // for rows without one; none: the kit's right-detail row
  // For rows without one; automatic: the table's; PLMUITableView::kCellDimension: each
  // row as high as its filled cell at the table's width.
  double rowHeight = PLMUITableView::kAutomaticDimension;
  std::vector<PLMListRow> rows;
  // A long list instead: `count` rows made by `row` when the table shows them, all of
  // the section's row height.
  int64_t count = 0;
  std::function<PLMListRow(int64_t)> row;
  // The id of the long list's row at a place without making the row (an update then
  // compares ids alone); none: the made rows' ids.
  std::function<std::string(int64_t)> rowId;
  // The first row draws the group's top line and the last its bottom line (settings
  // groups); otherwise only the lines between rows show.
  bool borders = false;
  // Rows move within the section (never out of it); the screen moves its data.
  std::function<void(int64_t from, int64_t to)> onMove;
  // After every drop of a moved row, also one on its own place (a reorder mode ends).
  std::function<void()> onDrop;
  // How rows an update brings into the section, or takes from it, come and go (a live
  // list takes new rows in at once).
  PLMUITableViewRowAnimation rowAnimation = PLMUITableViewRowAnimation::Fade;

  int64_t size() const { return row ? count : static_cast<int64_t>(rows.size()); }
};

// The rows that came and went in one section both lists hold, by the rows' ids.
struct PLMListRowsChange {
  std::string section;  // the section's id
  std::vector<std::string> inserted, deleted;
  bool operator==(const PLMListRowsChange&) const = default;
};

// What came and what went between two lists of section ids (in the order of each);
// `keyed` is false when an id is empty or doubled (nothing can be worked out), `moved`
// when the ids both lists hold stand in another order. A list sheet's update also
// says which rows came and went in the sections it kept, and whether it reloaded the
// table instead of changing it in place.
struct PLMListChange {
  std::vector<std::string> inserted, deleted;
  bool keyed = true, moved = false;
  std::vector<PLMListRowsChange> rows;
  bool reloaded = false;
  bool operator==(const PLMListChange&) const = default;
};
PLMListChange PLMListChangeOf(const std::vector<std::string>& before, const std::vector<std::string>& after);
// Row ids from what the rows show (a rule's line): each name as it is, one shown again
// with the number of times it was shown before ("line#2"), so doubled lines stay apart.
std::vector<std::string> PLMListIdsOf(const std::vector<std::string>& names);

// What a section's onMove does to the list its rows show: the element at `from` goes to
// `to`, the others close up.
template <class T>
void PLMListMove(std::vector<T>& list, int64_t from, int64_t to) {
  if (from < 0 || to < 0 || from >= int64_t(list.size()) || to >= int64_t(list.size()) || from == to) return;
  T moved = std::move(list[size_t(from)]);
  list.erase(list.begin() + from);
  list.insert(list.begin() + to, std::move(moved));
}

// Where a row stands in its section, for the lines a cell draws.
struct PLMListPlace {
  int64_t row = 0;
  int64_t count = 0;
  bool borders = false;
  bool first() const { return row == 0; }
  bool last() const { return row + 1 == count; }
};
