#pragma once
// The rewrite panel below the panel strip: the rewrite list screen as its child (the
// list follows the hub's configuration changes itself), and the shared bottom tool bar
// while it is shown (search: the rewrite browser; add: the editor on a new rule; list:
// the rewrite resources; the DNS cache; traffic and speed; tasks; events; each item's
// long press offers its alternate). Items 2, 3 and 5 follow the dashboard settings.
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/PLMDataContentViewController.h"

class PLMConfigurationEvents;
class PLMResourceUpdater;
class PLMRewriteListViewController;

class PLMRewriteContentViewController : public PLMPanelContentViewController {
 public:
  PLMRewriteContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                  std::shared_ptr<PLMConfigurationEvents> configuration,
                                  std::shared_ptr<PLMResourceUpdater> resources);
  std::string className() const override { return "PLMRewriteContentViewController"; }
  void viewDidLoad() override;
  void refreshUI() override;
  void updateToolbarItems() override;
  void updateToolbarState() override;
  const std::shared_ptr<PLMRewriteListViewController>& list() const { return list_; }
  // The bar's actions in their order ("search", "add", ... and "fixed" last).
  const std::vector<std::string>& rewriteToolbarActions() const { return rewriteToolbarActions_; }
  void runToolbarAction(const std::string& name);

 private:
  void presentFromParent(const PLMUIViewControllerPtr& controller);

  std::shared_ptr<PLMToolBar> toolbar_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::vector<std::string> rewriteToolbarActions_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMRewriteListViewController> list_;
};
