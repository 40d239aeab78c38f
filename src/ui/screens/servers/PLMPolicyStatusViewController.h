#pragma once
// The live route of every policy: "proxy" first, then each policy of the configuration
// the engine reports a route for, in configuration order. A section per policy and a
// row per name of its route, upper-cased: the first row tells what the policy is (built
// in, or its type), the last what serves it (direct, reject, another policy's route, or
// a server). While the engine reports no routes (it is down) the proxy's chosen server
// stands as its route. The first row of a route shows the policy's picture (the
// proxy's, or the icon the policy names, else a default). A statistics reply that changes a route redraws the list; one
// that changes nothing, or one that comes while the list is dragged, does not.
//
// Contract: main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMServerListing.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

class PLMPolicyStatusViewController : public PLMListSheetViewController {
 public:
  using Routes = std::map<std::string, std::vector<std::string>>;
  using ListingSource = std::function<PLMServerListing()>;
  using RoutesSource = std::function<Routes()>;
  // `stores`: what a policy's own screen works on; of them, `statistics`: its replies
  // redraw the list; `policies`: whether a name is a policy's; `images`: the policies'
  // pictures. `source`: none: the shared configuration's policies. `routes`: none: the
  // statistics store's (none without a store).
  explicit PLMPolicyStatusViewController(PLMServerListViewController::Stores stores, ListingSource source = nullptr,
                                         RoutesSource routes = nullptr);
  ~PLMPolicyStatusViewController() override;
  std::string className() const override { return "PLMPolicyStatusViewController"; }

  // What serves the end of a route: 1 direct, 2 reject, 3 a policy with a route of its
  // own, 0 a server.
  static int resultOf(const std::string& last, const std::vector<std::string>& names);
  const std::vector<std::string>& names() const { return names_; }
  const Routes& routes() const { return routes_; }
  // Reads the routes again; true when the list must be redrawn.
  bool updatePolicyInfo();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMServerListViewController::Stores stores_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMPolicyEntries> policies_;
  ListingSource source_;
  RoutesSource routesSource_;
  std::vector<std::string> names_;
  Routes routes_;
  // The picture of a route's first row.
  PLMUIImagePtr policyImage(const std::string& name);

  // By policy name, from the listing the routes were read with.
  std::map<std::string, std::string> typeKeywords_, imagePaths_;
  PLMConnection statisticsChanged_;
};
