#pragma once
// The headless face: a test drives the view layer as a person would, without a page.
// It owns a key window on a virtual clock; it finds views by text or kind, taps them
// through hit testing (a covered or hidden view cannot be tapped), types into fields,
// toggles switches, drags, long-presses, answers alerts and menus, posts keyboard
// notifications and advances the clock. Every action ends with the main queue's
// ready work run and the windows laid out, so frames are read as the page would show
// them. One per test, on the test's thread (which becomes the main thread).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIWindow.h"

class PLMUIHeadless {
 public:
  explicit PLMUIHeadless(PLMSize screen = {390, 844}, PLMUIUserInterfaceStyle style = PLMUIUserInterfaceStyle::Light);
  ~PLMUIHeadless();
  PLMUIHeadless(const PLMUIHeadless&) = delete;
  PLMUIHeadless& operator=(const PLMUIHeadless&) = delete;

  PLMUIWindow& window() { return *window_; }
  // Puts a controller at the root of the window.
  void setRoot(const PLMUIViewControllerPtr& controller);
  // Presents over the topmost screen and lets the transition finish.
  void present(const PLMUIViewControllerPtr& controller, bool animated = true);
  // Runs ready main-queue work and lays out.
  void settle();
  // Moves the virtual clock, running what falls due, then settles.
  void advance(double seconds);
  void setAppearance(PLMUIUserInterfaceStyle style);
  void setScreenSize(PLMSize size);

  // ---- finding (visible views only: not hidden, not inside a hidden ancestor)
  std::vector<PLMUIView*> findAll(const std::function<bool(PLMUIView&)>& predicate);
  PLMUIView* find(const std::function<bool(PLMUIView&)>& predicate);
  // A label, button, field or text view showing exactly this text.
  PLMUIView* findText(const std::string& text);
  template <class T>
  T* findKind(const std::function<bool(T&)>& predicate = {}) {
    return static_cast<T*>(find([&](PLMUIView& v) {
      auto* t = dynamic_cast<T*>(&v);
      return t && (!predicate || predicate(*t));
    }));
  }
  // Texts of the visible labels, buttons and fields, in tree order.
  std::vector<std::string> visibleTexts();
  PLMRect frameInWindow(const PLMUIView* view);
  bool isVisible(const PLMUIView* view);

  // ---- acting
  bool tap(PLMUIView* view);
  bool tapText(const std::string& text);
  bool tapAt(PLMPoint windowPoint);
  bool type(PLMUIView* fieldOrTextView, const std::string& text, bool replace = false);
  bool toggle(PLMUISwitch* control);
  // A touch from one point to another in `steps` moves over `seconds`.
  void drag(PLMPoint from, PLMPoint to, int steps = 10, double seconds = 0.3, bool lift = true);
  bool longPress(PLMUIView* view, double seconds = 1.0);
  bool scrollTo(PLMUIScrollView* view, PLMPoint offset);
  void postKeyboard(const std::string& name, PLMRect frameEnd);

  // ---- alerts and menus
  PLMUIAlertController* alert();
  bool answerAlert(const std::string& actionTitle);
  std::shared_ptr<PLMUIMenu> menu();
  bool chooseMenu(const std::string& title);
  const std::vector<std::string>& haptics() const { return PLMUIApplication::shared().haptics(); }

  // ---- the browser's side of the page services (the services start empty for each face)
  // The last command the page was given (a copy, a download, a link to open), or nullptr.
  const PLMUIPageServices::Command* lastPageCommand() const;
  // Takes a download the page was offered ("download/<slot>") as the browser does: its
  // bytes, once, then the offer is answered as taken. nullopt when nothing is offered
  // there (unknown, taken, withdrawn).
  std::optional<PLMData> takeDownload(const std::string& address);
  // The panel the page shows now (the last one opened and still open), or nullopt.
  std::optional<PLMUIPageServices::Command> openPanel() const;
  // The user chooses a file in the open file chooser: `bytes` are uploaded as the browser
  // does, under the name the browser gives. False when no chooser is open or the upload
  // is refused.
  bool chooseFile(std::string_view bytes, const std::string& browserName);
  // The open camera panel uploads one frame (a PNG's bytes) where it was asked to. False
  // when no camera is open or the upload is refused.
  bool cameraFrame(std::string_view bytes);
  // The user picks a colour in the open colour panel; closes the open panel unanswered.
  bool chooseColor(PLMRGBA color);
  bool closePanel();

 private:
  // The open panel of `kind` takes `bytes` as the browser uploads them.
  bool upload(PLMUIPageServices::Command::Kind kind, std::string_view bytes, const std::string& browserName);
  std::shared_ptr<PLMUIWindow> window_;
};
