#include "ui/screens/menu/PLMLicenseViewController.h"

#include "hub/PLMProfiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMTextDisplayView.h"

PLMLicenseViewController::PLMLicenseViewController() : PLMReadOnlyTextSheet("Open Source Licenses") {}

PLMLicenseViewController::~PLMLicenseViewController() {
  PLMLogDebug("[PLMLicenseViewController] Dealloc.");
}

void PLMLicenseViewController::fillText(PLMUITextView& text) {
  hasBeenAppeared_ = false;
  text.setText(PLMProfiles::licenseContent());
  text.setSelectedRange(0, 0);
}

void PLMLicenseViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  scrollToTop(false);
}
