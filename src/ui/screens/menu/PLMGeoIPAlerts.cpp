#include "ui/screens/menu/PLMGeoIPAlerts.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"

void PLMGeoIPAlerts::editSource() {
  const std::string stored = updater_->sourceURL();
  PLMAlert{.title = "PELLUMO_0574",
           .message = "PELLUMO_0575",
           .fields = {{.placeholder = PLMText::verbatim("https://"), .text = stored, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          updater_->setSourceURL(fields.empty() ? "" : fields[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(from_);
}

void PLMGeoIPAlerts::update() {
  const std::string source = plm_trimBlanks(updater_->sourceURL());
  if (!source.empty()) return fetch(source);
  PLMAlert{.title = "PELLUMO_0378",
           .message = "PELLUMO_0379",
           .fields = {{.placeholder = "PELLUMO_0383",
                       .text = PLMSystemInfo::mmdbLicenseKey().value_or(""),
                       .secure = true,
                       .verbatim = true}},
           .actions = {{"ACTION_UPDATE", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          const std::string key = fields.empty() ? "" : plm_trimBlanks(fields[0]);
                          // The key lives in the keychain file store, never in the defaults.
                          if (key.empty()) return PLMSystemInfo::setMMDBLicenseKey(std::nullopt);
                          PLMSystemInfo::setMMDBLicenseKey(key);
                          fetch(PLMGeoIPUpdater::vendorURL(key));
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(from_);
}

void PLMGeoIPAlerts::fetch(const std::string& source) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  updater_->updateNow(source, [this, alive = from_.weak_from_this(), overlay](PLMGeoIPUpdater::Report report) {
    if (!alive.lock()) return;
    overlay->removeHud();
    showReport(report);
  });
}

void PLMGeoIPAlerts::showReport(const PLMGeoIPUpdater::Report& report) {
  using R = PLMGeoIPUpdater::Report;
  PLMText title = "TITLE_ERROR";
  PLMText message;
  std::vector<PLMAlert::Action> actions{{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}};
  switch (report.kind) {
    case R::TransportFailed:
    case R::WriteFailed:
      message = PLMText::verbatim(report.message);
      break;
    case R::BadStatus:
      message = PLMText::verbatim("Response Status Code " + std::to_string(report.status) + ".");
      break;
    case R::NoDatabase:
      message = "PELLUMO_0377";
      break;
    case R::NotADatabase:
      message = "PELLUMO_0070";
      break;
    case R::NotACountryDatabase:
      message = "PELLUMO_0771";
      break;
    case R::InstallFailed:
      message = "MESSAGE_GEOIP_INSTALL_FAILED";
      break;
    case R::SameDate:
      title = PLMText::verbatim(report.openType);
      message = "PELLUMO_0068";
      break;
    case R::Installed:
      title = "TITLE_SUCCESS";
      message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0069") + " " + report.description);
      if (installed_) installed_();
      break;
    case R::Older: {
      title = PLMText::verbatim(report.type);
      // Both places in one pass: a "%@" inside the downloaded database's own text stays text.
      message = PLMText::verbatim(
          plm_fillObjects(PLMLanguageManager::text("PELLUMO_0704"), {report.description, report.openDescription}));
      actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true},
                 {"PELLUMO_0705", PLMUIAlertActionStyle::Destructive, false, [this, report] {
                    R installed = report;
                    installed.kind = updater_->installOlder(report.database) ? R::Installed : R::InstallFailed;
                    if (installed.kind == R::Installed) installed.description = report.description;
                    showReport(installed);
                  }}};
      break;
    }
  }
  PLMAlert{.title = title, .message = message, .actions = actions}.present(from_);
}
