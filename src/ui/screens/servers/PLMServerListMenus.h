#pragma once
// The context menus of the server list and what their items do. A server row's: the
// traffic it carried (when it carried any), a latency test (while no check runs), its
// location (while a location checker can answer), its link as a QR code (Shadowsocks
// without UDP over TCP), its line to share, the fold of its group, the tasks, and its
// removal (at once, local servers only; a resource's servers are the resource's). A
// policy member's row: the traffic of its server (or of DIRECT), that server's location
// (shown disabled for a member that is no server), its line to share, the fold of the
// policy, the tasks run with the member's name. A policy header's: the order of the
// policy lines, the policy's editor and icon for groups the user may edit, its colour,
// the tasks, then its deletion, asked first, for a policy line of its own. A group
// header's: the local group's opens the configuration's editor; a resource's its items
// (PLMServerResourceMenu), the tasks with the chosen server, its deletion.
//
// Contract: main queue only. The menus live as long as their list; what comes back after
// the list went (a picked icon or colour, a location) does nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMLatencyTests.h"
#include "hub/PLMServerListing.h"
#include "ui/kit/PLMListRow.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/servers/PLMServerResourceMenu.h"
#include "ui/screens/servers/PLMServerTaskMenu.h"

class PLMDashboardLook;
class PLMEngineControl;
class PLMPolicyEntries;
class PLMPolicySelections;
class PLMServerEntries;
class PLMStatisticsStore;
class PLMTaskStore;

class PLMServerListMenus {
 public:
  struct Stores {
    std::shared_ptr<PLMServerEntries> servers;
    std::shared_ptr<PLMPolicyEntries> policies;
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
    // The policies' colours.
    std::shared_ptr<PLMDashboardLook> look;
    // The traffic each name carried; none: no traffic items.
    std::shared_ptr<PLMStatisticsStore> statistics;
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMTaskStore> tasks;
  };
  // What the list does for its menus.
  struct List {
    std::function<const PLMServerListing&()> listing;
    std::function<void()> changed;  // the listing read again and shown
    std::function<void()> redraw;   // the list drawn again
    std::function<void(const std::string& key)> foldGroup;
    std::function<void(const std::string& name)> foldPolicy;
    // What the rows do with each result of a test run.
    std::function<PLMLatencyTests::Progress()> progress;
  };
  PLMServerListMenus(PLMListSheetViewController& list, Stores stores, List actions);

  std::vector<PLMListMenuItem> serverMenu(const std::string& tag);
  std::vector<PLMListMenuItem> memberMenu(const std::string& policy, const std::string& member);
  std::vector<PLMListMenuItem> policyMenu(const std::string& name);
  std::vector<PLMListMenuItem> groupMenu(const PLMServerListing::Group& group);
  PLMServerResourceMenu& resourceMenu() { return resourceMenu_; }

  // Looks up where the server of that tag leaves for the internet and tells it in an
  // alert (the tag and the checker's description), or that the lookup failed.
  void checkLocation(const std::string& tag);
  void editPolicy(const std::string& name);
  // The symbol picker; the icon picked is the policy's (the live routes show it).
  void choosePolicyImage(const std::string& name);
  void askDeletePolicy(const std::string& name);
  // Opens the colour picker of the policy's icon backdrop; each pick is kept at once.
  void pickPolicyColor(const std::string& name);
  // A byte count as the menus show it: Bytes, KB and MB truncated, GB with two places.
  static std::string sizeText(uint64_t bytes);

 private:
  // The upload and download items of what the engine counted for `name`; none when it
  // counted nothing.
  std::vector<PLMListMenuItem> trafficItems(const std::string& name) const;
  // A menu's items, then its tasks (run with `parameter`) and its last item: flat without
  // tasks, else its items as one group.
  std::vector<PLMListMenuItem> withTasks(std::vector<PLMListMenuItem> items, const std::string& parameter,
                                         std::optional<PLMListMenuItem> last);

  PLMListSheetViewController& list_;
  Stores stores_;
  List actions_;
  PLMServerTaskMenu tasks_;
  PLMServerResourceMenu resourceMenu_;
};
