#pragma once
// The open-source licences that ship with the application, read-only in a text sheet
// titled "Open Source Licenses" (empty when the bundle holds none). No share button.
#include <string>

#include "ui/screens/menu/PLMReadOnlyTextSheet.h"

class PLMLicenseViewController : public PLMReadOnlyTextSheet {
 public:
  PLMLicenseViewController();
  ~PLMLicenseViewController() override;
  std::string className() const override { return "PLMLicenseViewController"; }

  void viewWillAppear(bool animated) override;

 protected:
  void fillText(PLMUITextView& text) override;

 private:
  bool hasBeenAppeared_ = false;
};
