#pragma once
// What the rewrite screens' tests share: a hub on the test engine, a configuration with
// rewrite sections, resource caches written by hand, the configuration file as text,
// the messages the engine got, and alerts answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "config/PLMConfigurationCaches.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/shell/PLMMainViewController.h"

namespace plm::test {

inline std::string rewriteText(const char* key) {
  return PLMLanguageManager::text(key);
}

// A configuration with the given [rewrite_remote], [rewrite_local] and [mitm] bodies.
inline std::string rewriteConfiguration(const std::string& remote, const std::string& local,
                                        const std::string& mitm = "") {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n" + remote +
         "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n" + local + "[mitm]\n" + mitm;
}

class RewriteScreenTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    PLMScripting::install();
    ScreenFamilyTest::SetUp();
    // Rewrites on, as the user of these screens has them: what the screens say while
    // they are off is the rewrite panel's test.
    hub_->switches()->setRewriteEnabled(true);
  }
  // The cached rules of the resource at `address`.
  static void cacheRewrites(const std::string& address, const std::string& text) {
    auto& caches = PLMConfigurationManager::sharedManager().caches();
    auto path = caches.remoteCachedRewritesFileURLWithHashString(PLMDashboardManager::MD5FromString(address));
    ASSERT_TRUE(path);
    PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*path), 0700);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*path, text));
  }
  // The stores the main screen hands the rewrite panel's list.
  PLMRewriteListViewController::Stores listStores() const {
    const auto stores = PLMMainViewController::Stores::of(*hub_);
    return {stores.rewrites, stores.configuration, stores.resources, stores.look,
            stores.scripts,  stores.images,        stores.switches};
  }
  static std::string profilesFile(const std::string& name) {
    return PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), name);
  }
};

}  // namespace plm::test
