#pragma once
// The server panel's list: the server groups (local, then each enabled server resource)
// with the server chosen for "proxy" marked, then the policies with their members, the
// current choice of each marked. Choosing a server or a static policy's member stores it
// through the state hub, which sends the policy map to the engine; choosing what is
// already chosen does nothing. A static policy without a valid choice gets its first
// member chosen when the list is read, not when it is drawn. Members of automatic
// policies only show: marked is the member the engine routes through now (every member
// of a policy that picks one per connection); a policy that follows the network shows
// only that member. Each policy's header shows its icon on the colour the user picked,
// its current route and its kind's icon; the routes are read again with each
// statistics reply, and the policies redrawn only when one changed.
//
// A tap on the icon side of a group's or a policy's header (its first 78 points) tests
// the latency of every server of the group, or of every server the policy reaches; the
// rows show each result as it comes. A test that finds nothing to check, or of a folded
// section, is refused with the error haptic. A tap further right folds or unfolds the
// section (one without rows stays as it is). Groups and policies met for the first time
// are folded; the folds are kept on the hub's look (PLMServerListFolds), which stores
// them, by group key ("local", a resource's hash, and "proxy" for the resources as a
// whole) and by policy name; folds of groups and policies gone are dropped when the list
// is read.
//
// A server row's context menu: the traffic it carried, a latency test of that server
// (while no check runs), its location (while a location checker can answer), its link
// as a QR code (Shadowsocks without UDP over TCP), its line to share, the fold of its
// group, and its removal (at once, local servers only; a resource's servers are the
// resource's). A policy member's row (of any kind) offers the traffic, location and line
// of its server and the fold of its policy. While the engine runs, the menus also run
// the interaction tasks with what they stand on (PLMServerTaskMenu).
// The local group's header opens the quick editor of a new server; the top header opens
// the check history, and its context menu the live route of every policy; a resource's
// header shows its icon and the traffic its provider reported, with a gauge of its share,
// and its context menu edits, renames, shares, downloads again and deletes it and picks
// its icon; a policy header's context menu opens the order of the policies, the policy's
// editor (of named members or of tag patterns), its icon and its colour, and deletes it.
// The policies' title shows or hides the policies of other kinds than static (all shown
// until the user hides them; the choice is kept): only their sections fade in or out,
// the rest of the list stays where it is. Its button opens the editor of a new policy. A server row tells the server's
// protocol and features (PLMServerListViewCell); a test's result redraws the rows that show it, not the whole list.
// Without servers the list is one add button, which opens the quick editor.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardLook.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMServerListing.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/servers/PLMPolicyIcon.h"
#include "ui/screens/servers/PLMServerListActions.h"
#include "ui/screens/servers/PLMServerListHeaderControls.h"
#include "ui/screens/servers/PLMServerListMenus.h"
#include "ui/screens/servers/PLMServerListModel.h"
#include "ui/screens/servers/PLMServerListState.h"

class PLMEngineControl;
class PLMExitLocations;
class PLMImageCache;
class PLMPolicyEntries;
class PLMPolicySelections;
class PLMServerEntries;
class PLMResourceUpdater;
class PLMStatisticsStore;
class PLMTaskStore;

class PLMServerListViewController : public PLMListSheetViewController {
 public:
  using ListingSource = PLMServerListState::ListingSource;
  struct Stores {
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
    // Keeps the folds and the policies' colours.
    std::shared_ptr<PLMDashboardLook> look;
    // Where the resources' and the servers' traffic is kept; none: no traffic shown.
    std::shared_ptr<PLMStatisticsStore> statistics;
    // The downloads of server resources.
    std::shared_ptr<PLMResourceUpdater> resources;
    // Whose tasks the menus run.
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMTaskStore> tasks;
    // Who looks up where a server leaves for the internet.
    std::shared_ptr<PLMExitLocations> locations;
    std::shared_ptr<PLMPolicyEntries> policies;
    std::shared_ptr<PLMServerEntries> servers;
    // The resources' and the policies' icons.
    std::shared_ptr<PLMImageCache> images;
  };
  // `source`: none: the configuration's listing.
  explicit PLMServerListViewController(Stores stores, ListingSource source = nullptr);
  std::string className() const override { return "PLMServerListViewController"; }
  // One policy's own screen, presented with its name as title (a live route's tap): its
  // members with their latency, its header's test, and the choice of a static policy.
  static std::shared_ptr<PLMServerListViewController> ofPolicy(const std::string& name, Stores stores);

  // Reads the listing again (after a configuration change) and shows it.
  void reloadServerDataSource();
  // Brings the server chosen for "proxy" into view: its group unfolded and the row at the
  // top, or, in an open group, the row scrolled to where it shows; the top while the
  // groups are folded as a whole. Nothing without a chosen server in a group.
  void scrollToChosenServer();
  // A list at its very top with five policies or more shows the policies first.
  void showPoliciesFirst();
  const PLMServerListing& listing() const { return state_.listing(); }
  // What the list shows, read from its stores.
  PLMServerListState& state() { return state_; }
  // The count shown in a group's header: the number, or the capped text past 999.
  static std::string countText(size_t count) { return PLMServerListModel::countText(count); }
  static constexpr double kTestRegionWidth = PLMServerListHeaderControls::kTestRegionWidth;

  // What a tap on a header's icon side does (false: refused with the error haptic).
  bool testGroup(const std::string& key) { return actions_.testGroup(key, isGroupFolded(key)); }
  bool testPolicy(const std::string& name) { return actions_.testPolicy(name, !onlyPolicy_ && isPolicyFolded(name)); }
  bool isGroupFolded(const std::string& key) const { return state_.groupFolded(key); }
  bool isPolicyFolded(const std::string& name) const { return state_.policyFolded(name); }
  // What a tap past a header's icon side does; false: the section has no rows to fold.
  bool toggleGroupFold(const std::string& key);
  bool togglePolicyFold(const std::string& name);
  // Folds or unfolds every group and policy shown (the tool bar's collapse and expand).
  void setAllFolded(bool folded);
  // The context menus of rows and headers, and what their items do.
  PLMServerListMenus& menus() { return menus_; }
  // What the rows and the headers' buttons do, and the sheets they open.
  PLMServerListActions& actions() { return actions_; }
  // The top header ("PROXY"): a tap folds or unfolds the server groups as a whole (with
  // two groups or more; refused with the error haptic while a check runs), and its button
  // opens the check history of the latest latency tests, unless a check runs or there is
  // none yet.
  bool isWholeListFolded() const { return state_.wholeListFolded(); }
  bool toggleWholeList();
  // The policies' title: shows or hides the policies of other kinds than static, stored
  // as the user's choice (refused with the error haptic while a check runs).
  bool toggleNonInteractivePolicies();

  // Reads the engine's policy routes again and redraws when one changed (after each
  // statistics reply); true when it did.
  bool refreshRoutes();

  bool showNonInteractivePolicies = false;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  using Model = PLMServerListModel;
  PLMServerListViewController(PLMListSheetOptions options, std::optional<std::string> onlyPolicy, Stores stores,
                              ListingSource source);
  // The sections of each kind the model tells.
  PLMListSection marginSection(const Model::Section& shown);
  PLMListSection topSection(const Model::Section& shown);
  // The panel without servers: the check history's button over the add button.
  PLMListSection emptySection(const Model::Section& shown);
  PLMListSection policiesTitleSection(const Model::Section& shown);
  PLMListSection groupSection(const Model::Section& shown);
  PLMListSection policySection(const Model::Section& shown);
  // The top header: `title` with the arrow that runs `fold` (none: no arrow), and the
  // check history's button, enabled while checks are filed and none runs.
  PLMListHeader historyHeader(PLMText title, std::function<bool()> fold);
  // Folds a section through `set` (its menu's Fold): its rows fade out.
  void foldAway(void (PLMServerListState::*set)(const std::string&, bool), const std::string& key);
  // What the rows do with each result of a test run.
  PLMLatencyTests::Progress progress();
  // A resource card's icon: the resource's image when the hub holds it (else it is
  // loaded and the list drawn again once it came), else the servers' default icon.
  PLMUIImagePtr resourceIcon(const std::string& path);
  // A policy header's icon and the colour of its backdrop: the policy's image when the
  // hub holds it (else it is loaded and the list drawn again once it came), else the
  // default; the colour the user chose, else the theme's (or the first preset's behind
  // a picture).
  PLMPolicyIcon policyIcon(const std::string& name, const std::string& path);

  // The one policy an own screen shows; none: the panel's list.
  std::optional<std::string> onlyPolicy_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMImageCache> images_;
  PLMServerListState state_;
  PLMServerListActions actions_;
  PLMServerListMenus menus_;
  std::shared_ptr<PLMLatencyTests> latency_;
  PLMConnection usageChanged_;
  PLMConnection statisticsChanged_;
};
