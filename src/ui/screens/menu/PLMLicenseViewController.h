#pragma once
// The open-source licences that ship with the application, read-only in a text sheet
// titled "Open Source Licenses" (empty when the bundle holds none). No share button.
#include <memory>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"

class PLMTextDisplayView;

class PLMLicenseViewController : public PLMLeftToRightTransitioningController {
 public:
  PLMLicenseViewController() = default;
  ~PLMLicenseViewController() override;
  std::string className() const override { return "PLMLicenseViewController"; }

  PLMTextDisplayView& displayView() const { return *view_; }
  std::string shownText() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void titleButtonClicked();
  void dismissButtonClicked();

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  bool hasBeenAppeared_ = false;
  std::shared_ptr<PLMTextDisplayView> view_;
};
