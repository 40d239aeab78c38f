#pragma once
// A row of the request detail: a multi-line text on the left, the value-1 detail on
// the right, and the three hairlines the screen switches row by row. The URL variant
// (its own reuse identifier) breaks a long URL at any character and may end short of
// the right margin.
#include <memory>
#include <string>

#include "ui/kit/PLMGenericCells.h"

inline constexpr const char* kPLMRequestDetailTableViewCellReuseIdentifier =
    "PLMRequestDetailTableViewCellReuseIdentifier";
inline constexpr const char* kPLMRequestDetailTableViewCellRequestURLReuseIdentifier =
    "PLMRequestDetailTableViewCellRequestURLReuseIdentifier";

class PLMRequestDetailTableViewCell : public PLMUITableViewCell {
 public:
  // Always the value-1 style, whatever is asked for.
  PLMRequestDetailTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRequestDetailTableViewCell"; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  bool isRequestURLVariant() const { return url_; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  const PLMCellHairlines& hairlines() const { return lines_; }
  void prepareForReuse() override;
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  bool url_;
  std::shared_ptr<PLMUILabel> primaryLabel_;
  PLMCellHairlines lines_;
};
