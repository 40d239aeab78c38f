#pragma once
// The privacy statement, read-only in a text sheet titled "Pellumo & Privacy". Its
// opener (the splash screen, the settings) hands it the text; the sheet keeps none of
// its own. Closing it, by its button or a gesture, deselects the text first.
#include <string>

#include "ui/platform/PLMUIAttributedString.h"
#include "ui/screens/menu/PLMReadOnlyTextSheet.h"

class PLMPrivacyViewController : public PLMReadOnlyTextSheet {
 public:
  PLMPrivacyViewController();
  ~PLMPrivacyViewController() override;
  std::string className() const override { return "PLMPrivacyViewController"; }

  // The statement the openers show: a heading line, then the paragraph.
  static PLMUIAttributedString statement();

  void setPrivacyContent(PLMUIAttributedString content) { privacyContent_ = std::move(content); }
  const PLMUIAttributedString& privacyContent() const { return privacyContent_; }

 protected:
  void fillText(PLMUITextView& text) override;

 private:
  PLMUIAttributedString privacyContent_;
};
