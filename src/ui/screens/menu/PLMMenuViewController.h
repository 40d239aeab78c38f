#pragma once
// The menu the main screen's circle button opens: adding and listing servers, filters
// and rewrites, the inspection host names and root certificate with the rewrite and
// inspection switches, the tools, and the configuration profile's actions; the settings
// and the tool-bar settings below; the linked-profile menu on the title bar's link
// button (PLMProfileLinkMenu). The root certificate's tiles and checks are
// PLMRootCertificateActions, the profile's tiles PLMProfileActions. Every change goes through the state hub.
#include <memory>
#include <string>
#include <vector>

#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/menu/PLMProfileActions.h"
#include "ui/screens/menu/PLMProfileLinkMenu.h"
#include "ui/screens/menu/PLMRootCertificateActions.h"

class PLMConfigurationEvents;
class PLMHistories;
class PLMImageCache;
class PLMProfiles;
class PLMRootCertificate;
class PLMSwitches;

// Its sections' ids: "servers", "filters", "rewrites", "inspection", "tools", "profile"
// (rows "switch" where a feature switch leads, "tiles"), "settings" (rows "settings",
// "panels").
class PLMMenuViewController : public PLMListSheetViewController {
 public:
  // The configuration's changes and counts, the linked profile and its history, the
  // rewrite and MitM switches, the icons.
  struct Stores {
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMHistories> histories;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMProfiles> profiles;
    std::shared_ptr<PLMImageCache> images;
    std::shared_ptr<PLMRootCertificate> rootCertificate;
  };
  explicit PLMMenuViewController(Stores stores);
  ~PLMMenuViewController() override;
  std::string className() const override { return "PLMMenuViewController"; }

  // A section title with its count: nothing for 0, "  n" below 1000, else two blanks
  // and the text of PELLUMO_0732.
  static std::string titleWithCount(const std::string& title, size_t count);

  // The header switches.
  void rewriteSwitched(bool on);
  void inspectionSwitched(bool on);
  // The root certificate tiles.
  void createRootCertificate() { certificates_.createRoot(); }
  void installRootCertificate() { certificates_.install(); }
  // The configuration profile's tiles.
  PLMProfileActions& profile() { return *profile_; }
  // The title bar's link button and its menu.
  PLMProfileLinkMenu& profileLink() { return profileLink_; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  Stores stores_;
  PLMRootCertificateActions certificates_;
  PLMProfileLinkMenu profileLink_;
  std::shared_ptr<PLMProfileActions> profile_;
  PLMConnections connections_;
};
