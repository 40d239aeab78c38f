#pragma once
// What the filter screens' tests share: a hub on the test engine, a configuration with
// rules, servers, a policy and resources, the configuration file as text, and alerts
// answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMFilterEntries.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

// A configuration whose [filter_local] holds `rules` and [filter_remote] `resources`.
inline std::string configurationWithFilters(const std::string& rules, const std::string& resources = "") {
  return "[general]\n[dns]\n[policy]\nstatic=Media, direct, proxy\n[server_remote]\n[filter_remote]\n" + resources +
         "[rewrite_remote]\n[server_local]\n"
         "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=HK\n"
         "[filter_local]\n" +
         rules + "[rewrite_local]\n[mitm]\n";
}

class FilterScreenTest : public ScreenFamilyTest {
 protected:
  // Writes the cache of the resource at `key` as its update would, then loads the
  // configuration again (the hub's own update is asynchronous and ends in its rounds).
  void fillCache(const std::string& key, const std::vector<std::string>& lines) {
    std::optional<std::string> hash;
    for (const auto& s : hub_->filters()->sections())
      if (s.key == key) hash = s.hash;
    ASSERT_TRUE(hash) << key;
    std::vector<std::shared_ptr<PLMFilter>> filters;
    for (const auto& line : lines) filters.push_back(PLMFilter::filterWithConfigurationString(line, 0));
    auto& manager = PLMConfigurationManager::sharedManager();
    bool changed = false;
    ASSERT_TRUE(manager.caches().updateRemoteFilterCache(filters, hash, &changed));
    PLMError error;
    ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
  }
};

}  // namespace plm::test
