#pragma once
// The colour of a policy's icon backdrop: 50 preset swatches (0 is no colour), then the
// user's own colours (indexes 50 and on). A tap tells the caller the swatch's index at
// once and the picker stays open. The add button opens the page's colour input with
// alpha; a colour picked there is appended to the user's colours, a panel closed
// without a pick adds nothing. A user colour's menu deletes it, unless it is the
// chosen swatch or a configured policy uses it; the policies' colour map follows, so
// every policy keeps its colour. The lists live on the hub's look, which stores them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIColorPickerViewController.h"

class PLMPolicyEntries;

class PLMDashboardLook;

class PLMColorPickerViewController : public PLMListSheetViewController, public PLMUIColorPickerViewControllerDelegate {
 public:
  static constexpr int64_t kPresetCount = 50;
  // The sections of the presets and of the user's own colours (shown once there is one).
  static constexpr const char* kPresetsId = "presets";
  static constexpr const char* kOwnId = "own";

  // `look` keeps the colours; `policies` names the policies whose colours are in use.
  PLMColorPickerViewController(std::function<void(int64_t)> picker, std::optional<int64_t> originalColorIndex,
                               std::shared_ptr<PLMDashboardLook> look,
                               std::shared_ptr<const PLMPolicyEntries> policies);
  std::string className() const override { return "PLMColorPickerViewController"; }

  // The swatch shown as chosen: the original index while it names a swatch, then the
  // last one tapped.
  std::optional<int64_t> selectedIndex() const { return selected_; }
  void pick(int64_t index);
  void addButtonClicked();
  // The context menu of the user's colour at `position`.
  std::vector<PLMListMenuItem> customColorMenu(size_t position);

  // A user's colour as stored: [red, green, blue, alpha], each 0...1.
  static PLMValue storedColor(const PLMRGBA& color);
  static PLMUIColorPtr colorOf(const PLMValue& stored);

  void colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController& picker, const PLMUIColorPtr& color,
                                               bool continuously) override;
  void colorPickerViewControllerDidFinish(PLMUIColorPickerViewController& picker) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void deleteCustomizedColor(size_t position);

  std::function<void(int64_t)> picker_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<const PLMPolicyEntries> policies_;
  std::optional<int64_t> selected_;
  PLMUIColorPtr colorPickerColor_;
};
