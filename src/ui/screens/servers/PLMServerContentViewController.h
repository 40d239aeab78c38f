#pragma once
// The server panel below the panel strip: the server list screen as its child, read
// again when the configuration changes or the main screen asks for a refresh. Its tool
// bar is the panels' bar with the configuration editor first (add: the new-server
// editor; list: the server resources).
#include <memory>

#include "platform/PLMSignal.h"
#include "ui/screens/panels/PLMDataContentViewController.h"

class PLMConfigurationEvents;
class PLMDashboardLook;
class PLMPolicyEntries;
class PLMPolicySelections;
class PLMServerEntries;
class PLMLatencyTests;
class PLMServerListViewController;

class PLMServerContentViewController : public PLMDataContentViewController {
 public:
  PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                 std::shared_ptr<PLMPolicySelections> selections,
                                 std::shared_ptr<PLMLatencyTests> latency,
                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                 std::shared_ptr<PLMDashboardLook> look = nullptr,
                                 std::shared_ptr<PLMPolicyEntries> policies = nullptr,
                                 std::shared_ptr<PLMServerEntries> servers = nullptr);
  std::string className() const override { return "PLMServerContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Server; }
  void loadView() override;
  void viewDidLoad() override;
  void refreshUI() override;
  // The panel's tile tapped again while it is shown: the list from its top (a panel
  // without servers stays as it is).
  void currentMenuClicked() override;
  int currentMenuClicks = 0;
  // The top bar's label tapped: the server chosen for "proxy" brought into view (its
  // group unfolded first), or the top while the groups are folded as a whole.
  void scrollToSelectedContent() override;
  void scrollToTop() override;
  // The list keeps its place across panel switches (the hub holds it); a first showing
  // with five policies or more opens at the policies.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willMoveToParentViewController(PLMUIViewController* parent) override;
  const std::shared_ptr<PLMServerListViewController>& list() const { return list_; }

 private:
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMLatencyTests> latency_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMPolicyEntries> policies_;
  std::shared_ptr<PLMServerEntries> servers_;
  std::shared_ptr<PLMServerListViewController> list_;
  PLMConnection configurationChanged_;
  // Keeps the list's offset in the hub.
  void storeOffset();
};
