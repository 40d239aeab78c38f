#pragma once
// The share sheet: the items to share (images or texts) and the activities offered for
// them, shown as an action sheet with a cancel button. Excluded activity types are not
// offered. Choosing an activity dismisses the sheet and reports the choice to the
// completion handler; cancelling reports no activity and no completion. On this
// platform the sheet records the choice and logs it: nothing leaves the process.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIImage.h"

inline constexpr const char* kPLMUIActivityTypeCopyToPasteboard = "copyToPasteboard";
inline constexpr const char* kPLMUIActivityTypeSaveToCameraRoll = "saveToCameraRoll";
inline constexpr const char* kPLMUIActivityTypeSaveToFiles = "saveToFiles";

using PLMUIActivityItem = std::variant<PLMUIImagePtr, std::string>;

class PLMUIActivityViewController : public PLMUIAlertController {
 public:
  // (activity type, completed); an empty type when the sheet was cancelled.
  using CompletionHandler = std::function<void(const std::string& activityType, bool completed)>;
  PLMUIActivityViewController(std::vector<PLMUIActivityItem> activityItems,
                              std::vector<std::string> applicationActivities);
  std::string className() const override { return "PLMUIActivityViewController"; }

  const std::vector<PLMUIActivityItem>& activityItems() const { return items_; }
  const std::vector<std::string>& applicationActivities() const { return applicationActivities_; }
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
  // The view a popover points at on a large screen; held weakly.
  PLMUIView* popoverSourceView() const { return sourceToken_.lock() ? source_ : nullptr; }
  void setPopoverSourceView(PLMUIView* view);
  void setCompletionWithItemsHandler(CompletionHandler handler) { completion_ = std::move(handler); }

  // The activity types the sheet offers, in order: the application's, then the
  // system's that suit the items, less the excluded ones.
  std::vector<std::string> availableActivityTypes() const;
  static std::string titleForActivityType(const std::string& type);
  void loadView() override;

 private:
  std::vector<PLMUIActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  std::vector<std::string> excluded_;
  PLMUIView* source_ = nullptr;
  std::weak_ptr<void> sourceToken_;
  CompletionHandler completion_;
  bool built_ = false;
};
