#pragma once
// The share sheet: the items to share and the activities offered for them, shown as an
// action sheet with a cancel button. Excluded activity types are not offered. Choosing
// an activity dismisses the sheet, does it, then reports the choice to the completion
// handler; cancelling reports no activity, not completed.
//
// On this platform the activities reach the browser that shows the page:
// - Copy puts the first text or image item on the general pasteboard, which copies it
//   to the browser's clipboard; offered when there is a text or an image.
// - Save Image hands each image over as a PNG download; offered when there is an image.
// - Save to Files hands every item over as a download: a file as itself, a folder as a
//   tar archive of it, data under its file name, an image as "Image.png", a text as
//   "Text.txt".
// A save completes once the browser took every download (completed) or one could not be
// taken (not completed: no page, or not fetched in time); the handler runs in every case,
// so a screen that shares a temporary file deletes it there. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIImage.h"

inline constexpr const char* kPLMUIActivityTypeCopyToPasteboard = "copyToPasteboard";
inline constexpr const char* kPLMUIActivityTypeSaveToCameraRoll = "saveToCameraRoll";
inline constexpr const char* kPLMUIActivityTypeSaveToFiles = "saveToFiles";

// A file item: the file or folder at `path` (read when the browser takes it), or, with
// no path, `data` saved under `fileName`.
struct PLMUIActivityFile {
  std::string path;
  PLMData data;
  std::string fileName;
  static PLMUIActivityFile atPath(std::string path) { return {std::move(path), {}, {}}; }
  static PLMUIActivityFile withData(PLMData data, std::string fileName) {
    return {{}, std::move(data), std::move(fileName)};
  }
};

using PLMUIActivityItem = std::variant<PLMUIImagePtr, std::string, PLMUIActivityFile>;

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
  void perform(const std::string& type);
  void complete(const std::string& type, bool completed);
  std::vector<PLMUIActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  std::vector<std::string> excluded_;
  PLMUIView* source_ = nullptr;
  std::weak_ptr<void> sourceToken_;
  CompletionHandler completion_;
  bool built_ = false;
};
