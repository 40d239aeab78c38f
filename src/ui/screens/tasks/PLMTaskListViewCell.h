#pragma once
// One task row: the task's picture (an image, a symbol on a coloured tile or the tag's
// first character) with an "off" overlay while the task is disabled, the tag with the
// script's update time, the schedule with a mark for the task kind, the script
// location, the script's last download error and a spinner while it updates. The row
// stores nothing about the task; the task list fills it.
#include <memory>
#include <string>

#include "ui/kit/PLMStatusRowCell.h"

struct PLMTaskRecord;

class PLMTaskListViewCell : public PLMStatusRowCell {
 public:
  static constexpr const char* kReuseIdentifier = "PLMTaskListViewCellCellReuseIdentifier";
  PLMTaskListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMTaskListViewCell"; }

  const std::shared_ptr<PLMUILabel>& cronLabel() const { return cronLabel_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondaryLabel_; }
  const std::shared_ptr<PLMUILabel>& taskImageLabel() const { return taskImageLabel_; }
  const std::shared_ptr<PLMUIImageView>& taskImageView() const { return taskImageView_; }
  const std::shared_ptr<PLMUIImageView>& taskBackgroundImageView() const { return taskBackgroundImageView_; }
  const std::shared_ptr<PLMUIImageView>& cronMark() const { return cronMark_; }
  const std::shared_ptr<PLMUIImageView>& cronExpressionImageView() const { return cronExpressionImageView_; }
  const std::shared_ptr<PLMUIButton>& checkmarkButton() const { return checkmarkButton_; }

  uint32_t taskType() const { return taskType_; }
  // 0 cron, 1 network event, 2 interaction event; any other shows the cron mark.
  void setTaskType(uint32_t type);
  void setTaskEnabled(bool enabled) { setTaskEnabled(enabled, false, 0); }
  void setTaskEnabled(bool enabled, bool animated, double duration);

  // The task as its row shows it: its shown name (the tag, else the script's name), the schedule, the
  // script location, the kind and the switch; the spinner while its script updates,
  // the script's time and error texts, and the picture (`icon`, see showPicture).
  void show(const PLMTaskRecord& task, bool updating, const std::string& time, const std::string& error,
            PLMUIImagePtr icon);
  // The task's picture: for an image location, its image (`icon`; the task mark until
  // it came), a symbol's on its numbered tile; without one, the tag's first character,
  // else the task mark.
  void showPicture(const std::string& imageLocation, const std::string& tag, PLMUIImagePtr icon);
  // The first character of a tag when it is a letter or a digit, else empty.
  static std::string initialOf(const std::string& tag);
  // The tile number (0-10) of an image location: stable for a location.
  static int tileNumber(const std::string& imageLocation);

  // The image names of this screen family, drawn with the page's symbols.
  static PLMUIImagePtr image(const std::string& name);

 private:
  uint32_t taskType_ = 0;
  std::shared_ptr<PLMUIView> picture_;
  std::shared_ptr<PLMUIImageView> taskBackgroundImageView_, taskImageView_, cronMark_, cronExpressionImageView_;
  std::shared_ptr<PLMUILabel> taskImageLabel_, cronLabel_, secondaryLabel_;
  std::shared_ptr<PLMUIButton> checkmarkButton_;
};
