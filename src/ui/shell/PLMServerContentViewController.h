#pragma once
// The server panel below the panel strip: the server list screen as its child, read
// again when the configuration changes or the main screen asks for a refresh. The tool
// bar is still the placeholder panel's, whose traffic figures the list covers.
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

 private:
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMLatencyTests> latency_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMServerListViewController> list_;
  PLMConnection configurationChanged_;
};
