#pragma once
// The shown panel's content on the main screen: makes the content screen of a panel
// kind on the stores it needs, hosts it as the screen's one child in the content
// container over the kind's background, and slides a newly chosen one in from the side
// it lies on. The top bar follows the shown content's vertical bounce, and the shown
// content the look store's tool bar items and state, for as long as the host lives.
//
// Owned by the main screen (`screen`), which it never outlives. Main thread only.
#include <memory>

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardKinds.h"
#include "platform/PLMSignal.h"
#include "ui/screens/PLMDataContentViewController.h"

class PLMSwitches;
class PLMDashboardLook;
class PLMEngineControl;
class PLMExitLocations;
class PLMImageCache;
class PLMLatencyTests;
class PLMMainView;
class PLMFilterEntries;
class PLMPolicyEntries;
class PLMPolicySelections;
class PLMServerEntries;
class PLMRewriteStore;
class PLMScriptFiles;
class PLMRequestRecords;
class PLMResourceUpdater;
class PLMStatisticsStore;
class PLMTaskStore;
class PLMUIViewController;

class PLMPanelContentHost : public PLMDataContentViewControllerDelegate,
                            public std::enable_shared_from_this<PLMPanelContentHost> {
 public:
  // The stores the panels' content screens take.
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMStatisticsStore> statistics;
    std::shared_ptr<PLMDashboardLook> look;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    // Without both, the server panel is a plain one.
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
    // The request log the activity panel reads (none: the activity panel is a plain one).
    std::shared_ptr<PLMRequestRecords> records;
    // The routing rules the filter panel lists and edits.
    std::shared_ptr<PLMFilterEntries> filters;
    // The policies the server panel edits.
    std::shared_ptr<PLMPolicyEntries> policies;
    std::shared_ptr<PLMServerEntries> servers;
    // The rewrites the rewrite panel lists and edits (none: the rewrite panel is a plain one).
    std::shared_ptr<PLMRewriteStore> rewrites;
    // The scripts the rewrite panel's rule sheet edits and shows.
    std::shared_ptr<PLMScriptFiles> scripts;
    // The resources' and the policies' icons.
    std::shared_ptr<PLMImageCache> images;
    // What the server panel's menus run and where its servers leave for the internet.
    std::shared_ptr<PLMTaskStore> tasks;
    std::shared_ptr<PLMExitLocations> locations;
    // The Rewrite switch the rewrite panel tells while it is off.
    std::shared_ptr<PLMSwitches> switches;
  };
  PLMPanelContentHost(Stores stores, std::shared_ptr<PLMMainView> view, PLMUIViewController& screen);

  // The content shown, or none before the first `install`.
  std::shared_ptr<PLMDataContentViewController> shown() const;
  // Puts the content of `kind` in place of the shown one at once.
  void install(PLMPanelKind kind);
  // Shows the content of `kind` unless it shows already; `slide` brings it in from the
  // side it lies on (`forward`: from the right) while the old one slides out.
  void show(PLMPanelKind kind, bool slide, bool forward);

  // A change of the rewrites, the filters or the policies: the shown panel whose list it
  // touches reads it again.
  void configurationChanged(PLMConfigurationChange change);
  // The screen's width changed: the shown content builds its tool bar again once the
  // new width has been laid out.
  void widthChanged();

  void dataContentViewControllerDidBouncesVertical(double distance) override;

 private:
  std::shared_ptr<PLMDataContentViewController> make(PLMPanelKind kind);

  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  PLMUIViewController& screen_;
  PLMConnections connections_;
};
