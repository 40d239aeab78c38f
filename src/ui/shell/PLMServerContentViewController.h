#pragma once
// The server panel below the panel strip: the server list screen as its child, read
// again when the configuration changes or the main screen asks for a refresh. Its tool
// bar: the configuration editor, positions 2 and 3 as the dashboard settings choose,
// the DNS answers (the rejected requests in its menu) and position 5 where there is room.
#include <memory>

#include "platform/PLMSignal.h"
#include "ui/shell/PLMDataContentViewController.h"

class PLMConfigurationEvents;
class PLMDashboardLook;
class PLMPolicySelections;
class PLMLatencyTests;
class PLMServerListViewController;

class PLMServerContentViewController : public PLMPanelContentViewController {
 public:
  PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                 std::shared_ptr<PLMPolicySelections> selections,
                                 std::shared_ptr<PLMLatencyTests> latency,
                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                 std::shared_ptr<PLMDashboardLook> look = nullptr);
  std::string className() const override { return "PLMServerContentViewController"; }
  void viewDidLoad() override;
  void refreshUI() override;
  const std::shared_ptr<PLMServerListViewController>& list() const { return list_; }
  void updateToolbarItems() override;
  void updateToolbarState() override;
  // The actions of the shown tool bar, in order, "fixed" for the place under the circle button.
  const std::vector<std::string>& serverToolbarActions() const { return serverToolbarActions_; }
  // What a tool-bar button or its long-press menu does, by action name.
  void runToolbarAction(const std::string& name);

 private:
  void presentFromParent(const PLMUIViewControllerPtr& controller);

  std::shared_ptr<PLMToolBar> toolbar_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::vector<std::string> serverToolbarActions_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMLatencyTests> latency_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMServerListViewController> list_;
  PLMConnection configurationChanged_;
};
