// The one road that starts the engine: each check before a start answers its refusal
// and starts nothing; a start that passes them reports its stages and runs the engine.
#include "hub/PLMEngineControl.h"

#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMEMHelper.h"
#include "hub/PLMSwitches.h"
#include "script/PLMScripting.h"

namespace plm::test {
namespace {

using Stage = PLMEngineControl::StartStage;

// The switch's road reaches the TLS library through the root certificate check. As the
// application's launch does, this program sets the library up before anything else uses
// it (once it has started without the set-up, loading the providers leaks at exit).
class TLSLibraryFirst : public ::testing::Environment {
 public:
  void SetUp() override {
    PLMMEMHelperInit();
    PLMOpenSSLInit();
  }
};
[[maybe_unused]] ::testing::Environment* const kTLSLibraryFirst =
    ::testing::AddGlobalTestEnvironment(new TLSLibraryFirst);

std::string startConfiguration(const std::string& general, const std::string& mitm = "") {
  return "[general]\n" + general +
         "[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n" +
         mitm;
}

class PLMEngineControlTest : public HubTest {
 protected:
  struct Outcome {
    std::optional<PLMEngineRefusal> refusal;
    std::vector<Stage> stages;
  };
  Outcome start() {
    Outcome outcome;
    Awaited<bool> done;
    hub_->engine()->startTunnelWithCompletionHandler([&](Stage stage) { outcome.stages.push_back(stage); },
                                                     [&](std::optional<PLMEngineRefusal> refusal) {
                                                       outcome.refusal = refusal;
                                                       done.set(true);
                                                     });
    EXPECT_TRUE(done.wait(30s));
    return outcome;
  }
};

TEST_F(PLMEngineControlTest, EachCheckRefusesWithItsReasonAndStartsNothing) {
  struct Case {
    const char* name;
    std::string general, mitm;
    bool inspection;
    PLMEngineRefusalReason reason;
    std::string message;  // exactly, or contained when it starts with "~"
  };
  const auto text = [](const char* key) { return PLMLanguageManager::text(key); };
  const Case cases[] = {
      {"short server-check time-out", "server_check_timeout = 1999\n", "", false,
       PLMEngineRefusalReason::ServerCheckTimeoutTooShort, "~1999"},
      {"root certificate that does not parse", "", "passphrase = secret\np12 = AAAA\n", false,
       PLMEngineRefusalReason::RootCertificateUnreadable, text("PELLUMO_0145")},
      {"inspection without a root certificate", "", "", true, PLMEngineRefusalReason::RootCertificateNotInstalled,
       text("PELLUMO_0142") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(startConfiguration(c.general, c.mitm));
    makeHub();
    hub_->switches()->setMitmEnabled(c.inspection);
    const Outcome outcome = start();
    ASSERT_TRUE(outcome.refusal);
    EXPECT_EQ(outcome.refusal->reason, c.reason);
    if (c.message[0] == '~')
      EXPECT_NE(outcome.refusal->message().find(c.message.substr(1)), std::string::npos) << outcome.refusal->message();
    else
      EXPECT_EQ(outcome.refusal->message(), c.message);
    EXPECT_TRUE(outcome.stages.empty()) << "a refused start goes no further than its checks";
    EXPECT_TRUE(TestEngineFiles::starts().empty());
  }
}

// With inspection off a missing root certificate does not matter; the start reports its
// stages in order and the engine runs on the database just built.
TEST_F(PLMEngineControlTest, AStartThatPassesTheChecksRunsTheEngine) {
  useConfiguration(startConfiguration("server_check_timeout = 2000\n"));
  makeHub();
  std::vector<PLMEngineStatus> statuses;
  const PLMConnection connection =
      hub_->engine()->statusChanged.connect([&](PLMEngineStatus status) { statuses.push_back(status); });
  const Outcome outcome = start();
  EXPECT_FALSE(outcome.refusal) << outcome.refusal->message();
  EXPECT_EQ(outcome.stages, (std::vector<Stage>{Stage::ChecksPassed, Stage::StartRequested}))
      << "a small filter set is built without the database stages";
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  EXPECT_EQ(TestEngineFiles::starts().size(), 1u);
  ASSERT_TRUE(eventually([&] { return !statuses.empty() && statuses.back() == PLMEngineStatus::Connected; }));
}

// Before a start every local script and body the configuration names is read into its
// cache, those of disabled entries too, so the engine runs them as the files stand.
TEST_F(PLMEngineControlTest, AStartReadsEveryLocalScriptAndBodyIntoItsCache) {
  PLMScripting::install();
  const std::string general =
      "server_check_timeout = 2000\nresource_parser_url = parser.js\n"
      "geo_location_checker = http://127.0.0.1:9/json, checker.js\n";
  std::string text = startConfiguration(general);
  text.replace(text.find("[rewrite_local]\n"), 16,
               "[rewrite_local]\n^https://a\\.test url script-response-body rewrite.js\n"
               "^http://b\\.test/ url echo-response echo-response body.json\n"
               "[task_local]\n0 8 * * * task.js, tag=T\n0 9 * * * off-task.js, tag=Off, enabled=false\n"
               "[http_backend]\nbackend.js, path=^/l, enabled=false\n");
  useConfiguration(text);
  makeHub();
  struct Item {
    const char* name;
    bool script;
  };
  const Item items[] = {{"parser.js", true},   {"checker.js", true}, {"rewrite.js", true}, {"task.js", true},
                        {"off-task.js", true}, {"backend.js", true}, {"body.json", false}};
  auto cached = [](const Item& item) {
    const std::string folder =
        item.script ? PLMFileManager::scriptCacheDirectoryURL() : PLMFileManager::dataCacheDirectoryURL();
    return PLMFiles::readText(folder + "/" + *PLMFileManager::MD5FromString(item.name));
  };
  for (const Item& item : items) {
    const std::string folder =
        item.script ? PLMFileManager::sharedScriptsDirectoryURL() : PLMFileManager::sharedDataDirectoryURL();
    const std::string content = "// " + std::string(item.name);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/" + item.name, std::string_view(content)));
    ASSERT_FALSE(cached(item)) << item.name << " is read only by the start";
  }
  const Outcome outcome = start();
  ASSERT_FALSE(outcome.refusal) << outcome.refusal->message();
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    EXPECT_TRUE(eventually([&] { return cached(item) == "// " + std::string(item.name); }));
  }
}

}  // namespace
}  // namespace plm::test
