#pragma once
// A single choice among strings: the current value (when given) stands alone in the
// first section, every option in the next. A tap hands the chosen string to the caller
// and closes the sheet; closing it otherwise chooses nothing. The picker knows nothing
// of what the strings mean.
//
// Contract: main thread only. The picker runs before the sheet starts to close, and at
// most once.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

class PLMOptionSelectionViewController : public PLMListSheetViewController {
 public:
  using Picker = std::function<void(const std::string& option)>;
  PLMOptionSelectionViewController(PLMText title, std::vector<std::string> options,
                                   std::optional<std::string> defaultOption, Picker picker);
  ~PLMOptionSelectionViewController() override;
  std::string className() const override { return "PLMOptionSelectionViewController"; }

  // What a tap on an option does.
  void pick(const std::string& option);
  // The sections' ids: the current value's and every option's (a row's id is its option).
  static constexpr const char* kCurrentId = "current";
  static constexpr const char* kOptionsId = "options";

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMText title_;
  std::vector<std::string> options_;
  std::optional<std::string> defaultOption_;
  Picker picker_;
};
