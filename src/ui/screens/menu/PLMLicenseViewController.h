#pragma once
// The open-source licences that ship with the application, read-only in a text sheet
// titled "Open Source Licenses" (empty when the bundle holds none). No share button.
#include <memory>
#include <string>

#include "ui/screens/menu/PLMReadOnlyTextSheet.h"

class PLMProfiles;

class PLMLicenseViewController : public PLMReadOnlyTextSheet {
 public:
  // `profiles`: where the licences are read.
  explicit PLMLicenseViewController(std::shared_ptr<PLMProfiles> profiles);
  ~PLMLicenseViewController() override;
  std::string className() const override { return "PLMLicenseViewController"; }

  void viewWillAppear(bool animated) override;

 protected:
  void fillText(PLMUITextView& text) override;

 private:
  std::shared_ptr<PLMProfiles> profiles_;
  bool hasBeenAppeared_ = false;
};
