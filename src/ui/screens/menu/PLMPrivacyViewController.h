#pragma once
// The privacy statement, read-only in a text sheet titled "Pellumo & Privacy". Its
// opener (the splash screen, the settings) hands it the text; the sheet keeps none of
// its own. Closing it, by its button or a gesture, deselects the text first.
#include <memory>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMTextDisplayView;

class PLMPrivacyViewController : public PLMLeftToRightTransitioningController {
 public:
  PLMPrivacyViewController() = default;
  ~PLMPrivacyViewController() override;
  std::string className() const override { return "PLMPrivacyViewController"; }

  // The statement the openers show: a heading line, then the paragraph.
  static PLMUIAttributedString statement();

  void setPrivacyContent(PLMUIAttributedString content) { privacyContent_ = std::move(content); }
  const PLMUIAttributedString& privacyContent() const { return privacyContent_; }
  PLMTextDisplayView& displayView() const { return *view_; }

  void loadView() override;
  void viewDidLoad() override;
  void titleButtonClicked();
  void dismissButtonClicked();

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  PLMUIAttributedString privacyContent_;
  std::shared_ptr<PLMTextDisplayView> view_;
};
