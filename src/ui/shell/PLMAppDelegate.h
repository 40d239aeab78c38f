#pragma once
// The start-up and life-cycle half of the application delegate: the launch steps that
// are the shell's own (the two host look-ups, the capture of the browser's user agent,
// the GeoIP warm-up), the checks on becoming active, and the saves on going to the
// background and on quitting. The process entry (apps/pellumo_main.cpp) runs the launch
// steps in their order and calls these at their places.
//
// `needCheckUpdate` decides whether an activation runs the checks: it is set at launch
// and on entering the background, cleared on resigning active and when a URL or file
// is opened from outside, and an activation that finds it cleared only sets it again.
// So the checks run on the first activation after launch and on each return from the
// background, not after a mere interruption and not on the activation that opens a URL.
//
// Main queue only; the checks go to the queues their work belongs on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PLMDashboardManager;

class PLMAppDelegate : public std::enable_shared_from_this<PLMAppDelegate> {
 public:
  // The work of the activation checks; by default the state hub's and the file
  // manager's. Tests put counters in their place.
  struct Checks {
    std::function<void()> updateRemoteResources;  // main queue
    std::function<void()> syncDocuments;          // global queue
  };
  explicit PLMAppDelegate(std::shared_ptr<PLMDashboardManager> hub);
  PLMAppDelegate(std::shared_ptr<PLMDashboardManager> hub, Checks checks);
  ~PLMAppDelegate();
  PLMAppDelegate(const PLMAppDelegate&) = delete;
  PLMAppDelegate& operator=(const PLMAppDelegate&) = delete;

  // Launch, early: the flag is set and the application's life cycle is followed.
  void applicationDidFinishLaunching();
  // Launch: two host look-ups on the global queue, results discarded.
  void startHostLookups();
  // Launch: once launching is over, the browser's user agent goes into the app group
  // (kPLMSafariUserAgent) when the page names a non-empty one.
  void captureBrowserUserAgent();
  // Launch, last: one look-up in each GeoIP database opens both before a screen asks.
  static void warmUpGeoIP();

  // Life cycle (also reached through the application's notifications).
  void applicationWillResignActive();
  void applicationDidEnterBackground();
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  // A URL, a file or the quick action was handed to the application.
  void openedFromOutside() { needCheckUpdate = false; }

  bool needCheckUpdate = false;
  // The names the host look-ups resolve.
  static const std::vector<std::string>& hostLookupNames();

 private:
  void saveFoldingState();
  std::weak_ptr<PLMDashboardManager> hub_;
  Checks checks_;
  std::vector<uint64_t> observers_;
  uint64_t userAgentObserver_ = 0;
};
