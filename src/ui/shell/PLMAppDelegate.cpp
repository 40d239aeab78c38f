#include "ui/shell/PLMAppDelegate.h"

#include <netdb.h>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIApplication.h"

namespace {

PLMAppDelegate::Checks hubChecks(const std::shared_ptr<PLMDashboardManager>& hub) {
  std::weak_ptr<PLMDashboardManager> weak = hub;
  return {
      [weak] {
        if (auto h = weak.lock()) h->checkProfileAndUpdateAllRemoteResources();
      },
      [weak] {
        if (auto h = weak.lock()) h->checkAndSyncDocumentsToCloudDatabase();
      },
  };
}

}  // namespace

PLMAppDelegate::PLMAppDelegate(std::shared_ptr<PLMDashboardManager> hub) : PLMAppDelegate(hub, hubChecks(hub)) {}

PLMAppDelegate::PLMAppDelegate(std::shared_ptr<PLMDashboardManager> hub, Checks checks)
    : hub_(std::move(hub)), checks_(std::move(checks)) {}

PLMAppDelegate::~PLMAppDelegate() {
  auto& center = PLMNotificationCenter::defaultCenter();
  for (uint64_t token : observers_) center.removeObserver(token);
  if (userAgentObserver_) center.removeObserver(userAgentObserver_);
}

const std::vector<std::string>& PLMAppDelegate::hostLookupNames() {
  // The platform vendor's host and the application's own multicast-DNS name.
  static const auto& kNames = *new std::vector<std::string>{"deb.debian.org", "pellumo.local"};
  return kNames;
}

void PLMAppDelegate::applicationDidFinishLaunching() {
  needCheckUpdate = true;
  // Resolves and records the sync folder once per process; the answer is not needed here.
  (void)PLMSystemInfo::isiCloudEnabled();
  std::weak_ptr<PLMAppDelegate> weak = weak_from_this();
  auto& center = PLMNotificationCenter::defaultCenter();
  auto on = [&](const char* name, void (PLMAppDelegate::*handler)()) {
    observers_.push_back(center.addObserver(name, PLMDispatchQueue::main(), [weak, handler](const auto&, const auto&) {
      if (auto self = weak.lock()) ((*self).*handler)();
    }));
  };
  on(kPLMUIApplicationWillResignActiveNotification, &PLMAppDelegate::applicationWillResignActive);
  on(kPLMUIApplicationDidEnterBackgroundNotification, &PLMAppDelegate::applicationDidEnterBackground);
  on(kPLMUIApplicationDidBecomeActiveNotification, &PLMAppDelegate::applicationDidBecomeActive);
}

void PLMAppDelegate::startHostLookups() {
  for (const std::string& name : hostLookupNames()) {
    PLMDispatchQueue::global()->async([name] {
      addrinfo* result = nullptr;
      if (getaddrinfo(name.c_str(), nullptr, nullptr, &result) == 0) freeaddrinfo(result);
    });
  }
}

void PLMAppDelegate::captureBrowserUserAgent() {
  std::weak_ptr<PLMAppDelegate> weak = weak_from_this();
  PLMDispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // True once a non-empty agent is stored.
    auto store = [] {
      const std::string& agent = PLMUIApplication::shared().browserUserAgent();
      if (agent.empty()) return false;
      PLMUserDefaults::group()->setObject(kPLMSafariUserAgent, PLMValue(agent));
      return true;
    };
    if (store()) return;
    // No page has named its browser yet: the first one that does is taken.
    auto& center = PLMNotificationCenter::defaultCenter();
    self->userAgentObserver_ =
        center.addObserver(kPLMUIApplicationBrowserUserAgentNotification, PLMDispatchQueue::main(),
                           [weak, store](const auto&, const auto&) {
                             auto self = weak.lock();
                             if (!self || !self->userAgentObserver_ || !store()) return;
                             PLMNotificationCenter::defaultCenter().removeObserver(self->userAgentObserver_);
                             self->userAgentObserver_ = 0;
                           });
  });
}

void PLMAppDelegate::warmUpGeoIP() {
  auto& db = PLMMMDB::sharedDB();
  (void)db.lookupString(std::string("127.0.0.1"));
  (void)db.asnLookupString(std::string("127.0.0.1"));
}

void PLMAppDelegate::applicationWillResignActive() {
  needCheckUpdate = false;
}

void PLMAppDelegate::applicationDidEnterBackground() {
  needCheckUpdate = true;
  auto hub = hub_.lock();
  if (!hub) return;
  hub->look()->savePolicyBackgroundColorMap();
  hub->statistics()->saveServerResourceTrafficUsage();
  saveFoldingState();
}

void PLMAppDelegate::applicationDidBecomeActive() {
  if (!needCheckUpdate) {
    needCheckUpdate = true;
    return;
  }
  // Queued from the file manager's queue, as the sync folder's own work is; the folder
  // is local, so there is nothing to ask it to download first. The blocks hold the
  // delegate weakly: a delegate released before they run takes its checks with it.
  std::weak_ptr<PLMAppDelegate> weak = weak_from_this();
  auto run = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->checks_.updateRemoteResources)
      PLMDispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->checks_.updateRemoteResources();
      });
    if (self->checks_.syncDocuments)
      PLMDispatchQueue::global()->async([weak] {
        if (auto self = weak.lock()) self->checks_.syncDocuments();
      });
  };
  if (auto queue = PLMFileManager::fileManagerQueue())
    queue->async(run);
  else
    run();
}

void PLMAppDelegate::applicationWillTerminate() {
  saveFoldingState();
}

void PLMAppDelegate::saveFoldingState() {
  auto hub = hub_.lock();
  if (!hub) return;
  hub->look()->saveServerListFolds();
}
