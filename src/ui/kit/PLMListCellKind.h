#pragma once
// The cell kinds of the list sheets, described once: a kind is the reuse identifier a
// table registers, the cell it makes, and how a row's data fills that cell (texts,
// image, accessory, lines, enabled look) and which of its controls (field, switch,
// button) the sheet connects to the row. The kit's rows are one line each in
// PLMListCellKind.cpp; a screen's own cell is one more kind in its own file:
//
//   const PLMListCellKind kInterfaceCell = PLMListCellKind::of<PLMInterfaceTableViewCell>(
//       "PLMInterfaceTableViewCellReuseIdentifier",
//       [](PLMInterfaceTableViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
//         cell.primaryLabel()->setText(row.text.resolved());
//         PLMListLines(cell, at);
//         return PLMListControls{};
//       });
//
// Header and footer kinds are the same for the kit's header views.
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/PLMListRow.h"

// The controls of a filled cell that the sheet connects to the row's field, switch
// and button; the sheet owns their targets.
struct PLMListControls {
  PLMUITextField* field = nullptr;
  PLMUISwitch* toggle = nullptr;
  PLMUIButton* button = nullptr;
  PLMUILabel* detail = nullptr;  // a detail text a tap may act on
};

struct PLMListCellKind {
  using Fill = std::function<PLMListControls(PLMUITableViewCell&, const PLMListRow&, const PLMListPlace&)>;
  std::string reuseIdentifier;
  PLMUITableView::CellFactory make;
  Fill fill;

  template <class Cell, class F>
  static PLMListCellKind of(std::string reuseIdentifier, F fill) {
    return {std::move(reuseIdentifier),
            [](const std::string& id) { return std::make_shared<Cell>(PLMUITableViewCellStyle::Default, id); },
            [fill](PLMUITableViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
              return fill(static_cast<Cell&>(cell), row, at);
            }};
  }
  // The platform's own cell of the style under a screen's identifier: the text and
  // detail labels, the image and the accessory.
  static PLMListCellKind plain(std::string reuseIdentifier,
                               PLMUITableViewCellStyle style = PLMUITableViewCellStyle::Default);
};

struct PLMListHeaderKind {
  using Fill = std::function<PLMUIButton*(PLMUITableViewHeaderFooterView&, const PLMListHeader&)>;
  std::string reuseIdentifier;
  PLMUITableView::HeaderFooterFactory make;
  // Fills the view; answers its button that the sheet connects to the header's.
  Fill fill;

  template <class View, class F>
  static PLMListHeaderKind of(std::string reuseIdentifier, F fill) {
    return {std::move(reuseIdentifier), [](const std::string& id) { return std::make_shared<View>(id); },
            [fill](PLMUITableViewHeaderFooterView& view, const PLMListHeader& header) {
              return fill(static_cast<View&>(view), header);
            }};
  }
};

// The lines a kit cell draws: the one under every row but the last, and in a section
// with borders the top line of the first row and the bottom line of the last.
template <class Cell>
void PLMListLines(Cell& cell, const PLMListPlace& at) {
  cell.setSeparatorHidden(at.last());
  if constexpr (requires { cell.setTopSeparatorHidden(true); }) cell.setTopSeparatorHidden(!(at.borders && at.first()));
  if constexpr (requires { cell.setBottomSeparatorHidden(true); })
    cell.setBottomSeparatorHidden(!(at.borders && at.last()));
}

// The kit's rows, by their reuse identifiers.
namespace PLMListCells {
extern const PLMListCellKind rightDetail;         // PLMRightDetailCell, info style: title, detail, chevron
extern const PLMListCellKind rightDetailDefault;  // PLMRightDetailCell, default style
extern const PLMListCellKind rightDetailPop;      // PLMRightDetailCell, pop style: a title in the button colour
extern const PLMListCellKind checkMark;           // PLMCheckMarkTableViewCell: image, title, check mark
extern const PLMListCellKind checkMarkAppIcon;    // PLMCheckMarkTableViewCell, app-icon style
extern const PLMListCellKind subtitle;            // PLMTableViewSubtitleCell: title over detail
extern const PLMListCellKind subtitleLongPress;   // the same, with its long press
extern const PLMListCellKind image;               // PLMImageViewCell: one large image
extern const PLMListCellKind textField;           // PLMStaticCell: title over a field, a text button
extern const PLMListCellKind fieldSwitch;         // PLMStaticCell, switch style: title and switch
extern const PLMListCellKind settingsSwitch;      // PLMMoreSettingsViewCell: title, info mark, switch
extern const PLMListCellKind tileGrid;            // PLMTileGridCell: the row's grid of tiles
}  // namespace PLMListCells

// The kit's header and footer views, by their reuse identifiers.
namespace PLMListHeaders {
extern const PLMListHeaderKind header;              // PLMTableViewHeaderView: headline, description, button
extern const PLMListHeaderKind headerWithoutImage;  // the same without the image
extern const PLMListHeaderKind headerGallery;       // the same with a copy mark (PLMTableViewHeaderView::copyButton)
extern const PLMListHeaderKind headerInsetGroup;    // the same in an inset-grouped table
extern const PLMListHeaderKind headerTitleButton;   // the headline as a button
extern const PLMListHeaderKind simpleHeader;        // PLMTableViewSimpleHeaderView: a small title, a button
extern const PLMListHeaderKind simpleHeaderInsetGroup;
extern const PLMListHeaderKind simpleHeaderFirst;
extern const PLMListHeaderKind simpleHeaderSecond;
extern const PLMListHeaderKind simpleHeaderCenterTitle;
extern const PLMListHeaderKind simpleFooter;  // PLMTableViewSimpleFooterView: an explanation
extern const PLMListHeaderKind simpleFooterInsetGroup;
extern const PLMListHeaderKind footer;  // PLMTableViewFooterView: a centred line
}  // namespace PLMListHeaders
