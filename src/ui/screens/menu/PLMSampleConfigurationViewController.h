#pragma once
// A configuration text, read-only in a text sheet with the configuration syntax's
// colours, under a title (the sample's name, or the caller's); the share button offers
// exactly the text given, not its coloured form. The menu opens it on the bundle's
// sample configuration.
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"

class PLMTextDisplayView;

class PLMSampleConfigurationViewController : public PLMLeftToRightTransitioningController {
 public:
  explicit PLMSampleConfigurationViewController(std::string sample);
  ~PLMSampleConfigurationViewController() override;
  std::string className() const override { return "PLMSampleConfigurationViewController"; }

  const std::string& sample() const { return sample_; }
  // Read once, when the view loads.
  void setCustomizedTitle(std::string title) { customizedTitle_ = std::move(title); }
  PLMTextDisplayView& displayView() const { return *view_; }
  std::string shownText() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void titleButtonClicked();
  void dismissButtonClicked();
  void exportButtonClicked();

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  std::string sample_;
  std::optional<std::string> customizedTitle_;
  bool hasBeenAppeared_ = false;
  std::shared_ptr<PLMTextDisplayView> view_;
};
