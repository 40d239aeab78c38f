// A share link's remote resources: only lines that parse are taken, and applying them
// replaces the configuration's resources or adds to them.
#include "hub/PLMResourceLinkImport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "HubTestSupport.h"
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

}  // namespace
}  // namespace plm::test
