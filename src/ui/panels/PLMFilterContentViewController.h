#pragma once
// The filter panel below the panel strip: the filter list as its child, and the shared
// bottom tool bar while it is shown (search: the filter browser; add: the editor on a
// new rule; list: the filter resources; the DNS cache; traffic and speed; tasks; events;
// each item's long press offers its alternate, search's the configuration editor).
// Items 2, 3 and 5 follow the dashboard settings.
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/PLMDataContentViewController.h"

class PLMConfigurationEvents;
class PLMEngineControl;
class PLMFilterListViewController;
class PLMResourceUpdater;

class PLMFilterContentViewController : public PLMDataContentViewController {
 public:
  PLMFilterContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                 std::shared_ptr<PLMEngineControl> engine,
                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                 std::shared_ptr<PLMResourceUpdater> resources = nullptr);
  std::string className() const override { return "PLMFilterContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Filter; }
  void viewDidLoad() override;
  void refreshUI() override;
  void scrollToTop() override;
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }
  void updateToolbarItems() override { setupToolbarItems(); }
  void updateToolbarState() override;

  const std::shared_ptr<PLMFilterListViewController>& list() const { return list_; }
  const std::vector<std::string>& toolbarActions() const { return toolbarActions_; }
  void runToolbarAction(const std::string& name);

 private:
  void setupToolbarItems();
  void presentFromParent(const PLMUIViewControllerPtr& controller);

  std::shared_ptr<PLMToolBar> toolbar_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMFilterListViewController> list_;
  std::vector<std::string> toolbarActions_;
};
