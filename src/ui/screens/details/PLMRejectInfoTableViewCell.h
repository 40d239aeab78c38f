#pragma once
// A refused request's row: the time and domain over the matched filter and the route
// that refused it. Always the subtitle style.
#include <string>

#include "ui/platform/PLMUITableView.h"

inline constexpr const char* kPLMRejectInfoTableViewCellReuseIdentifier = "PLMRejectInfoTableViewCellReuseIdentifier";

class PLMRejectInfoTableViewCell : public PLMUITableViewCell {
 public:
  PLMRejectInfoTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRejectInfoTableViewCell"; }
  void willMoveToSuperview(PLMUIView* newSuperview) override;
};
