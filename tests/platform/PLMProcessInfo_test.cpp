#include "platform/PLMProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "PLMTestSupport.h"

using plm::test::ScopedEnvironment;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(PLMProcessInfoHome, ChosenFromTheEnvironment) {
  struct Case {
    const char *pellumoHome, *dataHome, *home, *expected;
  } cases[] = {
      {"/p", "/x", "/h", "/p"},
      {nullptr, "/x", "/h", "/x/pellumo"},
      {nullptr, nullptr, "/h", "/h/.local/share/pellumo"},
      {"", "", "/h", "/h/.local/share/pellumo"},  // an empty variable counts as unset
  };
  for (auto& c : cases) {
    ScopedEnvironment env;
    env.set("PELLUMO_HOME", c.pellumoHome);
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("HOME", c.home);
    EXPECT_EQ(PLMProcessInfo::homeDirectory(), c.expected) << (c.pellumoHome ? c.pellumoHome : "(unset)");
  }
}

class PLMProcessInfoTest : public plm::test::HomeTest {};

TEST_F(PLMProcessInfoTest, FreshHomeGetsAPrivateContainerPerProgramKind) {
  const std::string& home = home_->path();
  struct Case {
    const char* identifier;
    const char* folder;
  } cases[] = {{kPLMBundleIdentifierApp, "app"},
               {kPLMBundleIdentifierTunnel, "tunnel"},
               {kPLMBundleIdentifierIntents, "intents"}};
  for (auto& c : cases) {
    PLMProcessInfo::setBundleIdentifier(c.identifier);
    std::string own = home + "/" + c.folder;
    EXPECT_EQ(PLMProcessInfo::documentsDirectory(), own + "/Documents");
    EXPECT_EQ(PLMProcessInfo::libraryDirectory(), own + "/Library");
    EXPECT_EQ(PLMProcessInfo::temporaryDirectory(), own + "/tmp");
    for (const char* sub : {"", "/Documents", "/Library", "/tmp"}) {
      EXPECT_EQ(modeOf(own + sub), 0700u) << own + sub;
    }
  }
  EXPECT_EQ(PLMProcessInfo::groupContainerDirectory(), home + "/group");
  EXPECT_EQ(modeOf(home + "/group"), 0700u);
}
