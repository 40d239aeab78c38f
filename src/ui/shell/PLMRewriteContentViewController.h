#pragma once
// The rewrite panel below the panel strip: the rewrite list screen as its child; the
// list follows the hub's configuration changes itself.
#include <memory>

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
  const std::shared_ptr<PLMRewriteListViewController>& list() const { return list_; }

 private:
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMRewriteListViewController> list_;
};
