#include "ui/screens/menu/PLMPrivacyViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTextDisplayView.h"

namespace {
constexpr const char* kPrivacyHeading = "Privacy Policy\n";
constexpr const char* kPrivacyBody =
    "Your privacy is very important to us.\nPellumo captures your network traffic only when you have Pellumo "
    "enabled. Pellumo captures and stores your captured data and the configuration data on your device. You can "
    "choose to share that data using the sharing functions in the app. Pellumo will not share your data, or metadata "
    "about your data, unless you explicitly choose to do so using the sharing function. Note that your data may be "
    "transferred off your device by a backup process, including iCloud Backup, iTunes, or any other backup "
    "solution. The developers of Pellumo do not have access to your data.\n\n";
}  // namespace

PLMPrivacyViewController::PLMPrivacyViewController() : PLMReadOnlyTextSheet("Pellumo & Privacy") {}

PLMPrivacyViewController::~PLMPrivacyViewController() {
  PLMLogDebug("[PLMPrivacyViewController] Dealloc.");
}

PLMUIAttributedString PLMPrivacyViewController::statement() {
  PLMUITextAttributes heading;
  heading.font = PLMFontPanel::miniHeadlineFont();
  heading.foregroundColor = PLMColorPanel::textColor();
  PLMUIAttributedString text(kPrivacyHeading, heading);
  PLMUITextAttributes body;
  body.foregroundColor = PLMColorPanel::detailTextColor();
  text.append(kPrivacyBody, body);
  return text;
}

void PLMPrivacyViewController::fillText(PLMUITextView& text) {
  text.setAttributedText(privacyContent_);
  text.setSelectedRange(0, 0);
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top});
}
