#pragma once
// The section header of the request detail (and of the captured HTTP exchanges): one
// small title, upper-cased, at the header's bottom left.
#include <memory>
#include <string>

#include "ui/platform/PLMUITableView.h"

inline constexpr const char* kPLMRequestDetailHeaderViewReuseIdentifier = "PLMRequestDetailHeaderViewReuseIdentifier";

class PLMRequestDetailHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMRequestDetailHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMRequestDetailHeaderView"; }
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return titleLabel_; }
  const std::string& headerTitle() const { return headerTitle_; }
  // Kept as given, shown upper-cased.
  void setHeaderTitle(const std::string& title);

 private:
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::string headerTitle_;
};
