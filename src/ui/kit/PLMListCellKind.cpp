#include "ui/kit/PLMListCellKind.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTileGrid.h"

namespace {

using Row = PLMListRow;
using At = PLMListPlace;

void fillRightDetail(PLMRightDetailCell& cell, const Row& row, const At& at) {
  cell.primaryLabel()->setText(row.text.resolved());
  cell.descriptionLabel()->setText(row.shownDetail().resolved());
  cell.disclosureIndicator()->setHidden(row.accessory != PLMListAccessory::kDisclosure);
  if (!row.enabled) {
    cell.primaryLabel()->setTextColor(PLMColorPanel::disabledColor());
    cell.descriptionLabel()->setTextColor(PLMColorPanel::disabledColor());
  } else if (cell.detailStyle() != PLMRightDetailCell::Style::Pop) {
    cell.primaryLabel()->setTextColor(PLMColorPanel::textColor());
    cell.descriptionLabel()->setTextColor(PLMColorPanel::detailTextColor());
  }
  PLMListLines(cell, at);
}

PLMListCellKind rightDetailKind(const char* identifier) {
  return PLMListCellKind::of<PLMRightDetailCell>(identifier,
                                                 [](PLMRightDetailCell& cell, const Row& row, const At& at) {
                                                   fillRightDetail(cell, row, at);
                                                   return PLMListControls{};
                                                 });
}

PLMListCellKind checkMarkKind(const char* identifier) {
  return PLMListCellKind::of<PLMCheckMarkTableViewCell>(
      identifier, [](PLMCheckMarkTableViewCell& cell, const Row& row, const At& at) {
        cell.primaryLabel()->setText(row.text.resolved());
        cell.typeImageView()->setImage(row.image);
        cell.typeImageView()->setTintColor(PLMColorPanel::textColor());
        cell.checkMarkImageView()->setHidden(row.accessory != PLMListAccessory::kCheckmark);
        PLMListLines(cell, at);
        return PLMListControls{};
      });
}

PLMListCellKind subtitleKind(const char* identifier) {
  return PLMListCellKind::of<PLMTableViewSubtitleCell>(
      identifier, [](PLMTableViewSubtitleCell& cell, const Row& row, const At& at) {
        cell.primaryLabel()->setText(row.text.resolved());
        cell.secondaryLabel()->setText(row.shownDetail().resolved());
        PLMListLines(cell, at);
        return PLMListControls{};
      });
}

// A field row shows its field; a switch row its switch.
PLMListCellKind staticKind(const char* identifier) {
  return PLMListCellKind::of<PLMStaticCell>(identifier, [](PLMStaticCell& cell, const Row& row, const At&) {
    PLMListControls controls;
    if (!cell.primaryLabel()) return controls;
    cell.primaryLabel()->setText(row.text.resolved());
    if (const auto& field = cell.textField()) {
      const PLMListField none;
      const PLMListField& f = row.field ? *row.field : none;
      field->setText(f.text);
      field->setPlaceholder(f.placeholder.resolved());
      field->setKeyboardType(f.keyboard);
      field->setSecureTextEntry(f.secure);
      field->setUserInteractionEnabled(row.enabled && row.field);
      controls.field = field.get();
    }
    if (const auto& button = cell.rightButton()) {
      button->setTitle(row.button.resolved());
      button->setHidden(row.button.empty());
      controls.button = button.get();
    }
    if (const auto& toggle = cell.switchButton()) {
      toggle->setOn(row.toggle && row.toggle->on, false);
      toggle->setEnabled(row.enabled && row.toggle && row.toggle->enabled);
      controls.toggle = toggle.get();
    }
    return controls;
  });
}

PLMListHeaderKind headerKind(const char* identifier) {
  return PLMListHeaderKind::of<PLMTableViewHeaderView>(identifier,
                                                       [](PLMTableViewHeaderView& view, const PLMListHeader& header) {
                                                         view.primaryLabel()->setText(header.title.resolved());
                                                         view.descriptionLabel()->setText(header.detail.resolved());
                                                         view.setCount(header.count.resolved());
                                                         view.rightButton()->setTitle(header.button.resolved());
                                                         view.rightButton()->setHidden(header.button.empty());
                                                         return view.rightButton().get();
                                                       });
}

PLMListHeaderKind simpleHeaderKind(const char* identifier) {
  return PLMListHeaderKind::of<PLMTableViewSimpleHeaderView>(
      identifier, [](PLMTableViewSimpleHeaderView& view, const PLMListHeader& header) {
        view.setHeaderTitle(header.title.resolved());
        view.rightFirstButton()->setTitle(header.button.resolved());
        view.rightFirstButton()->setHidden(header.button.empty());
        return view.rightFirstButton().get();
      });
}

PLMListHeaderKind simpleFooterKind(const char* identifier) {
  return PLMListHeaderKind::of<PLMTableViewSimpleFooterView>(
      identifier, [](PLMTableViewSimpleFooterView& view, const PLMListHeader& footer) -> PLMUIButton* {
        view.descriptionLabel()->setText(footer.title.resolved());
        return nullptr;
      });
}

}  // namespace

PLMListCellKind PLMListCellKind::plain(std::string reuseIdentifier, PLMUITableViewCellStyle style) {
  return {std::move(reuseIdentifier),
          [style](const std::string& id) { return std::make_shared<PLMUITableViewCell>(style, id); },
          [](PLMUITableViewCell& cell, const Row& row, const At&) {
            cell.textLabel()->setText(row.text.resolved());
            if (cell.cellStyle() != PLMUITableViewCellStyle::Default)
              cell.detailTextLabel()->setText(row.shownDetail().resolved());
            cell.imageView()->setImage(row.image);
            cell.setAccessoryType(
                row.accessory == PLMListAccessory::kDisclosure  ? PLMUITableViewCellAccessoryType::DisclosureIndicator
                : row.accessory == PLMListAccessory::kCheckmark ? PLMUITableViewCellAccessoryType::Checkmark
                                                                : PLMUITableViewCellAccessoryType::None);
            return PLMListControls{.detail = cell.cellStyle() != PLMUITableViewCellStyle::Default
                                                 ? cell.detailTextLabel().get()
                                                 : nullptr};
          }};
}

namespace PLMListCells {
const PLMListCellKind rightDetail = rightDetailKind(kPLMRightDetailCellInfoCellReuseIdentifier);
const PLMListCellKind rightDetailDefault = rightDetailKind(kPLMRightDetailCellReuseIdentifier);
const PLMListCellKind rightDetailPop = rightDetailKind(kPLMRightDetailCellPopStyleReuseIdentifier);
const PLMListCellKind checkMark = checkMarkKind(kPLMCheckMarkTableViewCellReuseIdentifier);
const PLMListCellKind checkMarkAppIcon = checkMarkKind(kPLMCheckMarkTableViewCell2ReuseIdentifier);
const PLMListCellKind subtitle = subtitleKind(kPLMTableViewSubtitleCellReuseIdentifier);
const PLMListCellKind subtitleLongPress = subtitleKind(kPLMTableViewSubtitleLongPressCellReuseIdentifier);
const PLMListCellKind image = PLMListCellKind::of<PLMImageViewCell>(
    kPLMImageViewCellCellReuseIdentifier, [](PLMImageViewCell& cell, const Row& row, const At&) {
      cell.largeImageView()->setImage(row.image);
      return PLMListControls{};
    });
const PLMListCellKind textField = staticKind(kPLMStaticCellTextFieldCellReuseIdentifier);
const PLMListCellKind fieldSwitch = staticKind(kPLMStaticCellSwitchCellReuseIdentifier);
const PLMListCellKind settingsSwitch = PLMListCellKind::of<PLMMoreSettingsViewCell>(
    kPLMMoreSettingsViewCellReuseIdentifier, [](PLMMoreSettingsViewCell& cell, const Row& row, const At& at) {
      cell.primaryLabel()->setText(row.text.resolved());
      cell.setInfoMarkHidden(row.accessory != PLMListAccessory::kInfo);
      cell.switchButton()->setOn(row.toggle && row.toggle->on, false);
      cell.switchButton()->setEnabled(row.enabled && row.toggle && row.toggle->enabled);
      PLMListLines(cell, at);
      return PLMListControls{.toggle = cell.switchButton().get()};
    });
const PLMListCellKind tileGrid = PLMListCellKind::of<PLMTileGridCell>(
    "PLMTileGridCellReuseIdentifier", [](PLMTileGridCell& cell, const Row& row, const At&) {
      if (row.grid) cell.grid()->show(*row.grid);
      return PLMListControls{};
    });
}  // namespace PLMListCells

namespace PLMListHeaders {
const PLMListHeaderKind header = headerKind(kPLMTableViewHeaderViewReuseIdentifier);
const PLMListHeaderKind headerWithoutImage = headerKind(kPLMTableViewHeaderViewWithoutImageReuseIdentifier);
const PLMListHeaderKind headerGallery = headerKind(kPLMTableViewHeaderViewGalleryReuseIdentifier);
const PLMListHeaderKind headerInsetGroup = headerKind(kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier);
const PLMListHeaderKind headerTitleButton = headerKind(kPLMTableViewHeaderViewTitleButtonReuseIdentifier);
const PLMListHeaderKind simpleHeader = simpleHeaderKind(kPLMTableViewSimpleHeaderViewReuseIdentifier);
const PLMListHeaderKind simpleHeaderInsetGroup =
    simpleHeaderKind(kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier);
const PLMListHeaderKind simpleHeaderFirst = simpleHeaderKind(kPLMTableViewSimpleHeaderViewFirstReuseIdentifier);
const PLMListHeaderKind simpleHeaderSecond = simpleHeaderKind(kPLMTableViewSimpleHeaderViewSecondReuseIdentifier);
const PLMListHeaderKind simpleHeaderCenterTitle =
    simpleHeaderKind(kPLMTableViewSimpleHeaderViewCenterTitleViewReuseIdentifier);
const PLMListHeaderKind simpleFooter = simpleFooterKind(kPLMTableViewSimpleFooterViewReuseIdentifier);
const PLMListHeaderKind simpleFooterInsetGroup =
    simpleFooterKind(kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier);
const PLMListHeaderKind footer = PLMListHeaderKind::of<PLMTableViewFooterView>(
    kPLMTableViewFooterViewReuseIdentifier,
    [](PLMTableViewFooterView& view, const PLMListHeader& footer) -> PLMUIButton* {
      view.centerLabel()->setText(footer.title.resolved());
      return nullptr;
    });
}  // namespace PLMListHeaders
