#pragma once
// One remote-resource row: the enabled mark (a button), the tag with the forced-policy
// badge of a filter resource and the time of the last update, the location, the last
// download's error and a spinner while it downloads. The list fills it.
#include <memory>
#include <string>

#include "ui/kit/PLMStatusRowCell.h"

class PLMRemoteResourceListCell : public PLMStatusRowCell {
 public:
  static constexpr const char* kReuseIdentifier = "PLMRemoteResourceListCellReuseIdentifier";
  PLMRemoteResourceListCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRemoteResourceListCell"; }

  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondaryLabel_; }
  const std::shared_ptr<PLMUILabel>& forcePolicyLabel() const { return forcePolicyLabel_; }
  const std::shared_ptr<PLMUIButton>& checkmarkButton() const { return checkmarkButton_; }

  void setInsertedResource(bool inserted, bool enabled);
  // 1 direct, 2 proxy, 3 reject, 4 a server, 5 a policy, 0 another name, 6 none.
  void setForcePolicyType(int code);

  // The family's image names, drawn with the page's symbols.
  static PLMUIImagePtr image(const std::string& name);
  // A bar button drawn with the family's image `name` (the bar makes its buttons from
  // named artwork; these are symbols).
  static void setButtonImage(PLMUIButton& button, const std::string& name);

 private:
  std::shared_ptr<PLMUILabel> secondaryLabel_, forcePolicyLabel_;
  std::shared_ptr<PLMUIView> forcePolicyBackgroundView_;
  std::shared_ptr<PLMUIButton> checkmarkButton_;
};
