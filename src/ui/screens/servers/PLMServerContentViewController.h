#pragma once
// The server panel below the panel strip: the server list screen as its child, read
// again when the configuration changes or the main screen asks for a refresh. Its tool
// bar is the panels' bar with the configuration editor first (add: the new-server
// editor; list: the server resources).
#include <memory>

#include "platform/PLMSignal.h"
#include "ui/screens/PLMDataContentViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

class PLMConfigurationEvents;

class PLMServerContentViewController : public PLMDataContentViewController {
 public:
  // `list`: the stores the list works on; its look keeps the list's place.
  PLMServerContentViewController(std::shared_ptr<PLMToolBar> toolbar, PLMServerListViewController::Stores list,
                                 std::shared_ptr<PLMConfigurationEvents> configuration);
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
  PLMServerListViewController::Stores stores_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMServerListViewController> list_;
  PLMConnection configurationChanged_;
  // Keeps the list's offset in the hub.
  void storeOffset();
};
