#pragma once
// A row of the dashboard settings' panel order: the panel's image in a circle of its
// colour and its name. The list is always editing, so the table draws the drag handle
// at the trailing edge; the cell carries no panel data, the settings screen fills it.
#include <memory>

#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"

inline constexpr const char* kPLMPanelReorderViewCellReuseIdentifier = "PLMPanelReorderViewCellReuseIdentifier";

class PLMPanelReorderViewCell : public PLMUITableViewCell {
 public:
  PLMPanelReorderViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMPanelReorderViewCell"; }
  // Fills the name and image from the row; the row's `configure` gives the circle its colour.
  static const PLMListCellKind& kind();

  const std::shared_ptr<PLMUILabel>& panelNameLabel() const { return name_; }
  const std::shared_ptr<PLMUIImageView>& panelImageView() const { return image_; }
  const std::shared_ptr<PLMUIView>& panelImageContainerView() const { return container_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return lines_.separator; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return lines_.top; }
  const std::shared_ptr<PLMUIView>& bottomSeparatorView() const { return lines_.bottom; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  std::shared_ptr<PLMUILabel> name_;
  std::shared_ptr<PLMUIImageView> image_;
  std::shared_ptr<PLMUIView> container_;
  PLMCellHairlines lines_;
};
