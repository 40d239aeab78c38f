#include "ui/platform/PLMUIActivityViewController.h"

#include <algorithm>

#include "platform/PLMLog.h"

PLMUIActivityViewController::PLMUIActivityViewController(std::vector<PLMUIActivityItem> activityItems,
                                                         std::vector<std::string> applicationActivities)
    : PLMUIAlertController("", "", PLMUIAlertControllerStyle::ActionSheet),
      items_(std::move(activityItems)),
      applicationActivities_(std::move(applicationActivities)) {}

void PLMUIActivityViewController::setPopoverSourceView(PLMUIView* view) {
  source_ = view;
  sourceToken_ = view ? view->lifetimeToken() : std::weak_ptr<void>();
}

std::vector<std::string> PLMUIActivityViewController::availableActivityTypes() const {
  bool image = false, text = false;
  for (const auto& item : items_) {
    if (const auto* i = std::get_if<PLMUIImagePtr>(&item))
      image = image || *i;
    else
      text = true;
  }
  std::vector<std::string> types = applicationActivities_;
  if (image || text) types.push_back(kPLMUIActivityTypeCopyToPasteboard);
  if (image) types.push_back(kPLMUIActivityTypeSaveToCameraRoll);
  if (image || text) types.push_back(kPLMUIActivityTypeSaveToFiles);
  std::erase_if(
      types, [&](const std::string& t) { return std::find(excluded_.begin(), excluded_.end(), t) != excluded_.end(); });
  return types;
}

std::string PLMUIActivityViewController::titleForActivityType(const std::string& type) {
  if (type == kPLMUIActivityTypeCopyToPasteboard) return "Copy";
  if (type == kPLMUIActivityTypeSaveToCameraRoll) return "Save Image";
  if (type == kPLMUIActivityTypeSaveToFiles) return "Save to Files";
  return type;
}

void PLMUIActivityViewController::loadView() {
  if (!built_) {
    built_ = true;
    std::weak_ptr<PLMUIViewController> weak = shared_from_this();
    auto report = [weak](const std::string& type, bool completed) {
      auto self = std::static_pointer_cast<PLMUIActivityViewController>(weak.lock());
      if (!self) return;
      PLMLogInfo("[PLMUIActivityViewController] Activity {}", type.empty() ? "cancelled" : type);
      if (self->completion_) self->completion_(type, completed);
    };
    for (const auto& type : availableActivityTypes())
      addAction(PLMUIAlertAction::make(titleForActivityType(type), PLMUIAlertActionStyle::Default,
                                       [report, type](PLMUIAlertAction&) { report(type, true); }));
    addAction(PLMUIAlertAction::make("Cancel", PLMUIAlertActionStyle::Cancel,
                                     [report](PLMUIAlertAction&) { report("", false); }));
  }
  PLMUIAlertController::loadView();
}
