#pragma once
// The menu's inspection root: the checks before the inspection switch turns on, and its
// tiles: a new root (never replacing a usable one; an expired one is offered for
// renewal), and the root handed to the device, served on 127.0.0.1 or shared as a file.
//
// Contract: main queue only. The actions live as long as their menu; the answers are
// presented by it.
#include <memory>
#include <string>

class PLMListSheetViewController;
class PLMProfiles;
class PLMRootCertificate;

class PLMRootCertificateActions {
 public:
  PLMRootCertificateActions(PLMListSheetViewController& menu, std::shared_ptr<PLMProfiles> profiles,
                            std::shared_ptr<PLMRootCertificate> certificate);

  // Whether inspection may turn on (a usable root); else says why not, or offers to
  // renew an expired root.
  bool allowsInspection();
  void createRoot();
  // A trusted root is offered again as a server or a file; a missing or unusable one is
  // named, one not yet installed is served.
  void install();
  void serve();
  PLMRootCertificate& certificate() { return *certificate_; }

 private:
  void offerRenewal(const std::string& commonName);

  PLMListSheetViewController& menu_;
  std::shared_ptr<PLMProfiles> profiles_;
  std::shared_ptr<PLMRootCertificate> certificate_;
};
