#pragma once
// A system sheet that the page draws itself over the screen (the file chooser, the colour
// input). The controller is presented over the full screen with a clear view; when it
// has appeared it asks the page for its panel, once. When the page answers (a choice,
// or the panel closed), the controller dismisses itself and reports to its caller after
// the dismissal, so the caller may present its next screen there. Dismissed by the
// application first (or released), it closes the page's panel and reports nothing.
// Main thread only.
#include <cstdint>
#include <functional>

#include "ui/platform/PLMUIViewController.h"

class PLMUIPagePanelViewController : public PLMUIViewController {
 public:
  PLMUIPagePanelViewController();
  ~PLMUIPagePanelViewController() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The page's panel while it is open, 0 otherwise.
  uint64_t panel() const { return panel_; }

 protected:
  // Opens the page's panel (PLMUIPageServices); answers its number.
  virtual uint64_t openPanel() = 0;
  // The page answered and closed its panel: dismiss, then `report` once the sheet is gone.
  void answered(std::function<void()> report);

 private:
  void closePanel();
  uint64_t panel_ = 0;
  bool opened_ = false;
};
