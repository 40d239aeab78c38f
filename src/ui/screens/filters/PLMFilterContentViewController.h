#pragma once
// The filter panel below the panel strip: the filter list as its child, and the panels'
// bottom tool bar while it is shown (search: the filter browser; add: the editor on a
// new rule; list: the filter resources).
#include <memory>

#include "ui/screens/PLMDataContentViewController.h"

class PLMConfigurationEvents;
class PLMEngineControl;
class PLMFilterEntries;
class PLMFilterListViewController;
class PLMImageCache;

class PLMFilterContentViewController : public PLMDataContentViewController {
 public:
  PLMFilterContentViewController(std::shared_ptr<PLMToolBar> toolbar, std::shared_ptr<PLMStatisticsStore> statistics,
                                 std::shared_ptr<PLMEngineControl> engine,
                                 std::shared_ptr<PLMConfigurationEvents> configuration,
                                 std::shared_ptr<PLMFilterEntries> filters, std::shared_ptr<PLMImageCache> images);
  std::string className() const override { return "PLMFilterContentViewController"; }
  std::optional<PLMPanelKind> panelKind() const override { return PLMPanelKind::Filter; }
  void viewDidLoad() override;
  void refreshUI() override;
  void scrollToTop() override;
  void currentMenuClicked() override { scrollToTop(); }
  void scrollToSelectedContent() override { scrollToTop(); }

  const std::shared_ptr<PLMFilterListViewController>& list() const { return list_; }

 protected:
  void toolbarSearchActionHandler() override { openFromParent(PLMTo::FilterBrowser{}); }

 private:
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::shared_ptr<PLMFilterEntries> filters_;
  std::shared_ptr<PLMImageCache> images_;
  std::shared_ptr<PLMFilterListViewController> list_;
};
