#include "ui/screens/menu/PLMAppIconViewController.h"

#include "hub/PLMAppIcon.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

struct AppIconRow {
  const char* name;  // none: the primary icon
  const char* label;
  const char* image;
};
constexpr AppIconRow kAppIconRows[] = {
    {nullptr, "PELLUMO_0691", "app-mark"},       {"AppIcon-1", "PELLUMO_0692", "app-mark-1"},
    {"AppIcon-2", "PELLUMO_0693", "app-mark-2"}, {"AppIcon-3", "PELLUMO_0694", "app-mark-3"},
    {"AppIcon-4", "PELLUMO_0695", "app-mark-4"}, {"AppIcon-5", "PELLUMO_0696", "app-mark-5"},
    {"AppIcon-6", "PELLUMO_0697", "app-mark-6"}, {"AppIcon-7", "PELLUMO_0738", "app-mark-7"},
    {"AppIcon-8", "PELLUMO_0739", "app-mark-8"}, {"AppIcon-9", "PELLUMO_0757", "app-mark-9"},
};
static_assert(std::size(kAppIconRows) == 10);

}  // namespace

PLMAppIconViewController::PLMAppIconViewController(std::shared_ptr<PLMAppIcon> icon)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped,
                                  .fullBarButton = true,
                                  .rowHeight = PLMWireframePanel::cellHeightLevel1()}),
      icon_(std::move(icon)) {}

PLMAppIconViewController::~PLMAppIconViewController() {
  PLMLogDebug("[PLMAppIconViewController] Dealloc.");
}

PLMText PLMAppIconViewController::currentIconLabel(const PLMAppIcon& icon) {
  const int number = PLMAppIcon::iconNumber(icon.alternateIconName());
  return number < 0 ? PLMText() : PLMText(kAppIconRows[number].label);
}

void PLMAppIconViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0690");
}

std::vector<PLMListSection> PLMAppIconViewController::sections() {
  const int current = PLMAppIcon::iconNumber(icon_->alternateIconName());
  std::vector<PLMListRow> rows;
  for (int i = 0; i < int(std::size(kAppIconRows)); i++)
    rows.push_back({.kind = &PLMListCells::checkMark,
                    .text = kAppIconRows[i].label,
                    .image = PLMImage::imageNamed(kAppIconRows[i].image),
                    .accessory = i == current ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                    .onSelect = [this, i, current] {
                      if (i == current) return;
                      const auto name =
                          kAppIconRows[i].name ? std::optional<std::string>(kAppIconRows[i].name) : std::nullopt;
                      if (!icon_->setAlternateIconName(name))
                        PLMLogWarning("[PLMAppIconViewController] The desktop entry's icon could not be written.");
                      PLMUIApplication::shared().recordHaptic("selection");
                      reload();
                    }});
  return {{.header = {.kind = &PLMListHeaders::headerInsetGroup, .clear = true}, .rows = std::move(rows)}};
}
