#pragma once
// One remote-resource row: the enabled mark (a button), the tag with the forced-policy
// badge of a filter resource and the time of the last update, the location, the last
// download's error and a spinner while it downloads. The list fills it.
#include <memory>
#include <string>

#include "ui/kit/PLMActivityIndicator.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"

class PLMRemoteResourceListCell : public PLMUITableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "PLMRemoteResourceListCellReuseIdentifier";
  PLMRemoteResourceListCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRemoteResourceListCell"; }

  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondaryLabel_; }
  const std::shared_ptr<PLMUILabel>& timeLabel() const { return timeLabel_; }
  const std::shared_ptr<PLMUILabel>& errorLabel() const { return errorLabel_; }
  const std::shared_ptr<PLMUILabel>& forcePolicyLabel() const { return forcePolicyLabel_; }
  const std::shared_ptr<PLMUIButton>& checkmarkButton() const { return checkmarkButton_; }
  const std::shared_ptr<PLMUILongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }

  void setInsertedResource(bool inserted, bool enabled);
  void setUpdatingResource(bool updating);
  // 1 direct, 2 proxy, 3 reject, 4 a server, 5 a policy, 0 another name, 6 none.
  void setForcePolicyType(int code);
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }

  // The family's image names, drawn with the page's symbols.
  static PLMUIImagePtr image(const std::string& name);

 private:
  std::shared_ptr<PLMUILabel> primaryLabel_, secondaryLabel_, timeLabel_, errorLabel_, forcePolicyLabel_;
  std::shared_ptr<PLMUIView> forcePolicyBackgroundView_;
  std::shared_ptr<PLMUIButton> checkmarkButton_;
  std::shared_ptr<PLMActivityIndicator> spinner_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> longPress_;
  PLMCellHairlines lines_;
};
