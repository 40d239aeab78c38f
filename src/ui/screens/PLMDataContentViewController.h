#pragma once
// The content below the panel strip: one controller per panel, shown as a child of the
// main screen. The base keeps the hooks the main screen calls and the bottom tool bar
// every panel shows while it is selected; the panels override the rest. Until a panel
// has its own screen, PLMPanelContentViewController shows its name and the engine's
// traffic from the statistics store.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIViewController.h"
#include "ui/screens/PLMDestination.h"

class PLMStatisticsStore;
class PLMDataContentViewController;
class PLMListSheetViewController;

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

  // ---- the bottom tool bar: `first` (search, or edit on the server panel), positions 2
  // and 3 as the dashboard settings choose, the DNS cache, position 5 when the main
  // screen is 375 points wide or more, and a fixed item under the circle button. Each
  // button's long press offers its alternate action.
  // Builds the bar again (the settings or the width changed).
  virtual void updateToolbarItems();
  // Asks the main screen to hide or show the bar, by the panel's setting.
  virtual void updateToolbarState();
  // The shown bar's actions in order, then "fixed".
  const std::vector<std::string>& toolbarActions() const { return toolbarActions_; }
  // The last action a button or its alternate ran.
  std::string lastToolbarAction;
  // A button's action by name: "search" is the panel's own; the others open their
  // screen over the main screen.
  void runToolbarAction(const std::string& name);
  // Where an action leads: the panel's add and list buttons open the kind of remote
  // resource it shows; none for search.
  static std::optional<PLMDestination> toolbarDestination(const std::string& name, PLMResourceInput::Kind kind);

 protected:
  struct PanelToolbar {
    std::shared_ptr<PLMToolBar> toolbar;
    const char* first = "search";
    PLMResourceInput::Kind resourceKind = PLMResourceInput::Kind::Filter;
    // The standard default that asks to hide the bar while the panel is shown.
    const char* hiddenKey = nullptr;
  };
  PLMDataContentViewController() = default;
  explicit PLMDataContentViewController(PanelToolbar toolbar) : bar_(std::move(toolbar)) {}
  // The panel's own search button.
  virtual void toolbarSearchActionHandler() {}
  // Over the main screen when the panel is its child, else over the panel.
  void presentFromParent(const PLMUIViewControllerPtr& controller);
  void openFromParent(PLMDestination to);
  // `child` fills the panel's view (a list screen the panel shows).
  void embedFillingChild(const std::shared_ptr<PLMUIViewController>& child);
  // The list's pulls and quick swipes go to the main screen, as the panel's own.
  void reportScrolling(PLMListSheetViewController& list);
  // A scroll view of the panel's own: how far it is pulled down past its top, and the
  // velocity a drag ended with (a quick swipe past one point per millisecond).
  void reportPull(const PLMUIScrollView& scrollView);
  void reportDragEnded(PLMPoint velocity);
  void reportQuickSwipe(bool up);

 private:
  PanelToolbar bar_;
  std::vector<std::string> toolbarActions_;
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

  // The figures shown, for tests: upload and download totals, speeds, sessions.
  const std::shared_ptr<PLMUILabel>& uploadLabel() const { return upload_; }
  const std::shared_ptr<PLMUILabel>& downloadLabel() const { return download_; }
  const std::shared_ptr<PLMUILabel>& speedLabel() const { return speed_; }

 private:
  PLMPanelKind kind_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMUILabel> title_, upload_, download_, speed_, sessions_;
};
