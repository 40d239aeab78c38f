#pragma once
// The application object of the view layer: the screen the faces report (size,
// safe area, appearance, idiom), the windows, touch delivery, the commit that lays out
// changed windows once per main-loop turn and hands the changed nodes to the faces,
// recorded haptics and URL opening. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIGeometry.h"

class PLMUIView;
class PLMUIWindow;

// What one commit changed: the encoded nodes that changed or appeared, and the nodes
// that left every window. `animations` holds the timing sent with a node's change.
struct PLMUICommit {
  std::vector<std::pair<uint64_t, PLMDictionary>> changed;
  std::vector<uint64_t> removed;
  std::vector<uint64_t> roots;  // window nodes, back to front
  bool rootsChanged = false;
  // Touches are being ignored (a screen change or an alert's coming runs): a page waits
  // for this to end before it presses anything.
  bool busy = false;
  // The count of the last focus move (a field entered or left) the page sent and the
  // application took; 0 before any. The page holds its own focus over what a commit
  // says until the commit answers its last move: an older commit tells of a focus the
  // person has left since.
  uint64_t focusMoves = 0;
};

enum class PLMUITouchPhase { Began, Moved, Ended, Cancelled };

// Someone looks at the application while a face shows it (a page is connected, or a
// test drives it): it is active then and in the background otherwise. Changes are
// posted by these names, on the main thread, to observers that run at once.
enum class PLMUIApplicationState : int { Active = 0, Inactive = 1, Background = 2 };
inline constexpr const char* kPLMUIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kPLMUIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kPLMUIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kPLMUIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";

// The browser a face shows the application in named itself (its user agent changed).
inline constexpr const char* kPLMUIApplicationBrowserUserAgentNotification =
    "PLMUIApplicationBrowserUserAgentNotification";

class PLMUIApplication {
 public:
  static PLMUIApplication& shared();

  // ---- the screen as the face reports it
  PLMSize screenSize() const { return screenSize_; }
  void setScreenSize(PLMSize size);
  const PLMEdgeInsets& screenSafeAreaInsets() const { return safeArea_; }
  void setScreenSafeAreaInsets(const PLMEdgeInsets& insets);
  // The appearance the system (the page's colour scheme) asks for.
  PLMUIUserInterfaceStyle systemUserInterfaceStyle() const { return systemStyle_; }
  void setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle style);
  PLMUIUserInterfaceIdiom idiom() const { return idiom_; }
  void setIdiom(PLMUIUserInterfaceIdiom idiom);
  // Screens fix their look by the idiom when they are built, as on a device whose idiom
  // never changes; the application hears a change (a page of another width connected)
  // and builds its screens again.
  using IdiomObserver = std::function<void(PLMUIUserInterfaceIdiom)>;
  uint64_t addIdiomObserver(IdiomObserver observer);
  void removeIdiomObserver(uint64_t token);
  // Traits at the top of every window.
  PLMUITraitCollection screenTraits() const;

  // The user agent of the browser that shows the page; empty until a page named it.
  // Kept to printable ASCII and at most 512 characters.
  const std::string& browserUserAgent() const { return browserUserAgent_; }
  void setBrowserUserAgent(const std::string& agent);

  // ---- life cycle
  PLMUIApplicationState applicationState() const { return state_; }
  // A face began or stopped showing the application.
  void setShown(bool shown);

  // ---- windows
  const std::vector<PLMUIWindow*>& windows() const { return windows_; }
  PLMUIWindow* keyWindow() const { return keyWindow_; }
  void setKeyWindow(PLMUIWindow* window);

  // ---- touches (window coordinates of the key window) and interaction
  void sendTouch(PLMUITouchPhase phase, PLMPoint point);
  // Scroll wheel or trackpad over the point: scrolls the innermost scroll view.
  void sendScroll(PLMPoint point, PLMPoint delta);
  // A control pressed from the keyboard: a touch down and up in the middle of `view`
  // when the view is shown in the key window and the touch lands on it (a covered view
  // is not pressed; a control the touch falls through is tapped directly). False when
  // nothing was pressed.
  bool pressFromKeyboard(PLMUIView& view);
  // Settles the recognisers of the current touch (a recogniser's wish may come from a
  // timer, as a long press's does).
  void arbitrateTouches();
  // A commit follows whenever touches start or stop being ignored (PLMUICommit::busy).
  void beginIgnoringInteractionEvents();
  void endIgnoringInteractionEvents();
  bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }
  // A new face starts taking touches, whatever transitions the last one left unfinished.
  void resetIgnoringInteractionEvents();

  // ---- commits
  // The page's count of its focus moves, at the move just taken (PLMUICommit::focusMoves).
  void notePageFocusMove(uint64_t count) { pageFocusMoves_ = count; }
  void noteChanged(PLMUIView* view);
  void noteNeedsLayout(PLMUIWindow* window);
  // Lays out and encodes now (normally scheduled on the main queue).
  void commit();
  using CommitObserver = std::function<void(const PLMUICommit&)>;
  uint64_t addCommitObserver(CommitObserver observer);
  void removeCommitObserver(uint64_t token);
  // Every node of every window, encoded (a page that connects starts from this).
  PLMUICommit snapshot();
  // The view with a node number, if it is in a window.
  PLMUIView* viewForNode(uint64_t node) const;

  // ---- haptics and URLs
  void recordHaptic(const std::string& kind);
  const std::vector<std::string>& haptics() const { return haptics_; }
  void clearHaptics() { haptics_.clear(); }
  // URLs by scheme: "pellumo" goes to `openURLHandler` (the application's own URL
  // handler), "http" and "https" open in a new tab of the page's browser, "mailto" in its
  // mail program. Any other scheme, and a text that is no URL, is refused (false, and a
  // log line naming the scheme). The answer says whether someone took the URL.
  std::function<bool(const std::string& url)> openURLHandler;
  bool openURL(const std::string& url);
  // Whether openURL would take the URL's scheme.
  bool canOpenURL(const std::string& url) const;
  // Every URL asked for, taken or not (tests read them).
  std::vector<std::string> openedURLs;

  // Called by windows.
  void windowCreated(PLMUIWindow* window);
  void windowDestroyed(PLMUIWindow* window);
  void windowVisibilityChanged();

 private:
  PLMUIApplication();
  void scheduleCommit();
  void setIgnoring(int count);
  void collect(PLMUIView* view, std::unordered_set<uint64_t>& ids, PLMUICommit* commit, bool all);
  void traitsChanged(const PLMUITraitCollection& previous);

  PLMSize screenSize_{390, 844};
  PLMEdgeInsets safeArea_;
  PLMUIUserInterfaceStyle systemStyle_ = PLMUIUserInterfaceStyle::Light;
  PLMUIUserInterfaceIdiom idiom_ = PLMUIUserInterfaceIdiom::Phone;
  PLMUIApplicationState state_ = PLMUIApplicationState::Background;
  std::string browserUserAgent_;
  std::vector<PLMUIWindow*> windows_;
  PLMUIWindow* keyWindow_ = nullptr;
  int ignoring_ = 0;
  bool commitScheduled_ = false;
  bool rootsChanged_ = true;
  bool busySent_ = false;  // the busy state the last commit carried
  uint64_t pageFocusMoves_ = 0;
  uint64_t focusMovesSent_ = 0;  // the count the last commit carried
  std::unordered_set<PLMUIView*> changed_;
  std::unordered_set<uint64_t> lastNodes_;
  std::unordered_map<uint64_t, CommitObserver> observers_;
  std::unordered_map<uint64_t, IdiomObserver> idiomObservers_;
  uint64_t nextObserver_ = 1;
  std::vector<std::string> haptics_;
  struct TouchState;
  std::shared_ptr<TouchState> touch_;
};
