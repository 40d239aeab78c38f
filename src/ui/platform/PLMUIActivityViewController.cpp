#include "ui/platform/PLMUIActivityViewController.h"

#include <algorithm>
#include <array>

#include "platform/PLMLog.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIPasteboard.h"

namespace {

struct ItemKinds {
  bool image = false, text = false, file = false;
};

ItemKinds kindsOf(const std::vector<PLMUIActivityItem>& items) {
  ItemKinds kinds;
  for (const auto& item : items) {
    if (const auto* i = std::get_if<PLMUIImagePtr>(&item))
      kinds.image = kinds.image || *i;
    else if (std::holds_alternative<std::string>(item))
      kinds.text = true;
    else
      kinds.file = true;
  }
  return kinds;
}

enum class Saves { Nothing, Images, Everything };
struct ActivityRow {
  const char* type;
  const char* title;
  bool (*offered)(const ItemKinds&);
  Saves saves;
};
// The system's activities, in the order the sheet lists them.
constexpr std::array<ActivityRow, 3> kActivities{{
    {kPLMUIActivityTypeCopyToPasteboard, "Copy", [](const ItemKinds& k) { return k.image || k.text; }, Saves::Nothing},
    {kPLMUIActivityTypeSaveToCameraRoll, "Save Image", [](const ItemKinds& k) { return k.image; }, Saves::Images},
    {kPLMUIActivityTypeSaveToFiles, "Save to Files", [](const ItemKinds& k) { return k.image || k.text || k.file; },
     Saves::Everything},
}};

const ActivityRow* rowOf(const std::string& type) {
  auto row = std::find_if(kActivities.begin(), kActivities.end(), [&](const ActivityRow& r) { return type == r.type; });
  return row == kActivities.end() ? nullptr : &*row;
}

// The downloads an activity hands over for the items.
std::vector<PLMUIPageServices::Download> downloadsOf(const std::vector<PLMUIActivityItem>& items, Saves saves) {
  std::vector<PLMUIPageServices::Download> out;
  for (const auto& item : items) {
    if (const auto* image = std::get_if<PLMUIImagePtr>(&item)) {
      if (!*image) continue;
      std::vector<uint8_t> png = (*image)->pngData();
      if (png.empty()) {
        PLMLogWarning("[PLMUIActivityViewController] An image without a PNG form is not saved");
        continue;
      }
      out.push_back({.data = PLMData(png.begin(), png.end()), .fileName = "Image.png"});
    } else if (saves != Saves::Everything) {
      continue;
    } else if (const auto* text = std::get_if<std::string>(&item)) {
      out.push_back({.data = PLMData(text->begin(), text->end()), .fileName = "Text.txt"});
    } else if (const auto* file = std::get_if<PLMUIActivityFile>(&item)) {
      out.push_back({.path = file->path, .data = file->data, .fileName = file->fileName});
    }
  }
  return out;
}

}  // namespace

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
  const ItemKinds kinds = kindsOf(items_);
  std::vector<std::string> types = applicationActivities_;
  for (const auto& row : kActivities)
    if (row.offered(kinds)) types.push_back(row.type);
  std::erase_if(
      types, [&](const std::string& t) { return std::find(excluded_.begin(), excluded_.end(), t) != excluded_.end(); });
  return types;
}

std::string PLMUIActivityViewController::titleForActivityType(const std::string& type) {
  const ActivityRow* row = rowOf(type);
  return row ? row->title : type;
}

void PLMUIActivityViewController::loadView() {
  if (!built_) {
    built_ = true;
    std::weak_ptr<PLMUIViewController> weak = shared_from_this();
    auto choose = [weak](const std::string& type) {
      if (auto self = std::static_pointer_cast<PLMUIActivityViewController>(weak.lock())) self->perform(type);
    };
    for (const auto& type : availableActivityTypes())
      addAction(PLMUIAlertAction::make(titleForActivityType(type), PLMUIAlertActionStyle::Default,
                                       [choose, type](PLMUIAlertAction&) { choose(type); }));
    addAction(
        PLMUIAlertAction::make("Cancel", PLMUIAlertActionStyle::Cancel, [choose](PLMUIAlertAction&) { choose(""); }));
  }
  PLMUIAlertController::loadView();
}

void PLMUIActivityViewController::perform(const std::string& type) {
  PLMLogInfo("[PLMUIActivityViewController] Activity {}", type.empty() ? "cancelled" : type);
  const ActivityRow* row = rowOf(type);
  if (!row) {
    // Cancelled, or one of the application's own activities.
    complete(type, !type.empty());
    return;
  }
  if (row->saves == Saves::Nothing) {
    auto& pasteboard = PLMUIPasteboard::general();
    for (const auto& item : items_) {
      if (const auto* image = std::get_if<PLMUIImagePtr>(&item)) {
        if (*image) return complete(type, pasteboard.setImage(*image));
      } else if (const auto* text = std::get_if<std::string>(&item)) {
        pasteboard.setString(*text);
        return complete(type, true);
      }
    }
    return complete(type, false);
  }
  auto downloads = downloadsOf(items_, row->saves);
  if (downloads.empty()) return complete(type, false);
  // The handler runs once every download is answered, whether or not the sheet still
  // exists by then.
  struct Pending {
    size_t left;
    bool allTaken = true;
    std::string type;
    CompletionHandler completion;
  };
  auto pending = std::make_shared<Pending>(Pending{downloads.size(), true, type, completion_});
  for (auto& download : downloads)
    PLMUIPageServices::shared().offerDownload(std::move(download), [pending](bool taken) {
      pending->allTaken = pending->allTaken && taken;
      if (--pending->left > 0) return;
      PLMLogInfo("[PLMUIActivityViewController] Activity {} {}", pending->type,
                 pending->allTaken ? "done" : "not done: the browser did not take it");
      if (pending->completion) pending->completion(pending->type, pending->allTaken);
    });
}

void PLMUIActivityViewController::complete(const std::string& type, bool completed) {
  if (completion_) completion_(type, completed);
}
