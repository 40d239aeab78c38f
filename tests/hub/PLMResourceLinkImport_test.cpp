// A share link's remote resources: only lines that parse are taken, and applying them
// replaces the configuration's resources or adds to them.
#include "hub/PLMResourceLinkImport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "HubTestSupport.h"
#include "config/PLMConfigurationEntrySections.h"
#include "entries/PLMServer.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMURL.h"

namespace plm::test {
namespace {

std::string linkQuery(const std::string& json) {
  return "remote-resource=" + plm_percentEncode(json, PLMPercentSet::Unreserved);
}

// The resource names in the [server_remote] section of the stored configuration.
std::vector<std::string> remoteServerNames() {
  const std::string text = PLMConfigurationManager::sharedManager().defaultConfiguration().value_or("");
  const size_t begin = text.find("[server_remote]\n"), end = text.find("[filter_remote]");
  std::vector<std::string> out;
  if (begin == std::string::npos || end == std::string::npos) return out;
  std::istringstream lines(text.substr(begin + 16, end - begin - 16));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line.substr(0, line.find(',')));
  return out;
}

TEST(PLMResourceLinkImportTest, OnlyAnObjectWithALineThatParsesIsTaken) {
  for (const std::string& query : {std::string("remote-resource=%7B%7D"), linkQuery("[\"servers.txt, tag = A\"]"),
                                   linkQuery("{\"filter_remote\":[\"not a line\", 7]}"), std::string("other=1"),
                                   std::string("remote-resource=%ZZ")})
    EXPECT_FALSE(PLMResourceLinkImport::fromQuery(query)) << query;
  auto import = PLMResourceLinkImport::fromQuery(
      linkQuery("{\"server_remote\":[\"servers.txt, tag = A\", 3],\"rewrite_remote\":[\"not a line\"]}"));
  ASSERT_TRUE(import);
  ASSERT_EQ(import->lines(PLMResourceLinkImport::Servers).size(), 1u);
  EXPECT_NE(import->lines(PLMResourceLinkImport::Servers)[0].find("servers.txt"), std::string::npos);
  EXPECT_TRUE(import->lines(PLMResourceLinkImport::Filters).empty());
  EXPECT_TRUE(import->lines(PLMResourceLinkImport::Rewrites).empty());
}

class ResourceLinkApplyTest : public HubTest {};

TEST_F(ResourceLinkApplyTest, ReplaceTakesThePlaceOfTheResourcesAndAddKeepsThem) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\nold.txt, tag = Old\n[filter_remote]\n[rewrite_remote]\n"
      "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  makeHub();
  auto added = PLMResourceLinkImport::fromQuery(linkQuery("{\"server_remote\":[\"new.txt, tag = New\"]}"));
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->apply(true, hub_->resources()));
  EXPECT_EQ(remoteServerNames(), (std::vector<std::string>{"new.txt", "old.txt"})) << "added in front";
  auto replacing = PLMResourceLinkImport::fromQuery(linkQuery("{\"server_remote\":[\"only.txt, tag = Only\"]}"));
  ASSERT_TRUE(replacing);
  EXPECT_TRUE(replacing->apply(false, hub_->resources()));
  EXPECT_EQ(remoteServerNames(), (std::vector<std::string>{"only.txt"}));
}

// The confirmed link, as the alert's OK runs it: the lists are downloaded, then the
// configuration is reloaded with what they brought and announced; an added rewrite
// list's scripts are fetched too, a replacing one's are left to the hub's schedule.
TEST_F(ResourceLinkApplyTest, OkDownloadsReloadsAnnouncesAndAnAddFetchesTheRewriteScripts) {
  // Port 9 refuses: a fetch shows as an error of its script.
  const std::string script = "http://127.0.0.1:9/rw.js";
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::createDirectories(profiles, 0700));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      profiles + "/servers.txt",
      std::string_view("shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = Linked\n")));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profiles + "/rw.txt",
                                            "^https://a\\.test url script-response-body " + script + "\n"));
  for (const bool add : {true, false}) {
    SCOPED_TRACE(add ? "add" : "replace");
    useConfiguration(
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
    // An updater alone: no hub answers the announcement with its own fetches.
    auto saved = std::make_shared<int>(0);
    auto updater = PLMResourceUpdater::create(
        PLMConfigurationAccess(PLMConfigurationManager::sharedManager(), [saved](PLMConfigurationEdit edit) {
          if (edit == PLMConfigurationEdit::Saved) ++*saved;
        }));
    auto import = PLMResourceLinkImport::fromQuery(
        linkQuery("{\"server_remote\":[\"servers.txt, tag = S\"],\"rewrite_remote\":[\"rw.txt, tag = R\"]}"));
    ASSERT_TRUE(import);
    bool done = false;
    ASSERT_TRUE(import->apply(add, *updater, [&] { done = true; }));
    ASSERT_TRUE(eventually([&] { return done; }));
    PLMMainLoop::runReady();
    EXPECT_EQ(*saved, 1);
    auto servers = PLMConfigurationManager::sharedManager().entries().servers();
    ASSERT_TRUE(servers);
    EXPECT_TRUE(std::any_of(servers->begin(), servers->end(), [](const auto& s) { return s->tag() == "Linked"; }))
        << "the reload holds the downloaded list";
    auto& errors = updater->scriptResourceErrorMutableDictionary();
    if (add) {
      EXPECT_TRUE(eventually([&] { return errors.count(script) == 1; })) << "the rewrite's script is fetched";
    } else {
      EXPECT_TRUE(eventually([&] { return updater->updatingCount() == 0; }));
      EXPECT_EQ(errors.count(script), 0u);
    }
  }
}

}  // namespace
}  // namespace plm::test
