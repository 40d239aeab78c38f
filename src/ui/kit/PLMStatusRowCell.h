#pragma once
// The row of an item that has a state of its own, which the backend, resource, task and
// rewrite lists are made of: a text column (the title line with the time at its end,
// the lines under it), the item's last failure in small red type along the row's
// bottom, the small arc while the item's file is on its way, optionally the source mark
// at the row's end (an item of a resource: the link; a local one: more), and the
// hairlines. A kind of row names its shape, adds its own pieces (a check mark, a
// picture, badges, more lines) and then places the text column with placeText().
//
// Beside it, the pieces the filter row shares with it: the source mark and a badge.
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMActivityIndicator.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUILayoutConstraint.h"

// The source mark in `parent`, along its right edge, its whole height; a tap opens the
// item's sheet. plm_showSourceMark draws it for an item of a resource or a local one.
std::shared_ptr<PLMUIButton> plm_makeSourceMark(PLMUIView& parent);
void plm_showSourceMark(PLMUIButton& mark, bool remote);

// A badge: a rounded coloured view right under `label` (in the label's parent), reaching
// `padX` past its sides and `padY` past its top and bottom.
struct PLMBadgeShape {
  double padX = 0, padY = 0, radius = 0;
  bool continuous = false;
};
std::shared_ptr<PLMUIView> plm_badgeBehind(PLMUILabel& label, PLMUIColorPtr color, const PLMBadgeShape& shape);

class PLMStatusRowCell : public PLMUITableViewCell {
 public:
  struct Shape {
    double separatorIndent = 0;  // the indented hairline's distance from the row's left edge
    bool listBackground = true;  // a clear row over the list's background colour
    double textMargin = 14;      // the text column's least room above and below
    bool sourceMark = false;     // the text column ends before it
    bool arcOnTitle = true;      // the arc beside the title line, else in the row's middle
    bool updatingHidesTime = true;
    bool monospacedError = true;
    bool longPress = false;  // a long press on the row (the lists reorder by it)
  };
  PLMStatusRowCell(PLMUITableViewCellStyle style, std::string reuseIdentifier, const Shape& shape);

  // What the row's parts stand in: fills the content.
  const std::shared_ptr<PLMUIView>& contentContainer() const { return container_; }
  const std::shared_ptr<PLMUIView>& textColumn() const { return text_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return title_; }
  const std::shared_ptr<PLMUILabel>& timeLabel() const { return time_; }
  const std::shared_ptr<PLMUILabel>& errorLabel() const { return error_; }
  const std::shared_ptr<PLMActivityIndicator>& activityIndicatorView() const { return arc_; }
  // Null without one.
  const std::shared_ptr<PLMUIButton>& sourceMarkButton() const { return sourceMark_; }
  const std::shared_ptr<PLMUILongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }

  // The arc while the item's file is on its way (in place of the time and the source
  // mark, where the shape says so).
  void setUpdatingResource(bool updating);
  bool updatingResource() const { return arc_->isAnimating(); }
  void setLoadFromRemote(bool remote);
  bool loadFromRemote() const { return remote_; }
  // The time and the failure of the last update.
  void showStatus(const std::string& time, const std::string& error);
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }

 protected:
  // A line under the title line: `gap` below the one above it, `inset` from the column's
  // left edge, as wide as the rest of the column.
  struct Line {
    PLMUIView* view = nullptr;
    double gap = 0, inset = 0;
  };
  // The text column from `left` + `inset` to the row's end (or `endGap` before the
  // source mark); the title `titleInset` into it, then `titleEnd` (what follows the
  // title; the title itself when null) and the time at least `timeGap` after it; the
  // lines under the title, the last ending the column; the failure under the column's
  // left edge.
  void placeText(PLMUILayoutAnchor left, double inset, PLMUIView* titleEnd, double timeGap,
                 const std::vector<Line>& lines, double titleInset = 0);
  // A one-line label in `parent`.
  static std::shared_ptr<PLMUILabel> label(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color);

 private:
  Shape shape_;
  bool remote_ = false;
  std::shared_ptr<PLMUIView> container_, text_;
  std::shared_ptr<PLMUILabel> title_, time_, error_;
  std::shared_ptr<PLMActivityIndicator> arc_;
  std::shared_ptr<PLMUIButton> sourceMark_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> longPress_;
  PLMCellHairlines lines_;
};
