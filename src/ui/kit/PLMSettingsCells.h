#pragma once
// The rows of the settings and editor forms: a field row (a label over an underlined
// text field, with a text button or a switch beside the label) and a one-line
// settings row (a title, an information mark after it and a switch at the right edge,
// with three hairlines a screen shows to draw group borders). The field row's style
// follows its reuse identifier; any other identifier gives a bare row.
#include <memory>
#include <string>

#include "ui/platform/PLMUITableView.h"
#include "ui/platform/PLMUITextInput.h"

inline constexpr const char* kPLMStaticCellTextFieldCellReuseIdentifier = "PLMStaticCellTextFieldCellReuseIdentifier";
inline constexpr const char* kPLMStaticCellSwitchCellReuseIdentifier = "PLMStaticCellSwitchCellReuseIdentifier";
inline constexpr const char* kPLMMoreSettingsViewCellReuseIdentifier = "PLMMoreSettingsViewCellReuseIdentifier";

// The entry field of a form row: what is typed stays as typed (no smart punctuation,
// correction or capitals), in 15-point text on the row's background, closed by Done.
std::shared_ptr<PLMUITextField> PLMMakeFormTextField();

class PLMStaticCell : public PLMUITableViewCell {
 public:
  PLMStaticCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMStaticCell"; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separator_; }
  void setSeparatorView(std::shared_ptr<PLMUIView> view) { separator_ = std::move(view); }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUITextField>& textField() const { return textField_; }
  const std::shared_ptr<PLMUIButton>& rightButton() const { return rightButton_; }
  const std::shared_ptr<PLMUISwitch>& switchButton() const { return switch_; }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  std::shared_ptr<PLMUIView> separator_;
  std::shared_ptr<PLMUILabel> primaryLabel_;
  std::shared_ptr<PLMUITextField> textField_;
  std::shared_ptr<PLMUIButton> rightButton_;
  std::shared_ptr<PLMUISwitch> switch_;
};

class PLMMoreSettingsViewCell : public PLMUITableViewCell {
 public:
  PLMMoreSettingsViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMMoreSettingsViewCell"; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUISwitch>& switchButton() const { return switch_; }
  const std::shared_ptr<PLMUIImageView>& infoMark() const { return infoMark_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separator_; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return topSeparator_; }
  const std::shared_ptr<PLMUIView>& bottomSeparatorView() const { return bottomSeparator_; }
  void setTopSeparatorHidden(bool hidden) { topSeparator_->setHidden(hidden); }
  void setSeparatorHidden(bool hidden) { separator_->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { bottomSeparator_->setHidden(hidden); }
  void setInfoMarkHidden(bool hidden) { infoMark_->setHidden(hidden); }
  // A reused row always starts with its switch enabled.
  void prepareForReuse() override;
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  std::shared_ptr<PLMUIView> topSeparator_, separator_, bottomSeparator_;
  std::shared_ptr<PLMUIImageView> infoMark_;
  std::shared_ptr<PLMUILabel> primaryLabel_;
  std::shared_ptr<PLMUISwitch> switch_;
};
