#pragma once
// The content below the panel strip: one controller per panel, shown as a child of the
// main screen. The base keeps the hooks the main screen calls; the panels' own screens
// override them. Until a panel has its own screen, PLMPanelContentViewController
// shows its name and the engine's traffic from the statistics store.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIViewController.h"

class PLMStatisticsStore;
class PLMDataContentViewController;

class PLMDataContentViewControllerDelegate {
 public:
  virtual ~PLMDataContentViewControllerDelegate() = default;
  virtual void dataContentViewControllerDidSwipeUpRapidly(PLMDataContentViewController&) {}
  virtual void dataContentViewControllerDidSwipeDownRapidly(PLMDataContentViewController&) {}
  virtual void dataContentViewControllerSetHideBottomToolbar(PLMDataContentViewController&, bool, bool) {}
  virtual void dataContentViewControllerDidBouncesVertical(double distance) {}
};

class PLMDataContentViewController : public PLMUIViewController {
 public:
  std::string className() const override { return "PLMDataContentViewController"; }
  std::weak_ptr<PLMDataContentViewControllerDelegate> delegate;
  // The strip's kind this panel shows (none: a panel outside the strip).
  virtual std::optional<PLMPanelKind> panelKind() const { return std::nullopt; }

  virtual void refreshInfo() {}
  virtual void refreshUI() {}
  virtual void scrollToTop() {}
  virtual void scrollToSelectedContent() {}
  virtual void circleButtonClicked(PLMUIButton&) {}
  virtual void currentMenuClicked() {}
  virtual void adjustContentOffset() {}
  virtual void updateToolbarState() {}
  virtual void updateToolbarItems() {}
};

class PLMPanelContentViewController : public PLMDataContentViewController {
 public:
  PLMPanelContentViewController(PLMPanelKind kind, std::shared_ptr<PLMToolBar> toolbar,
                                std::shared_ptr<PLMStatisticsStore> statistics);
  std::string className() const override { return "PLMPanelContentViewController"; }
  PLMPanelKind kind() const { return kind_; }
  std::optional<PLMPanelKind> panelKind() const override { return kind_; }
  void loadView() override;
  void viewDidLoad() override;
  void refreshInfo() override;
  // Counts how often the shown panel was tapped again (the strip asks the panel to react).
  void currentMenuClicked() override { currentMenuClicks++; }
  int currentMenuClicks = 0;
  // The bottom bar's five items, as the dashboard settings choose them (items 2, 3 and 5
  // from the standard defaults), then a blank one where the circle button sits.
  void updateToolbarItems() override;
  // The action each item stands for, by its label key ("PELLUMO_0812" search and so on).
  const std::vector<std::string>& toolbarActions() const { return toolbarActions_; }
  // The label key of the last item tapped; the panels' own screens act on it.
  std::string lastToolbarAction;

  // The figures shown, for tests: upload and download totals, speeds, sessions.
  const std::shared_ptr<PLMUILabel>& uploadLabel() const { return upload_; }
  const std::shared_ptr<PLMUILabel>& downloadLabel() const { return download_; }
  const std::shared_ptr<PLMUILabel>& speedLabel() const { return speed_; }

 private:
  PLMPanelKind kind_;
  std::shared_ptr<PLMToolBar> toolbar_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMUILabel> title_, upload_, download_, speed_, sessions_;
  std::vector<std::string> toolbarActions_;
};
