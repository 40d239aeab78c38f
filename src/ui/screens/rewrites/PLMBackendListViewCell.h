#pragma once
// The row of one HTTP backend: the check mark in the left column (the backend's switch:
// a tap turns it on or off), its tag, its script location (cut in the middle), the
// script's update time or state beside the tag, the script's last download failure in
// small red type along the row's bottom, and the arc while the script is on its way.
//
// The row's text is the tag and its detail the script location; its button is the
// check mark; the rest comes through the row's configure (show).
#include <memory>
#include <string>

#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMStatusRowCell.h"

class PLMBackendListViewCell : public PLMStatusRowCell {
 public:
  PLMBackendListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMBackendListViewCell"; }
  static const PLMListCellKind& kind();

  const std::shared_ptr<PLMUIButton>& checkmarkButton() const { return checkmark_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondary_; }

  struct State {
    bool enabled = false, updating = false;
    std::string time, error;
  };
  void show(const State& state);
  void setBackendEnabled(bool enabled);
  bool backendEnabled() const { return enabled_; }

 private:
  bool enabled_ = false;
  std::shared_ptr<PLMUIButton> checkmark_;
  std::shared_ptr<PLMUILabel> secondary_;
};
