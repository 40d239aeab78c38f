#pragma once
// Alerts and action sheets, presented over the window with the layer's own look (a
// card with the title, message, text fields and one button per action). Choosing an
// action dismisses the alert, then runs the action's handler.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/platform/PLMUIViewController.h"

enum class PLMUIAlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };
enum class PLMUIAlertControllerStyle : int { ActionSheet = 0, Alert = 1 };

class PLMUIAlertAction {
 public:
  using Handler = std::function<void(PLMUIAlertAction&)>;
  static std::shared_ptr<PLMUIAlertAction> make(std::string title, PLMUIAlertActionStyle style, Handler handler = {}) {
    auto a = std::make_shared<PLMUIAlertAction>();
    a->title_ = std::move(title);
    a->style_ = style;
    a->handler_ = std::move(handler);
    return a;
  }
  const std::string& title() const { return title_; }
  PLMUIAlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool v);
  void perform() {
    if (handler_) handler_(*this);
  }

 private:
  friend class PLMUIAlertController;
  std::string title_;
  PLMUIAlertActionStyle style_ = PLMUIAlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
  std::weak_ptr<PLMUIButton> button_;
};
using PLMUIAlertActionPtr = std::shared_ptr<PLMUIAlertAction>;

class PLMUIAlertController : public PLMUIViewController {
 public:
  PLMUIAlertController(std::string title, std::string message, PLMUIAlertControllerStyle style);
  static std::shared_ptr<PLMUIAlertController> make(std::string title, std::string message,
                                                    PLMUIAlertControllerStyle style) {
    return std::make_shared<PLMUIAlertController>(std::move(title), std::move(message), style);
  }
  std::string className() const override { return "PLMUIAlertController"; }
  const std::string& message() const { return message_; }
  void setMessage(std::string m);
  PLMUIAlertControllerStyle preferredStyle() const { return style_; }
  void addAction(const PLMUIAlertActionPtr& action);
  const std::vector<PLMUIAlertActionPtr>& actions() const { return actions_; }
  const PLMUIAlertActionPtr& preferredAction() const { return preferred_; }
  void setPreferredAction(PLMUIAlertActionPtr action);
  void addTextField(const std::function<void(PLMUITextField&)>& configure);
  const std::vector<std::shared_ptr<PLMUITextField>>& textFields() const { return fields_; }
  // The button of an action, once the view is loaded.
  std::shared_ptr<PLMUIButton> buttonForAction(const PLMUIAlertAction& action) const;
  // Chooses the action with the title as a tap on its button would.
  bool chooseAction(const std::string& title);
  // Screens that no longer stand under the alert (the window built its root again) but
  // that its actions may still act on: held until an action has been chosen and run.
  void keepUntilChosen(std::vector<std::shared_ptr<PLMUIViewController>> screens) { kept_ = std::move(screens); }

  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  void choose(const PLMUIAlertActionPtr& action);
  std::string message_;
  PLMUIAlertControllerStyle style_;
  std::vector<PLMUIAlertActionPtr> actions_;
  PLMUIAlertActionPtr preferred_;
  std::vector<std::shared_ptr<PLMUITextField>> fields_;
  std::vector<std::shared_ptr<PLMUIViewController>> kept_;
  bool chosen_ = false;
};

// The controller presented on top of the key window (its root when nothing is).
PLMUIViewController* PLMUITopPresentedViewController();

// The Escape key: closes what a dismiss gesture would close, the topmost first. An open
// menu closes; then the top screen's views with an escape handler, front to back; an
// alert or action sheet takes its cancel action (one without a cancel action waits for
// an answer); a presented screen is dismissed, animated, unless it is modal in its
// presentation or in a transition. False when nothing closed.
bool PLMUIEscapeTopPresentation();
