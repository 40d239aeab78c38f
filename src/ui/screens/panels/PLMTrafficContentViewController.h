#pragma once
// The traffic and speed sheets, one controller in two modes: bytes carried (totals
// above the list) or current and highest rates (running time above the list) per
// outbound name, UDP and TCP. Presented over the main screen sliding in from the
// side (dismissed by its left button or by dragging it right), or, on a large screen,
// inside a plain container with the system's presentation. The main screen hands it
// every statistics reply with refreshInfo; when the engine goes down it shows
// "direct" alone with zeros. Each sheet's tool bar switches to the other. A section
// per name (its id: the name), a row per protocol (ids "udp", "tcp"). Main thread only.
#include <memory>
#include <string>

#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/panels/PLMTrafficSheetModel.h"

class PLMStatisticsStore;
class PLMEngineControl;
class PLMTrafficContentView;

class PLMTrafficContentViewController : public PLMListSheetViewController {
 public:
  enum class Mode { Traffic, Speed };
  PLMTrafficContentViewController(Mode mode, std::shared_ptr<PLMStatisticsStore> statistics, bool fadeIn,
                                  std::shared_ptr<PLMEngineControl> engine = nullptr);
  ~PLMTrafficContentViewController() override;
  std::string className() const override {
    return mode_ == Mode::Traffic ? "PLMTrafficContentViewController" : "PLMSpeedContentViewController";
  }
  Mode mode() const { return mode_; }
  // Loads the view when it has not yet.
  PLMTrafficContentView& contentView();
  const PLMTrafficSheetModel& model() const { return model_; }
  void viewDidAppear(bool animated) override;

  // The sheet as it is presented: itself, or on a large screen a plain container
  // holding it.
  PLMUIViewControllerPtr forPresentation();
  // The presented sheet under `presented` (itself or the container's child), if any.
  static std::shared_ptr<PLMTrafficContentViewController> sheetOf(const PLMUIViewControllerPtr& presented);

  // New statistics: merges them and updates what changed (nothing when nothing did).
  void refreshInfo();
  // The engine went down: "direct" alone, zero totals and time.
  void clearTrafficInfo();
  // The other sheet takes this one's place.
  void switchSheet();

 protected:
  std::vector<PLMListSection> sections() override;
  void sheetDidLoad() override;
  std::shared_ptr<PLMTableViewContainerView> makeContainerView() override;

 private:
  void setUpToolBar();
  void updateFigures();
  bool engineConnected() const;

  Mode mode_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMEngineControl> engine_;
  bool fadeIn_, firstLoading_ = true;
  PLMTrafficSheetModel model_;
  PLMConnections connections_;
};
