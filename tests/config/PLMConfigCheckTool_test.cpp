// The check tool replays configuration texts through the validator and the reload.
#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"

using plm::test::binaryPath;
using plm::test::configurationWith;
using plm::test::runCommand;

namespace {

class PLMConfigCheckToolTest : public plm::test::ConfigTest {
 protected:
  std::string check(const std::string& text, const std::string& role = "app", int* status = nullptr) {
    std::string file = home_->path() + "/input.conf";
    EXPECT_TRUE(PLMFiles::writeFileAtomically(file, text));
    std::string out;
    int rc = runCommand("'" + binaryPath("config-check") + "' '" + file + "' --role " + role, &out);
    if (status) *status = rc;
    return out;
  }
};

}  // namespace

TEST_F(PLMConfigCheckToolTest, ReportsEveryErrorExactly) {
  std::string missing;
  for (const char* header : {"[general]", "[dns]", "[server_remote]", "[filter_remote]", "[server_local]",
                             "[filter_local]", "[policy]", "[rewrite_remote]", "[rewrite_local]", "[mitm]"})
    missing += std::string("ERROR 3 Missing section ") + header + "\n";
  struct Case {
    std::string text;
    std::string output;
  } cases[] = {
      {configurationWith(), "OK\n"},
      {configurationWith("server_check_url = https://example.com/generate_204\n"),
       "ERROR 2 Configuration error,  malformed server check URL, line 2, server_check_url = "
       "https://example.com/generate_204\n"},
      {"; p\n" + configurationWith() + "[general]\nkey = 1\n",
       "ERROR 2 Configuration error, duplicated section, line 13, [general]\n"},
      {"x\n" + configurationWith(),
       "ERROR 2 Configuration error: the line stands before the first section header, line 1, x\n"},
      {"", missing + "ERROR 22 The filters have no final filter\n"},
  };
  for (auto& c : cases) {
    int status = -1;
    EXPECT_EQ(check(c.text, "app", &status), c.output) << c.text;
    EXPECT_EQ(status, c.output == "OK\n" ? 0 : 1);
  }
}

TEST_F(PLMConfigCheckToolTest, SampleConfigurationPassesInBothRoles) {
  auto sample = manager().sampleConfiguration();
  ASSERT_TRUE(sample);
  EXPECT_EQ(check(*sample, "app"), "OK\n");
  EXPECT_EQ(check(*sample, "tunnel"), "OK\n");
}

TEST_F(PLMConfigCheckToolTest, RefusesBadUsageAndUnreadableFiles) {
  std::string out;
  EXPECT_EQ(runCommand("'" + binaryPath("config-check") + "' 2>/dev/null", &out), 2);
  EXPECT_EQ(runCommand("'" + binaryPath("config-check") + "' x --role server 2>/dev/null", &out), 2);
  EXPECT_EQ(runCommand("'" + binaryPath("config-check") + "' /nonexistent/file.conf", &out), 1);
  EXPECT_EQ(out, "ERROR 1 The configuration is empty or cannot be read\n");
  EXPECT_EQ(check("[general]\n\xFF\n"), "ERROR 1 The configuration is empty or cannot be read\n");
}
