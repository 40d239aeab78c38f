// The host-name search, headless on a state hub: the listing order (inserted resources,
// local, other enabled resources, duplicates kept), the search, and adding, editing and
// deleting local names (the saved configuration compared byte for byte).
#include <gtest/gtest.h>

#include "RewriteScreenTest.h"
#include "hub/PLMHostnameStore.h"
#include "ui/screens/rewrites/PLMHostnameSearchViewController.h"

namespace plm::test {
namespace {

const std::string kHostRemote =
    "https://r.example/other, tag=Other, enabled=true\n"
    "https://r.example/off, tag=Off, enabled=false\n"
    "https://r.example/first, inserted-resource=true, enabled=true\n";

class HostnameSearchTest : public RewriteScreenTest {
 protected:
  void SetUp() override {
    RewriteScreenTest::SetUp();
    cacheRewrites("https://r.example/other", "hostname = o.com, shared.com\n^https://o/ url reject\n");
    cacheRewrites("https://r.example/off", "hostname = off.com\n");
    cacheRewrites("https://r.example/first", "hostname = f.com\n");
  }
  std::shared_ptr<PLMHostnameSearchViewController> show() {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto screen = std::make_shared<PLMHostnameSearchViewController>(hub_->hostnames(), hub_->configurationEvents());
    ui_->present(screen);
    return screen;
  }
  static std::vector<std::string> names(const std::vector<PLMHostRecord>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h.hostname + (h.local() ? "" : "@" + h.resourceTag));
    return out;
  }
  std::shared_ptr<PLMUIViewController> root_;
};

TEST_F(HostnameSearchTest, ListingOrderAndSearch) {
  useConfiguration(rewriteConfiguration(kHostRemote, "", "hostname = Shared.com, l.com, shared.com\n"));
  auto screen = show();
  const std::vector<std::string> all{"f.com@", "Shared.com", "l.com", "shared.com", "o.com@Other", "shared.com@Other"};
  EXPECT_EQ(names(screen->hosts()), all);
  screen->setSearchText("SHARED");
  EXPECT_EQ(names(screen->searchResultHosts()),
            (std::vector<std::string>{"Shared.com", "shared.com", "shared.com@Other"}));
  ASSERT_EQ(screen->shownSections().size(), 1u);
  EXPECT_EQ(screen->shownSections()[0].rows.size(), 3u);
  screen->setSearchText("nothing");
  EXPECT_TRUE(screen->shownSections().empty()) << "no header without rows";
  screen->setSearchText("");
  EXPECT_EQ(names(screen->searchResultHosts()), all);
}

// Adding: the trimmed name goes first on the hostname line (or a new line after [mitm]);
// a text that is not one host name is refused and writes nothing; without [mitm]
// nothing changes.
TEST_F(HostnameSearchTest, AddingOneHostName) {
  struct Case {
    const char* name;
    std::string mitm;  // none: no [mitm] section
    std::string typed;
    std::optional<std::string> after;  // none: unchanged
    const char* message;               // the alert shown, if any
  } cases[] = {
      {"existing line", "hostname = old.com\n", "  new.com  ", "hostname = new.com, old.com\n", nullptr},
      {"no line", "", "new.com", "hostname = new.com\n", nullptr},
      {"two names", "hostname = old.com\n", "a.com, b.com", std::nullopt, "MESSAGE_INVALID_HOSTNAME"},
      {"inner blank", "hostname = old.com\n", "a.com b.com", std::nullopt, "MESSAGE_INVALID_HOSTNAME"},
      {"blank", "hostname = old.com\n", "   ", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = rewriteConfiguration("", "", c.mitm);
    useConfiguration(before);
    auto screen = show();
    screen->addHostname(c.typed);
    ui_->advance(0.5);
    if (c.message)
      EXPECT_EQ(answer(rewriteText("ACTION_DONE")).second, rewriteText(c.message));
    else
      EXPECT_FALSE(ui_->alert());
    EXPECT_EQ(savedConfiguration(), c.after ? rewriteConfiguration("", "", *c.after) : before);
  }
  // Without [mitm] the add is refused with a message and the file stays as it was.
  const std::string noMitm = "[general]\n[dns]\n[policy]\n[server_local]\n[filter_local]\nfinal, direct\n";
  useConfiguration(noMitm);
  auto screen = show();
  screen->addHostname("new.com");
  ui_->advance(0.5);
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")).second, rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE"));
  EXPECT_EQ(savedConfiguration(), noMitm);
}

// Editing rewrites the whole value from the local rows in order; deleting a name takes
// every local duplicate; the last one leaves an empty value. Both send a reload round.
TEST_F(HostnameSearchTest, EditingAndDeletingLocalNames) {
  useConfiguration(rewriteConfiguration(kHostRemote, "", "hostname = a.com, b.com, a.com\n"));
  startConnected();
  const size_t rounds = reloadRounds();
  auto screen = show();
  ASSERT_EQ(names(screen->hosts())[2], "b.com");
  screen->editHostname(2, " b.com ");
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kHostRemote, "", "hostname = a.com, b.com, a.com\n"))
      << "unchanged name";
  screen->editHostname(2, "c.com");
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kHostRemote, "", "hostname = a.com, c.com, a.com\n"));
  EXPECT_EQ(reloadRounds(), rounds + 1);
  ASSERT_TRUE(eventually([&] { return names(screen->hosts())[2] == "c.com"; }));

  screen->deleteHostname("a.com");
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kHostRemote, "", "hostname = c.com\n"));
  ASSERT_TRUE(eventually([&] { return screen->hosts().size() == 4; }));
  screen->deleteHostname("c.com");
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kHostRemote, "", "hostname = \n"));
}

// A refused edit shows the saved list again with a message, not the typed name.
TEST_F(HostnameSearchTest, ARefusedEditRevertsTheRow) {
  useConfiguration(rewriteConfiguration("", "", "hostname = a.com\n"));
  auto screen = show();
  // The file loses its [mitm] section behind the screen's back.
  const std::string changed = "[general]\n[dns]\n[policy]\n[server_local]\n[filter_local]\nfinal, direct\n";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(configurationPath(), changed));
  screen->editHostname(0, "b.com");
  ui_->advance(0.5);
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")).second, rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE"));
  EXPECT_EQ(savedConfiguration(), changed);
  for (const auto& host : screen->hosts()) EXPECT_NE(host.hostname, "b.com");
}

}  // namespace
}  // namespace plm::test
