// What the menu and the settings stand on: the inspection root (state, creation into
// [mitm], the 127.0.0.1:7788 server), profiles (apply, link, history, duplicate), the
// local proxy ports and the GeoIP update the user starts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "ExpiredRoot.h"
#include "HubTestSupport.h"
#include "PLMNetworkNamespace.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMMMDB.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMHistories.h"
#include "hub/PLMLocalProxyPorts.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMRootCertificate.h"
#include "interception/PLMCertificateManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

std::string configurationWith(const std::string& mitm) {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n" +
         mitm;
}

std::string configurationText() {
  return PLMFiles::readText(*PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration()).value_or("");
}

class MenuServicesTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMCertificateManager::resetForTesting();
    root_ = PLMRootCertificate::create(access());
  }
  void TearDown() override {
    // What the stores announced reaches this fixture before it goes.
    PLMMainLoop::runReady();
    root_.reset();
    PLMCertificateManager::resetForTesting();
    HomeTest::TearDown();
  }
  // The configuration as the hub gives it to its stores; the test counts the saved edits
  // the stores announce, as the hub hears them.
  PLMConfigurationAccess access() {
    return {PLMConfigurationManager::sharedManager(), [this](PLMConfigurationEdit edit) {
              if (edit == PLMConfigurationEdit::Saved) saved_++;
            }};
  }
  // The saved edits announced since `before` (a count of saved_).
  int savedSince(int before) {
    PLMMainLoop::runReady();
    return saved_ - before;
  }
  int saved_ = 0;
  std::shared_ptr<PLMRootCertificate> root_;
};

// ---- root certificate

TEST_F(MenuServicesTest, ANewRootIsWrittenAtTheStartOfTheMitMSectionUnlessAProfileIsLinkedByURL) {
  struct Case {
    std::string linked, mitm;
    PLMRootCertificate::Creation expected;
  } cases[] = {
      {"", "[mitm]\nhostname = a.com\n", PLMRootCertificate::Creation::Created},
      {"mine.conf", "[mitm]\n", PLMRootCertificate::Creation::Created},
      // No section: it is added instead of the root being made and lost.
      {"", "", PLMRootCertificate::Creation::Created},
      {"https://example.com/p.conf", "[mitm]\n", PLMRootCertificate::Creation::LinkedProfile},
      {"HTTP://example.com/p.conf", "[mitm]\n", PLMRootCertificate::Creation::LinkedProfile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked + " | " + c.mitm);
    PLMCertificateManager::resetForTesting();
    useConfiguration(configurationWith(c.mitm));
    const std::string before = configurationText();
    const int savedBefore = saved_;
    EXPECT_EQ(root_->createRoot(c.linked, false), c.expected);
    const std::string after = configurationText();
    if (c.expected != PLMRootCertificate::Creation::Created) {
      EXPECT_EQ(after, before) << "nothing written";
      EXPECT_EQ(savedSince(savedBefore), 0);
      continue;
    }
    const auto body = after.find("[mitm]\n");
    ASSERT_NE(body, std::string::npos) << after;
    const std::string rest = after.substr(body + 7);
    ASSERT_TRUE(rest.starts_with("passphrase = ")) << rest;
    const std::string passphrase = rest.substr(13, 8);
    EXPECT_TRUE(std::all_of(passphrase.begin(), passphrase.end(), [](char ch) {
      return std::isdigit(ch) || (ch >= 'A' && ch <= 'F');
    })) << passphrase;
    EXPECT_EQ(rest.substr(21, 7), "\np12 = ") << rest;
    EXPECT_EQ(savedSince(savedBefore), 1);
    EXPECT_EQ(root_->status().state, PLMRootCertificate::State::Usable);
    // A usable root is never replaced.
    EXPECT_EQ(root_->createRoot("", false), PLMRootCertificate::Creation::Exists);
    EXPECT_EQ(configurationText(), after);
    struct stat info {};
    ASSERT_EQ(::stat(PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration()->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the root's key";
  }
}

TEST_F(MenuServicesTest, TheRootsStateNamesWhatIsWrongAndAnExpiredRootIsRenewedOnlyWhenAsked) {
  const auto [passphrase, p12] = expiredRoot("Old Root");
  struct Case {
    std::string mitm;
    PLMRootCertificate::State state;
    std::string name;
  } cases[] = {
      {"[mitm]\n", PLMRootCertificate::State::Missing, ""},
      {"[mitm]\npassphrase = X\n", PLMRootCertificate::State::Missing, ""},
      {"[mitm]\npassphrase = X\np12 = bm90IGEgcDEy\n", PLMRootCertificate::State::Unusable, ""},
      {"[mitm]\npassphrase = WRONG\np12 = " + p12 + "\n", PLMRootCertificate::State::Unusable, ""},
      {"[mitm]\npassphrase = " + passphrase + "\np12 = " + p12 + "\n", PLMRootCertificate::State::Expired, "Old Root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mitm.substr(0, 40));
    PLMCertificateManager::resetForTesting();
    useConfiguration(configurationWith(c.mitm));
    const auto status = root_->status();
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.commonName, c.name);
  }
  // The expired one: refused as it is, replaced when renewal is asked for.
  std::string name;
  EXPECT_EQ(root_->createRoot("", false, &name), PLMRootCertificate::Creation::Expired);
  EXPECT_EQ(name, "Old Root");
  EXPECT_EQ(root_->installation(), PLMRootCertificate::Installation::Expired);
  EXPECT_EQ(root_->createRoot("", true), PLMRootCertificate::Creation::Created);
  EXPECT_EQ(root_->status().state, PLMRootCertificate::State::Usable);
  EXPECT_EQ(configurationText().find(p12), std::string::npos) << "the old PKCS#12 was replaced, not kept beside";
}

TEST_F(MenuServicesTest, AnUnextractableCertificateIsNotServedAndTheReplyCarriesTheDER) {
  useConfiguration(configurationWith("[mitm]\npassphrase = X\np12 = bm90IGEgcDEy\n"));
  auto server = PLMRootCertificate::create(access());
  EXPECT_TRUE(server->serve().has_value()) << "an empty 200 would pass for a certificate";
  EXPECT_FALSE(server->serving());
  EXPECT_FALSE(root_->exportFile());

  const PLMData der{0x30, 0x03, 0x02, 0x01, 0x05};
  const PLMData reply = PLMRootCertificate::replyForCertificate(der);
  const std::string head =
      "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: keep-alive\r\nContent-Length: 5\r\n"
      "Content-Type: application/octet-stream\r\nServer: None\r\n\r\n";
  ASSERT_EQ(reply.size(), head.size() + der.size());
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + long(head.size())), head);
  EXPECT_TRUE(std::equal(der.begin(), der.end(), reply.end() - 5));
}

// The text is read as the engine reads it: without its "=" padding, the root it loads
// is the one served and exported.
TEST_F(MenuServicesTest, ARootTheEngineLoadsIsServedWithoutItsPadding) {
  auto [passphrase, p12] = expiredRoot("Old Root");
  // The DER's length decides the padding; a few keys give one that has some.
  for (int i = 0; i < 12 && !p12.ends_with('='); i++) p12 = expiredRoot("Old Root").second;
  ASSERT_TRUE(p12.ends_with('='));
  useConfiguration(configurationWith("[mitm]\npassphrase = " + passphrase + "\np12 = " + p12 + "\n"));
  const auto der = root_->certificateData();
  ASSERT_TRUE(der);
  std::string unpadded = p12;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  PLMCertificateManager::resetForTesting();
  useConfiguration(configurationWith("[mitm]\npassphrase = " + passphrase + "\np12 = " + unpadded + "\n"));
  EXPECT_EQ(root_->status().state, PLMRootCertificate::State::Expired) << "the engine loads it";
  EXPECT_EQ(root_->certificateData(), der);
  EXPECT_TRUE(root_->exportFile());
}

// Reads everything a connection to 127.0.0.1:7788 sends until it closes.
std::string fetchRoot() {
  std::string out;
  runCommand("curl -s --max-time 10 http://127.0.0.1:7788/rootCA.crt | od -An -tx1 -v | tr -d ' \\n'", &out);
  return out;
}

std::string hex(const PLMData& data) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : data) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

// The port is fixed, so the server runs in a namespace of its own: this case runs
// itself again inside one.
TEST_F(MenuServicesTest, TheServerAnswersEveryConnectionWithTheRootAndListensAgainOnEachServing) {
  const char* inner = std::getenv("PLM_ROOT_SERVER_INSIDE");
  if (!inner) {
    ASSERT_TRUE(isRoot()) << "this test makes a network namespace and must run as root";
    PLM_REQUIRE_PROGRAM("ip");
    PLM_REQUIRE_PROGRAM("curl");
    NetworkNamespace ns;
    std::string out;
    ASSERT_TRUE(ns.make("plm-rootca-" + std::to_string(getpid()), &out)) << out;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const int status =
        runProgram({"env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_STATUS_FILE", "-u",
                    "GTEST_OUTPUT", "PLM_ROOT_SERVER_INSIDE=1", "/proc/" + std::to_string(getpid()) + "/exe",
                    "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()},
                   &out, ns.inside());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  useConfiguration(configurationWith("[mitm]\n"));
  ASSERT_EQ(root_->createRoot("", false), PLMRootCertificate::Creation::Created);
  const auto der = root_->certificateData();
  ASSERT_TRUE(der);
  auto server = PLMRootCertificate::create(access());
  ASSERT_FALSE(server->serve()) << "first serving";
  auto error = server->serve();
  ASSERT_FALSE(error) << "serving again listens again: " << error->message;

  // Two clients at once each get the whole reply and are closed after it.
  std::string first, second;
  std::thread a([&] { first = fetchRoot(); });
  std::thread b([&] { second = fetchRoot(); });
  // Closing is scheduled on the main queue.
  PLMMainLoop::runUntil([&] { return false; }, std::chrono::milliseconds(2600));
  a.join();
  b.join();
  EXPECT_EQ(first, hex(*der));
  EXPECT_EQ(second, hex(*der));

  auto exported = root_->exportFile();
  ASSERT_TRUE(exported);
  EXPECT_EQ(PLMFiles::lastPathComponent(*exported), "rootCA.crt");
  EXPECT_EQ(PLMFiles::readFile(*exported), der);
  server->stop();
  EXPECT_NE(runCommand("curl -s --max-time 2 http://127.0.0.1:7788/rootCA.crt >/dev/null"), 0) << "stopped";
}

// ---- copies that leave the machine

TEST_F(MenuServicesTest, ExportAndDuplicateCarryNoRootSecrets) {
  const std::string text = configurationWith("[mitm]\nhostname = a.com\n  passphrase = ABCD\np12=SECRET\n");
  useConfiguration(text);
  const std::string expected = configurationWith("[mitm]\nhostname = a.com\n");
  auto histories = std::make_shared<PLMHistories>(PLMConfigurationManager::sharedManager(), nullptr);
  auto profiles = PLMProfiles::create(access(), histories);
  std::string error;
  auto exported = profiles->exportCopy(&error);
  ASSERT_TRUE(exported) << error;
  EXPECT_EQ(PLMFiles::readText(*exported), expected);

  EXPECT_EQ(profiles->duplicate("copy", false), PLMProfiles::Duplicate::Written);
  const std::string copy = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/copy.conf";
  EXPECT_EQ(PLMFiles::readText(copy), expected);
  // Both hold the rest of the configuration (servers' passwords): the owner's only.
  for (const std::string& written : {*exported, copy}) {
    struct stat st {};
    ASSERT_EQ(stat(written.c_str(), &st), 0) << written;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << written;
  }
  // Other sections' keys of the same names stay.
  EXPECT_EQ(PLMConfigurationManager::textWithoutMitMSecrets("[general]\np12 = x\n[MITM]\np12 = y\n[dns]\n"),
            "[general]\np12 = x\n[MITM]\n[dns]\n");
  // The reader takes the keys in any case, so a copy drops them in any case.
  EXPECT_EQ(
      PLMConfigurationManager::textWithoutMitMSecrets(
          "[mitm]\nPassphrase = ABCD\nhostname = a.com\nP12 = SECRET\nPASSPHRASE=E\nskip-server-cert-verify = true\n"),
      "[mitm]\nhostname = a.com\nskip-server-cert-verify = true\n");
}

// ---- profiles

class ProfilesTest : public MenuServicesTest {
 protected:
  void SetUp() override {
    MenuServicesTest::SetUp();
    useConfiguration(configurationWith("[mitm]\n"));
    histories_ = std::make_shared<PLMHistories>(PLMConfigurationManager::sharedManager(), nullptr);
    profiles_ = PLMProfiles::create(access(), histories_, [this] { replaced_++; });
  }
  void writeProfile(const std::string& name, const std::string& text) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/" + name,
                                              std::string_view(text)));
  }
  std::vector<std::string> history() const { return profiles_->history(); }

  std::shared_ptr<PLMHistories> histories_;
  std::shared_ptr<PLMProfiles> profiles_;
  int replaced_ = 0;
};

TEST_F(ProfilesTest, AnInvalidProfileChangesNothingAndOneEqualToTheConfigurationLinksWithoutReload) {
  histories_->updateProfileLinkedURLString(std::string("old.conf"));
  const std::string before = configurationText();
  auto outcome =
      profiles_->applyText("S", "[general]\nnot a line\n[server_local]\nbad = = =\n", PLMProfiles::Steps::Add);
  EXPECT_EQ(outcome.kind, PLMProfiles::Outcome::Invalid);
  EXPECT_TRUE(outcome.message.starts_with("S\n")) << outcome.message;
  EXPECT_GT(outcome.message.size(), 2u);
  EXPECT_EQ(configurationText(), before);
  EXPECT_EQ(profiles_->linkedSource(), "old.conf");
  EXPECT_TRUE(history().empty() || history().front() != "S");

  const int savedBefore = saved_;
  const double start = PLMDate::now().unixSeconds();
  outcome = profiles_->applyText("S", before, PLMProfiles::Steps::Add);
  EXPECT_EQ(outcome.kind, PLMProfiles::Outcome::Applied);
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(profiles_->linkedSource(), "S");
  ASSERT_TRUE(histories_->linkedProfileLastSyncDate().date());
  EXPECT_GE(histories_->linkedProfileLastSyncDate().date()->unixSeconds(), start - 1);
  EXPECT_EQ(history().front(), "S");
  EXPECT_EQ(savedSince(savedBefore), 0) << "no reload";
  EXPECT_EQ(replaced_, 0);

  // Another text replaces the configuration and is announced.
  const std::string other = configurationWith("[mitm]\nhostname = b.com\n");
  outcome = profiles_->applyText("T.conf", other, PLMProfiles::Steps::Entry);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(configurationText(), other);
  EXPECT_EQ(savedSince(savedBefore), 1);
  EXPECT_EQ(replaced_, 1);
  EXPECT_EQ(history().front(), "S") << "a history entry is not recorded again";
  EXPECT_EQ(profiles_->linkedSource(), "T.conf");
}

TEST_F(ProfilesTest, ARefusedSaveKeepsTheLinkItHad) {
  histories_->updateProfileLinkedURLString(std::string("old.conf"));
  const PLMDate synced = PLMDate::fromUnix(1700000000);
  histories_->updateLinkedProfileSyncDate(synced);
  // The configuration file's place is a folder: the save fails after validation.
  const std::string path = *PLMConfigurationManager::sharedManager().URLOfDefaultConfiguration();
  const std::string saved = configurationText();
  ASSERT_TRUE(PLMFiles::removeItem(path));
  ASSERT_TRUE(PLMFiles::createDirectories(path));
  auto outcome =
      profiles_->applyText("new.conf", configurationWith("[mitm]\nhostname = c.com\n"), PLMProfiles::Steps::Add);
  EXPECT_EQ(outcome.kind, PLMProfiles::Outcome::SaveFailed);
  EXPECT_EQ(profiles_->linkedSource(), "old.conf");
  ASSERT_TRUE(histories_->linkedProfileLastSyncDate().date());
  EXPECT_EQ(*histories_->linkedProfileLastSyncDate().date(), synced);
  PLMFiles::removeItem(path);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(path, std::string_view(saved)));
}

TEST_F(ProfilesTest, LoadingResolvesFilesInTheProfilesFolderAndRefusesWhileLinked) {
  const std::string text = configurationWith("[mitm]\nhostname = d.com\n");
  writeProfile("mine.conf", text);
  Awaited<PLMProfiles::Outcome> done;
  profiles_->applyDelay = std::chrono::milliseconds(1);
  profiles_->apply("  mine.conf\t", PLMProfiles::Steps::Add, [&](const auto& o) { done.set(o); });
  auto outcome = done.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, PLMProfiles::Outcome::Applied) << outcome->message;
  EXPECT_EQ(configurationText(), text);
  EXPECT_EQ(profiles_->linkedSource(), "mine.conf");

  for (auto [action, key] : {std::pair{PLMProfiles::Action::Import, "PELLUMO_0437"},
                             std::pair{PLMProfiles::Action::Download, "PELLUMO_0438"},
                             std::pair{PLMProfiles::Action::Restore, "PELLUMO_0439"}}) {
    ASSERT_TRUE(profiles_->refusal(action));
    EXPECT_STREQ(*profiles_->refusal(action), key);
  }
  profiles_->unlink();
  EXPECT_FALSE(profiles_->refusal(PLMProfiles::Action::Import));

  struct Case {
    std::string source;
    bool remote;
    std::string location;
  } cases[] = {
      {"https://h.example/p.conf#opt", true, "https://h.example/p.conf"},
      {"a b.conf", false, "a b.conf"},
      {"sub/x.conf", false, "sub/x.conf"},
  };
  for (const auto& c : cases) {
    auto location = PLMProfiles::resolve(c.source);
    ASSERT_TRUE(location) << c.source;
    EXPECT_EQ(location->remote, c.remote);
    EXPECT_TRUE(location->location.ends_with(c.location)) << location->location;
  }
  EXPECT_FALSE(PLMProfiles::resolve("../default.conf")) << "stays inside the Profiles folder";
  EXPECT_FALSE(PLMProfiles::resolve(""));
}

TEST_F(ProfilesTest, TheHistoryKeepsEightNewestFirstAndTheLinkedSourceStays) {
  for (int i = 1; i <= 9; i++) profiles_->updateHistory("s" + std::to_string(i));
  EXPECT_EQ(history(), (std::vector<std::string>{"s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"}));
  profiles_->updateHistory("s5");
  EXPECT_EQ(history(), (std::vector<std::string>{"s5", "s9", "s8", "s7", "s6", "s4", "s3", "s2"}));
  histories_->updateProfileLinkedURLString(std::string("s2"));
  profiles_->updateHistory("new");
  EXPECT_EQ(history(), (std::vector<std::string>{"new", "s5", "s9", "s8", "s7", "s6", "s4", "s2"}));
  EXPECT_TRUE(profiles_->canClearHistory());
  profiles_->removeAllHistory();
  EXPECT_EQ(history(), std::vector<std::string>{"s2"});
  EXPECT_FALSE(profiles_->canClearHistory());
  EXPECT_EQ(PLMUserDefaults::group()->arrayForKey(kPLMProfileURLHistory), PLMArray{"s2"});
}

TEST_F(ProfilesTest, DuplicateNamesAndTheProfileFiles) {
  const std::string proposed = PLMProfiles::proposedDuplicateName("Model 9 Pro");
  ASSERT_EQ(proposed.size(), std::string("Model-9-Pro-").size() + 8 + 5) << proposed;
  EXPECT_TRUE(proposed.starts_with("Model-9-Pro-") && proposed.ends_with(".conf")) << proposed;
  EXPECT_TRUE(std::all_of(proposed.begin() + 12, proposed.end() - 5, [](char c) { return std::isalnum(c); }));

  // The typed-name rule with ".conf": a leading dot would be written and never listed.
  struct Case {
    std::string typed;
    std::optional<std::string> name;
  } cases[] = {
      {"x.CONF", "x.CONF.conf"},
      {" y.conf ", "y.conf"},
      {"z", "z.conf"},
      {"   ", std::nullopt},
      {"a/b", std::nullopt},
      {"..", std::nullopt},
      {"../up", std::nullopt},
      {".hidden", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string(PLMTypedName::kMaxBytes, 'n'), std::nullopt},
  };
  for (const auto& c : cases) {
    const PLMTypedName checked = PLMProfiles::duplicateFileName(c.typed);
    EXPECT_EQ(checked ? std::optional(checked.name()) : std::nullopt, c.name) << c.typed;
  }

  EXPECT_EQ(profiles_->duplicate("z", false), PLMProfiles::Duplicate::Written);
  EXPECT_EQ(profiles_->duplicate("z.conf", false), PLMProfiles::Duplicate::Exists) << "asks before replacing";
  EXPECT_EQ(profiles_->duplicate("z.conf", true), PLMProfiles::Duplicate::Written);
  for (const auto& c : cases)
    if (!c.name) EXPECT_EQ(profiles_->duplicate(c.typed, true), PLMProfiles::Duplicate::InvalidName) << c.typed;
  // Nothing was written for them, hidden or not.
  EXPECT_EQ(PLMFiles::listDirectory(PLMFileManager::sharedConfigurationProfilesDirectoryURL())
                .value_or(std::vector<std::string>{}),
            std::vector<std::string>{"z.conf"});

  writeProfile("B.CONF", "x");
  writeProfile("a.conf", "x");
  writeProfile("notes.txt", "x");
  writeProfile(".hidden.conf", "x");
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/dir.conf"));
  EXPECT_EQ(PLMProfiles::profileFileNames(), (std::vector<std::string>{"B.CONF", "a.conf", "z.conf"}));
}

TEST_F(ProfilesTest, AnImportedFileMustBeUTF8AndAConfiguration) {
  std::string error;
  EXPECT_FALSE(profiles_->importedText(PLMData{0xff, 0xfe, 0x41}, &error));
  EXPECT_TRUE(error.empty()) << "read as empty";
  EXPECT_FALSE(profiles_->importedText(PLMData{}, &error));
  EXPECT_TRUE(error.empty());
  const std::string good = configurationWith("[mitm]\n");
  EXPECT_EQ(profiles_->importedText(plm_data(good), &error), good);
}

// ---- local proxy ports

TEST_F(MenuServicesTest, APortIsAWholeNumberNoOtherLocalPortUses) {
  auto defaults = PLMUserDefaults::group();
  defaults->setInteger(kPLMHTTPProxyPort, 8899);
  defaults->setInteger(kPLMSOCKS5ProxyPort, 9988);
  defaults->setInteger(kPLMHTTPBackendPort, 9999);
  using Entry = PLMLocalProxyPorts::Entry;
  using Kind = PLMLocalProxyPorts::Kind;
  struct Case {
    Kind kind;
    std::string typed;
    Entry entry;
    int64_t stored;
  } cases[] = {
      {Kind::HTTP, "", Entry::NotAPort, 8899},       {Kind::HTTP, "abc", Entry::NotAPort, 8899},
      {Kind::HTTP, "0", Entry::NotAPort, 8899},      {Kind::HTTP, "65536", Entry::NotAPort, 8899},
      {Kind::HTTP, "70000", Entry::NotAPort, 8899},  {Kind::HTTP, "80abc", Entry::NotAPort, 8899},
      {Kind::HTTP, "-80", Entry::NotAPort, 8899},    {Kind::HTTP, "8899", Entry::Unchanged, 8899},
      {Kind::HTTP, "9988", Entry::InUse, 8899},      {Kind::HTTP, "9999", Entry::InUse, 8899},
      {Kind::HTTP, " 9000\t", Entry::Stored, 9000},  {Kind::SOCKS5, "9000", Entry::InUse, 9988},
      {Kind::SOCKS5, "65535", Entry::Stored, 65535},
  };
  PLMLocalProxyPorts ports;
  std::vector<std::pair<Kind, uint16_t>> announced;
  auto connection = ports.portChanged.connect([&](Kind kind, uint16_t port) { announced.emplace_back(kind, port); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ports.store(c.kind, c.typed), c.entry);
    EXPECT_EQ(defaults->integerForKey(PLMLocalProxyPorts::key(c.kind)), c.stored);
    EXPECT_EQ(ports.port(c.kind), c.stored);
  }
  // Only the ports stored are announced.
  PLMMainLoop::runUntil([&] { return announced.size() >= 2; }, std::chrono::seconds(5));
  PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(announced, (std::vector<std::pair<Kind, uint16_t>>{{Kind::HTTP, 9000}, {Kind::SOCKS5, 65535}}));
}

// ---- app icon

TEST_F(MenuServicesTest, TheIconIsTheDesktopEntrysIconLineAndReadsBack) {
  ScopedEnvironment environment;
  const std::string data = home_->path() + "/xdg-data";
  environment.set("XDG_DATA_HOME", data.c_str());
  PLMAppIcon icon;
  std::vector<std::optional<std::string>> announced;
  auto connection = icon.changed.connect([&](const std::optional<std::string>& name) { announced.push_back(name); });
  EXPECT_EQ(PLMAppIcon::desktopEntryPath(), data + "/applications/pellumo.desktop");
  EXPECT_FALSE(icon.alternateIconName()) << "no entry: the primary icon";
  ASSERT_TRUE(icon.setAlternateIconName(std::string("AppIcon-3")));
  EXPECT_EQ(icon.alternateIconName(), "AppIcon-3");
  const std::string entry = PLMFiles::readText(PLMAppIcon::desktopEntryPath()).value_or("");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/pellumo;"), std::string::npos) << "made from the bundled entry";
  EXPECT_LT(entry.find("Icon=AppIcon-3\n"), entry.find("[Desktop Action")) << "in the entry's own group";
  // The desktop finds the picture of that name in the user's icon theme: the chosen artwork.
  auto bundled = [](const char* artwork) {
    return PLMFiles::readText(PLMProcessInfo::resourceDirectory() + "/images/" + artwork + ".svg").value_or("none");
  };
  EXPECT_EQ(PLMFiles::readText(data + "/icons/hicolor/scalable/apps/AppIcon-3.svg").value_or(""),
            bundled("app-mark-3"));
  ASSERT_TRUE(icon.setAlternateIconName(std::nullopt));
  EXPECT_EQ(PLMFiles::readText(data + "/icons/hicolor/scalable/apps/pellumo.svg").value_or(""), bundled("app-mark"));
  EXPECT_FALSE(icon.alternateIconName());
  EXPECT_EQ(PLMFiles::readText(PLMAppIcon::desktopEntryPath()).value_or("").find("AppIcon"), std::string::npos);
  EXPECT_FALSE(icon.setAlternateIconName(std::string("../../evil")));
  // Each icon written is announced once, the refused name not at all.
  PLMMainLoop::runUntil([&] { return announced.size() >= 2; }, std::chrono::seconds(5));
  PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(announced, (std::vector<std::optional<std::string>>{"AppIcon-3", std::nullopt}));
  struct Case {
    std::optional<std::string> name;
    int number;
  } cases[] = {{std::nullopt, 0}, {"pellumo", 0}, {"AppIcon-1", 1}, {"AppIcon-9", 9}, {"AppIcon-0", -1}, {"x", -1}};
  for (const auto& c : cases) EXPECT_EQ(PLMAppIcon::iconNumber(c.name), c.number) << c.name.value_or("none");
}

// ---- GeoIP update now

class GeoIPNowTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLM_REQUIRE_PROGRAM("perl");
    PLM_REQUIRE_PROGRAM("tar");
    PLMMMDB::closeDatabases();
    work_ = home_->path() + "/work";
    ASSERT_TRUE(PLMFiles::createDirectories(work_ + "/dir"));
  }
  void TearDown() override {
    PLMMMDB::closeDatabases();
    HomeTest::TearDown();
  }
  PLMData database(const std::string& type, double epoch, const std::string& value) {
    const std::string path = work_ + "/db-" + std::to_string(counter_++) + ".mmdb";
    std::string out;
    EXPECT_EQ(runCommand("BUILD_EPOCH=" + std::to_string(int64_t(epoch)) + " perl '" +
                             checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + path + "' " + type +
                             " '1.2.3.0/24=" + value + "' 2>&1",
                         &out),
              0)
        << out;
    return PLMFiles::readFile(path).value_or(PLMData());
  }
  // An archive holding a text file and the database in a folder, after it.
  PLMData archive(const PLMData& mmdb) {
    EXPECT_TRUE(PLMFiles::writeFileAtomically(work_ + "/dir/README.txt", std::string_view("read me\n")));
    EXPECT_TRUE(PLMFiles::writeFileAtomically(work_ + "/dir/GeoLite2-Country.mmdb", mmdb));
    EXPECT_EQ(runCommand("cd '" + work_ + "' && tar czf a.tar.gz dir/README.txt dir/GeoLite2-Country.mmdb"), 0);
    return PLMFiles::readFile(work_ + "/a.tar.gz").value_or(PLMData());
  }
  std::string work_;
  int counter_ = 0;
};

TEST_F(GeoIPNowTest, TheDownloadIsCheckedBeforeItReplacesTheOpenDatabase) {
  using Report = PLMGeoIPUpdater::Report;
  const double t0 = 1700000000, t1 = 1710000000;
  ASSERT_TRUE(PLMMMDB::updateWithDatabase(database("GeoLite2-Country", t0, "DE")));
  const PLMDate open = PLMMMDB::currentDatabaseDate();
  const PLMData newer = database("GeoLite2-Country", t1, "JP");
  // A tar header whose size field claims more than any archive holds.
  PLMData crafted(1536, 0);
  const std::string name = "GeoLite2-Country.mmdb";
  std::copy(name.begin(), name.end(), crafted.begin());
  const std::string size = "77777777777";
  std::copy(size.begin(), size.end(), crafted.begin() + 124);
  struct Case {
    std::string label;
    PLMData body;
    std::string name;
    Report::Kind kind;
  } cases[] = {
      {"zip", newer, "db.zip", Report::NoDatabase},
      {"empty", PLMData(), "x.mmdb", Report::NoDatabase},
      {"crafted size", crafted, "c.tar.gz", Report::NoDatabase},
      {"text", plm_data("not a database"), "t.mmdb", Report::NotADatabase},
      {"asn", database("GeoLite2-ASN", t1, "64500:Example"), "asn.mmdb", Report::NotACountryDatabase},
      {"same", database("GeoLite2-Country", t0, "FR"), "same.mmdb", Report::SameDate},
      {"older", database("GeoLite2-Country", t0 - 100, "FR"), "older.mmdb", Report::Older},
      {"in a folder after other members", archive(newer), "GeoLite2-Country.tar.gz", Report::Installed},
  };
  const std::string working = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto report = PLMGeoIPUpdater::examine(c.body, c.name, open);
    EXPECT_EQ(report.kind, c.kind);
    EXPECT_FALSE(PLMFiles::exists(working));
    if (c.kind != Report::Installed) EXPECT_EQ(PLMMMDB::currentDatabaseDate(), open);
  }
  EXPECT_DOUBLE_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), t1);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "JP");
  EXPECT_EQ(PLMGeoIPUpdater::description("GeoLite2-Country", PLMDate::fromUnix(t1)),
            "GeoLite2-Country 2024-03-09T16:00:00Z");
  EXPECT_EQ(PLMGeoIPUpdater::vendorURL("a b&c/d").find("license_key=a%20b%26c%2Fd&"),
            std::string("https://download.maxmind.com/app/geoip_download?edition_id=GeoLite2-Country&").size());
}

// A newer database that cannot be put in place (its folder is a file now) is reported
// as failed, and the open database stays in use; so is an older one taken on the
// user's word.
TEST_F(GeoIPNowTest, AnInstallThatFailsIsReportedAndKeepsTheOpenDatabase) {
  const double t0 = 1700000000, t1 = 1710000000;
  ASSERT_TRUE(PLMMMDB::updateWithDatabase(database("GeoLite2-Country", t0, "DE")));
  const PLMData newer = database("GeoLite2-Country", t1, "JP");
  const PLMData older = database("GeoLite2-Country", t0 - 100, "FR");
  // Lookups open the folder's databases at their first use, as the application does at
  // its start: before the folder goes.
  ASSERT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  const std::string folder = PLMFileManager::MMDBDirectoryURL();
  ASSERT_TRUE(PLMFiles::removeItem(folder));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder, std::string_view("a file where the folder was")));
  EXPECT_EQ(PLMGeoIPUpdater::examine(newer, "newer.mmdb", PLMMMDB::currentDatabaseDate()).kind,
            PLMGeoIPUpdater::Report::InstallFailed);
  EXPECT_FALSE(PLMGeoIPUpdater::create()->installOlder(older));
  EXPECT_DOUBLE_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), t0);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  PLMFiles::removeItem(folder);
}

TEST_F(GeoIPNowTest, ABadStatusIsReported) {
  PLM_REQUIRE_PROGRAM("python3");
  const uint16_t port = freePort();
  Peer server(
      "exec python3 -c \"import http.server as h\nclass R(h.BaseHTTPRequestHandler):\n def do_GET(s):\n  "
      "s.send_response(500); s.end_headers()\nh.HTTPServer(('127.0.0.1'," +
      std::to_string(port) + "),R).serve_forever()\" >/dev/null 2>&1");
  ASSERT_TRUE(waitForListener(port, 20s));
  auto updater = PLMGeoIPUpdater::create();
  Awaited<PLMGeoIPUpdater::Report> done;
  updater->updateNow("http://127.0.0.1:" + std::to_string(port) + "/x.mmdb",
                     [&](PLMGeoIPUpdater::Report r) { done.set(std::move(r)); });
  auto report = done.wait(30s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, PLMGeoIPUpdater::Report::BadStatus);
  EXPECT_EQ(report->status, 500);
}

}  // namespace
}  // namespace plm::test
