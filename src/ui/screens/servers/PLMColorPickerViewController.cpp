#include "ui/screens/servers/PLMColorPickerViewController.h"

#include <algorithm>

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMPolicyEntries.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMText.h"

PLMColorPickerViewController::PLMColorPickerViewController(std::function<void(int64_t)> picker,
                                                           std::optional<int64_t> originalColorIndex,
                                                           std::shared_ptr<PLMDashboardLook> look,
                                                           std::shared_ptr<const PLMPolicyEntries> policies)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Plain, .dismissal = PLMListDismissal::kEdgeAndDrag}),
      picker_(std::move(picker)),
      look_(std::move(look)),
      policies_(std::move(policies)) {
  // Only an index that names a swatch is shown as chosen.
  if (originalColorIndex && *originalColorIndex >= 0 &&
      *originalColorIndex < kPresetCount + int64_t(look_->customizedColors().size()))
    selected_ = originalColorIndex;
}

PLMValue PLMColorPickerViewController::storedColor(const PLMRGBA& color) {
  return PLMValue(PLMArray{PLMValue(color.r), PLMValue(color.g), PLMValue(color.b), PLMValue(color.a)});
}

PLMUIColorPtr PLMColorPickerViewController::colorOf(const PLMValue& stored) {
  const auto* channels = stored.array();
  if (!channels || channels->size() != 4) return PLMColorPanel::policyColor();
  auto channel = [&](size_t i) { return std::clamp((*channels)[i].doubleValue(), 0.0, 1.0); };
  return PLMUIColor::fixed({channel(0), channel(1), channel(2), channel(3)});
}

void PLMColorPickerViewController::sheetDidLoad() {
  setBarButton(PLMListBarSlot::kLeft, PLMSystemInfo::isCustomizedDragDismissEnabled() ? "left-arrow" : "down-arrow",
               [this] { dismissNonInteractively(); });
  auto add = setBarButton(PLMListBarSlot::kRight, "add-button", [this] { addButtonClicked(); });
  add->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_COLOR").resolved());
}

std::vector<PLMListSection> PLMColorPickerViewController::sections() {
  PLMListTileGrid presets{.style = PLMListTileStyle::kSwatch};
  for (int64_t index = 0; index < kPresetCount; index++)
    presets.tiles.push_back({.text = PLMText::verbatim(plm_fillObjects(PLMText("ACCESSIBILITY_PRESET_COLOR").resolved(),
                                                                       {std::to_string(index)})),
                             .picked = selected_ == index,
                             .onSelect = [this, index] { pick(index); },
                             .color = PLMColorPanel::policyBackgroundColorWithIndex(uint64_t(index))});
  PLMListTileGrid own{.style = PLMListTileStyle::kSwatch};
  const auto& colors = look_->customizedColors();
  for (size_t position = 0; position < colors.size(); position++) {
    const int64_t index = kPresetCount + int64_t(position);
    own.tiles.push_back({.text = PLMText::verbatim(plm_fillObjects(PLMText("ACCESSIBILITY_CUSTOM_COLOR").resolved(),
                                                                   {std::to_string(position + 1)})),
                         .picked = selected_ == index,
                         .onSelect = [this, index] { pick(index); },
                         .color = colorOf(colors[position]),
                         .menu = customColorMenu(position)});
  }
  std::vector<PLMListSection> out{{.id = kPresetsId, .rows = {{.grid = std::move(presets)}}}};
  if (!own.tiles.empty()) out.push_back({.id = kOwnId, .rows = {{.grid = std::move(own)}}});
  return out;
}

void PLMColorPickerViewController::pick(int64_t index) {
  if (index < 0 || index >= kPresetCount + int64_t(look_->customizedColors().size())) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
  selected_ = index;
  if (picker_) picker_(index);
  reload();
}

void PLMColorPickerViewController::addButtonClicked() {
  if (presentedViewController()) return;
  colorPickerColor_ = nullptr;
  auto picker = std::make_shared<PLMUIColorPickerViewController>();
  picker->setSupportsAlpha(true);
  picker->setDelegate(std::static_pointer_cast<PLMColorPickerViewController>(shared_from_this()));
  presentViewController(picker, true);
}

void PLMColorPickerViewController::colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController&,
                                                                           const PLMUIColorPtr& color, bool) {
  colorPickerColor_ = color;
}

void PLMColorPickerViewController::colorPickerViewControllerDidFinish(PLMUIColorPickerViewController&) {
  // A panel closed without a pick adds nothing.
  if (!colorPickerColor_) return;
  look_->customizedColors().push_back(storedColor(colorPickerColor_->cgColor()));
  colorPickerColor_ = nullptr;
  reload();
}

std::vector<PLMListMenuItem> PLMColorPickerViewController::customColorMenu(size_t position) {
  std::vector<std::string> names;
  for (const auto& policy : policies_->policies()) names.push_back(policy.name);
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (look_->canDeleteCustomizedColor(position, selected_, names)) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, position] { deleteCustomizedColor(position); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return {std::move(remove)};
}

void PLMColorPickerViewController::deleteCustomizedColor(size_t position) {
  if (position >= look_->customizedColors().size()) return;
  look_->deleteCustomizedColor(position);
  // The chosen swatch stays the same colour, which moved down a place.
  if (selected_ && *selected_ > kPresetCount + int64_t(position)) *selected_ -= 1;
  reload();
}
