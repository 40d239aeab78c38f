#pragma once
// A read-only text in a text sheet: its title on the title button (a tap scrolls the
// text back to its top), no share button, closed by its button or the sheet's gestures,
// the selection cleared first. The licence and privacy sheets; each puts its own text in.
#include <memory>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"

class PLMTextDisplayView;
class PLMUITextView;

class PLMReadOnlyTextSheet : public PLMLeftToRightTransitioningController {
 public:
  explicit PLMReadOnlyTextSheet(std::string title) : title_(std::move(title)) {}

  PLMTextDisplayView& displayView() const { return *view_; }
  std::string shownText() const;

  void loadView() override;
  void viewDidLoad() override;
  void titleButtonClicked();
  void dismissButtonClicked();

 protected:
  // Puts the sheet's text into the loaded, read-only view.
  virtual void fillText(PLMUITextView& text) = 0;
  void interactiveDismissalWillBegin() override;
  void scrollToTop(bool animated);

 private:
  std::string title_;
  std::shared_ptr<PLMTextDisplayView> view_;
};
