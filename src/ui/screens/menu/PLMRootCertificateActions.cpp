#include "ui/screens/menu/PLMRootCertificateActions.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMRootCertificate.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/menu/PLMMenuTell.h"

PLMRootCertificateActions::PLMRootCertificateActions(PLMListSheetViewController& menu,
                                                     std::shared_ptr<PLMProfiles> profiles,
                                                     std::shared_ptr<PLMRootCertificate> certificate)
    : menu_(menu), profiles_(std::move(profiles)), certificate_(std::move(certificate)) {}

void PLMRootCertificateActions::offerRenewal(const std::string& commonName) {
  // An expired root cannot inspect anything: renewing it is offered.
  PLMAlert{.title = "TITLE_TIPS",
           .message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0711") + "\n" + commonName),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true},
                       {"ACTION_RENEW", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          if (certificate_->createRoot(profiles_->linkedSource(), true) ==
                              PLMRootCertificate::Creation::Created)
                            PLMMenuTell(menu_, "TITLE_SUCCESS", "PELLUMO_0248");
                        }}}}
      .present(menu_);
}

bool PLMRootCertificateActions::allowsInspection() {
  const auto status = certificate_->status();
  switch (status.state) {
    case PLMRootCertificate::State::Missing:
      PLMMenuTell(menu_, "TITLE_ERROR", "PELLUMO_0249");
      return false;
    case PLMRootCertificate::State::Unusable:
      PLMMenuTell(menu_, "TITLE_ERROR", "PELLUMO_0250");
      return false;
    case PLMRootCertificate::State::Expired:
      offerRenewal(status.commonName);
      return false;
    case PLMRootCertificate::State::Usable:
      return true;
  }
  return false;
}

void PLMRootCertificateActions::createRoot() {
  std::string name;
  switch (certificate_->createRoot(profiles_->linkedSource(), false, &name)) {
    case PLMRootCertificate::Creation::Expired:
      return offerRenewal(name);
    case PLMRootCertificate::Creation::Exists:
      PLMAlert{.message = PLMText::verbatim(name + "\n\n" + PLMLanguageManager::text("PELLUMO_0253")),
               .style = PLMUIAlertControllerStyle::ActionSheet,
               .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
          .present(menu_);
      return;
    case PLMRootCertificate::Creation::LinkedProfile:
      return PLMMenuTell(menu_, "TITLE_TIPS", "PELLUMO_0603", "ACTION_OK");
    case PLMRootCertificate::Creation::Failed:
      return PLMMenuTell(menu_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
    case PLMRootCertificate::Creation::Created:
      return PLMMenuTell(menu_, "TITLE_SUCCESS", "PELLUMO_0248");
  }
}

void PLMRootCertificateActions::install() {
  std::string name;
  switch (certificate_->installation(&name)) {
    case PLMRootCertificate::Installation::Missing:
      return PLMMenuTell(menu_, "TITLE_ERROR", "PELLUMO_0249");
    case PLMRootCertificate::Installation::Unusable:
      return PLMMenuTell(menu_, "TITLE_ERROR", "PELLUMO_0250");
    case PLMRootCertificate::Installation::Expired:
      return offerRenewal(name);
    case PLMRootCertificate::Installation::InstalledNotTrusted:
      return PLMMenuTell(menu_, "TITLE_TIPS",
                         PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0251") + "\n" + name));
    case PLMRootCertificate::Installation::NotInstalled:
      return serve();
    case PLMRootCertificate::Installation::Trusted:
      break;
  }
  PLMAlert{.message = PLMText::verbatim(name + "\n" + PLMLanguageManager::text("PELLUMO_0254")),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"PELLUMO_0608", PLMUIAlertActionStyle::Default, false, [this] { serve(); }},
                       {"PELLUMO_0609", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          auto file = certificate_->exportFile();
                          if (!file) return PLMMenuTell(menu_, "TITLE_ERROR", "MESSAGE_ROOT_CERTIFICATE_UNREADABLE");
                          auto sheet = menu_.presentShareSheet({PLMUIActivityFile::atPath(*file)}, nullptr);
                          sheet->setCompletionWithItemsHandler([path = *file](const std::string&, bool) {
                            PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(menu_);
}

void PLMRootCertificateActions::serve() {
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0687",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          if (auto error = certificate_->serve()) {
                            // Nothing is served rather than an empty answer.
                            return PLMMenuTell(
                                menu_, "TITLE_ERROR",
                                PLMText::verbatim(PLMLanguageManager::text("MESSAGE_ROOT_CERTIFICATE_UNREADABLE") +
                                                  "\n" + error->message));
                          }
                          PLMUIApplication::shared().openURL(PLMRootCertificate::kServerURL);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(menu_);
}
