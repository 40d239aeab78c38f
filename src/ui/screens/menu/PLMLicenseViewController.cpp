#include "ui/screens/menu/PLMLicenseViewController.h"

#include "hub/PLMProfiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMTextDisplayView.h"

PLMLicenseViewController::PLMLicenseViewController(std::shared_ptr<PLMProfiles> profiles)
    : PLMReadOnlyTextSheet("Open Source Licenses"), profiles_(std::move(profiles)) {}

PLMLicenseViewController::~PLMLicenseViewController() {
  PLMLogDebug("[PLMLicenseViewController] Dealloc.");
}

void PLMLicenseViewController::fillText(PLMUITextView& text) {
  hasBeenAppeared_ = false;
  text.setText(profiles_->licenseContent());
  text.setSelectedRange(0, 0);
}

void PLMLicenseViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  scrollToTop(false);
}
