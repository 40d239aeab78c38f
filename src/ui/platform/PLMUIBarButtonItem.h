#pragma once
// A bar-button item: what a tool bar shows for one action (an image or title, a tint,
// an enabled flag, and an action or a menu). Not a view; the bar makes the button.
#include <functional>
#include <memory>
#include <string>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIMenu.h"

class PLMUIBarButtonItem {
 public:
  using Action = std::function<void(PLMUIBarButtonItem&)>;
  static std::shared_ptr<PLMUIBarButtonItem> make(PLMUIImagePtr image, Action action) {
    auto item = std::make_shared<PLMUIBarButtonItem>();
    item->image = std::move(image);
    item->action = std::move(action);
    return item;
  }
  PLMUIImagePtr image;
  std::string title;
  // The name the page reads out for an image item.
  std::string accessibilityLabel;
  PLMUIColorPtr tintColor;
  bool enabled = true;
  Action action;
  std::shared_ptr<PLMUIMenu> menu;
};
using PLMUIBarButtonItemPtr = std::shared_ptr<PLMUIBarButtonItem>;
