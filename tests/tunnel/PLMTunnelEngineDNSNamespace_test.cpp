// The engine's DNS as real clients meet it: dig (over UDP, over TCP, and its own TCP
// retry of a truncated answer) and a dnspython client of the DNS-over-TCP road, through
// pellumo-tunnel run as root in network namespaces. The link's DNS is dnsmasq, which
// knows a local name and a TXT record too big for one UDP answer. Also what a machine
// whose resolver names the engine itself gets, and a start right after a killed engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "EngineNamespaces.h"
#include "platform/PLMStrings.h"

namespace plm::test::engine_dns {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerAddress = EngineNamespaces::kServerAddress;
constexpr const char* kEngineDNS = EngineNamespaces::kEngineDNS;
// The TXT record: eight strings of 200 characters, about 1.6 KB in all, more than the
// 1,232 bytes dig offers for a UDP answer.
constexpr int kBigTXTStrings = 8;

std::string bigTXTString(int i) {
  return std::string(1, char('a' + i)) + std::string(199, char('0' + i));
}

std::string dnsmasqRecords() {
  std::string txt = "--txt-record=big.lan";
  for (int i = 0; i < kBigTXTStrings; i++) txt += "," + bigTXTString(i);
  return "--address=/printer.lan/10.203.0.77 " + txt;
}

std::string configuration(const std::string& dnsSection = "") {
  return "[general]\n"
         "dns_exclusion_list = *.lan\n"
         "dns_reject_domain_behavior = nxdomain\n"
         "[dns]\n" +
         dnsSection +
         "[policy]\n"
         "[server_remote]\n"
         "[filter_remote]\n"
         "[rewrite_remote]\n"
         "[server_local]\n"
         "[filter_local]\n"
         "host-suffix, blocked.test, reject\n"
         "final, direct\n"
         "[rewrite_local]\n"
         "[mitm]\n";
}

// dig's ";; Query time: N msec", or -1.
int queryMilliseconds(const std::string& digOutput) {
  const auto at = digOutput.find(";; Query time: ");
  return at == std::string::npos ? -1 : std::atoi(digOutput.c_str() + at + 15);
}

class EngineDNSNamespaceTest : public SharedEngineNamespacesTest<EngineDNSNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "python3"});
    if (!reason.empty()) return reason;
    if (!ns.build({}, dnsmasqRecords(), &reason)) return "could not build the namespaces: " + reason;
    return "";
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    ns_.writeConfiguration(configuration());
  }
  void TearDown() override {
    SharedEngineNamespacesTest::TearDown();
    ns_.writeEngineResolver(std::string("nameserver ") + kServerAddress + "\n");
  }
  void startServing() {
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  }
  // dig in eng asking the engine, with its own time and tries.
  std::string dig(const std::string& arguments) {
    std::string out;
    runWords(std::string("dig +time=3 +tries=1 @") + kEngineDNS + " " + arguments, &out, ns_.engineSide());
    return out;
  }
  // The dnspython client's lines, each a JSON object.
  std::vector<nlohmann::json> streamClient(const std::string& arguments) {
    std::string out;
    runCommand(std::string(kSystemPython) + " " + fixturePath("fixtures/dns_stream_client.py") + " " + kEngineDNS +
                   " " + arguments + " 2>&1",
               &out, ns_.engineSide());
    std::vector<nlohmann::json> lines;
    for (const auto& line : plm_split(out, "\n")) {
      if (line.empty()) continue;
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << out;
      if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
  }
  static bool hasWholeTXT(const std::string& digOutput) {
    for (int i = 0; i < kBigTXTStrings; i++)
      if (digOutput.find(bigTXTString(i)) == std::string::npos) return false;
    return true;
  }
};

TEST_F(EngineDNSNamespaceTest, TCPQueriesGetTheAnswersDatagramsGet) {
  startServing();
  const std::string fake = dig("+tcp +short www.proxied.test A");
  EXPECT_EQ(fake.rfind("198.18.", 0), 0u) << fake << ns_.engineLog();
  EXPECT_EQ(dig("+short www.proxied.test A"), fake) << "one name, one fake address on both roads";

  struct Case {
    const char* question;
    const char* expect;  // a piece of dig's output
  } cases[] = {
      {"www.proxied.test AAAA", "ANSWER: 0, AUTHORITY: 1"},
      {"www.blocked.test A", "status: NXDOMAIN"},
      {"printer.lan A", "10.203.0.77"},
      {"pellumo A", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const std::string answer = dig(std::string("+tcp ") + c.question);
    EXPECT_NE(answer.find(c.expect), std::string::npos) << c.question << "\n" << answer << ns_.engineLog();
    EXPECT_NE(answer.find("(TCP)"), std::string::npos) << answer;
  }
  // Several queries on one connection, each answered.
  const std::string kept = dig("+tcp +keepopen +short printer.lan A www.kept.proxied.test A");
  EXPECT_NE(kept.find("10.203.0.77"), std::string::npos) << kept;
  EXPECT_NE(kept.find("198.18."), std::string::npos) << kept;
}

TEST_F(EngineDNSNamespaceTest, ATruncatedAnswerIsFetchedOverTCP) {
  startServing();
  // Over UDP the relayed answer is truncated; dig retries over TCP at the engine,
  // whose relay asks dnsmasq over TCP in turn.
  const std::string retried = dig("big.lan TXT");
  EXPECT_NE(retried.find("Truncated, retrying in TCP mode"), std::string::npos) << retried;
  EXPECT_TRUE(hasWholeTXT(retried)) << retried << ns_.engineLog();
  EXPECT_NE(retried.find("(TCP)"), std::string::npos) << retried;
  const int retryMilliseconds = queryMilliseconds(retried);
  EXPECT_GE(retryMilliseconds, 0) << retried;
  EXPECT_LT(retryMilliseconds, 2000) << "the retry waited for a time-out:\n" << retried;

  const std::string direct = dig("+tcp big.lan TXT");
  EXPECT_TRUE(hasWholeTXT(direct)) << direct;
  EXPECT_EQ(direct.find("flags: qr tc"), std::string::npos) << direct;
  std::printf("[ figures ] big TXT: dig's UDP query and TCP retry %d ms, dig +tcp %d ms\n", retryMilliseconds,
              queryMilliseconds(direct));
  // Neither the device's DNS connections nor the relay's own one to dnsmasq became a
  // flow: the relay's socket is the engine's own, never routed into its tunnel.
  kill(ns_.enginePid(), SIGUSR1);
  EXPECT_TRUE(EngineNamespaces::eventually(
      [&] { return ns_.engineLog().find("[PLMTCPStack] Flows") != std::string::npos; }, 5s));
  EXPECT_NE(ns_.engineLog().find("accepted 0,"), std::string::npos) << ns_.engineLog();
}

TEST_F(EngineDNSNamespaceTest, PipelinedQueriesOnOneConnectionAreEachAnswered) {
  PLM_REQUIRE_PROGRAM("python3");
  startServing();
  auto answers = streamClient("pipeline www.pipe.proxied.test:A:101 printer.lan:A:102 big.lan:TXT:103");
  ASSERT_EQ(answers.size(), 3u) << ns_.engineLog();
  std::map<int, nlohmann::json> byID;
  for (auto& a : answers) byID[a["id"].get<int>()] = a;
  ASSERT_EQ(byID.size(), 3u);
  EXPECT_EQ(byID[101]["rcode"], "NOERROR");
  ASSERT_EQ(byID[101]["answers"].size(), 1u);
  EXPECT_EQ(byID[101]["answers"][0].get<std::string>().rfind("198.18.", 0), 0u) << byID[101];
  EXPECT_EQ(byID[102]["answers"], nlohmann::json::array({"10.203.0.77"}));
  // The query carries no EDNS: dnsmasq's UDP answer stops at 512 bytes, the TCP one
  // holds the whole record.
  EXPECT_FALSE(byID[103]["tc"].get<bool>()) << byID[103];
  EXPECT_GT(byID[103]["length"].get<int>(), 1232) << byID[103];

  // More queries in one write than a connection takes at a time: the rest are taken
  // as the first are answered, none is lost.
  std::string many = "pipeline";
  for (int i = 0; i < 40; i++) many += " n" + std::to_string(i) + ".many.proxied.test:A:" + std::to_string(200 + i);
  std::set<int> answered;
  for (auto& a : streamClient(many))
    if (a["rcode"] == "NOERROR" && a["answers"].size() == 1) answered.insert(a["id"].get<int>());
  EXPECT_EQ(answered.size(), 40u) << ns_.engineLog();
}

TEST_F(EngineDNSNamespaceTest, BadFramesCloseTheConnectionAndTheEngineServesOn) {
  PLM_REQUIRE_PROGRAM("python3");
  startServing();
  // An ID, a header and a question whose label runs past the message: no name to read,
  // so it goes to the relay unchanged; whatever comes back carries its ID, then the
  // half-closed connection ends.
  const std::string unreadable =
      "0014"
      "7777"
      "0100"
      "0001"
      "0000"
      "0000"
      "0000"
      "3f616263"
      "0001"
      "0001";
  struct Case {
    const char* name;
    std::string bytes;
    bool shut;
    bool answered;
  } cases[] = {
      {"shorter than a header",
       "0005"
       "0102030405",
       false, false},
      {"a frame the device never finishes",
       "012c"
       "00010203040506070809",
       true, false},
      {"an unreadable question", unreadable, true, true},
  };
  for (const auto& c : cases) {
    auto result = streamClient("frame " + c.bytes + (c.shut ? " shut" : ""));
    ASSERT_EQ(result.size(), 1u) << c.name;
    EXPECT_TRUE(result[0]["closed"].get<bool>()) << c.name << " " << result[0];
    EXPECT_LT(result[0]["seconds"].get<double>(), 8) << c.name << ": closed by the idle time-out, not at once";
    if (c.answered) {
      ASSERT_EQ(result[0]["answers"].size(), 1u) << c.name << " " << result[0];
      EXPECT_EQ(result[0]["answers"][0]["id"], 0x7777) << c.name;
    } else {
      EXPECT_TRUE(result[0]["answers"].empty()) << c.name << " " << result[0];
    }
  }
  EXPECT_NE(dig("+tcp printer.lan A").find("10.203.0.77"), std::string::npos) << ns_.engineLog();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << "the engine did not stop cleanly:\n" << ns_.engineLog();
}

TEST_F(EngineDNSNamespaceTest, AnIdleConnectionIsClosed) {
  PLM_REQUIRE_PROGRAM("python3");
  startServing();
  auto result = streamClient("idle");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0]["closed"].get<bool>()) << result[0];
  const double seconds = result[0]["seconds"].get<double>();
  EXPECT_GE(seconds, 9.0) << result[0];
  EXPECT_LT(seconds, 15.0) << result[0];
}

// The machine's resolver names the engine (as the engine's start log asks where
// systemd-resolved does not run): the relay of excluded names never asks the engine.
TEST_F(EngineDNSNamespaceTest, ExcludedNamesAreAnsweredWhenTheMachinesResolverIsTheEngine) {
  ns_.setEngineEnvironment("PELLUMO_LOG_LEVEL=debug");  // the network reads are logged at info
  startServing();
  auto systemDNSReads = [&] {
    const std::string log = ns_.engineLog(100000);
    size_t count = 0;
    for (size_t at = log.find("The system DNS:"); at != std::string::npos; at = log.find("The system DNS:", at + 1))
      count++;
    return count;
  };
  const size_t readsBefore = systemDNSReads();
  ASSERT_TRUE(ns_.writeEngineResolver(std::string("nameserver ") + kEngineDNS + "\n"));
  // Any change of the link makes the engine read the network again.
  std::string out;
  ASSERT_EQ(runProgram({"ip", "route", "add", "192.0.2.0/24", "via", kServerAddress}, &out, ns_.engineSide()), 0)
      << out;
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return systemDNSReads() > readsBefore; }, 30s)) << ns_.engineLog();
  const std::string printer = dig("printer.lan A");
  EXPECT_NE(printer.find("10.203.0.77"), std::string::npos) << printer << ns_.engineLog();
  const std::string txt = dig("big.lan TXT");
  EXPECT_TRUE(hasWholeTXT(txt)) << txt;
  EXPECT_EQ(ns_.engineLog(400).find("No DNS servers for relaying"), std::string::npos) << ns_.engineLog();
  runProgram({"ip", "route", "del", "192.0.2.0/24"}, nullptr, ns_.engineSide());
}

// The machine pointed at the engine while it runs: the resolver file then names the
// engine alone and will not change by itself, so a network change takes the servers
// the engine saw before at once, without a detour through the settings of a network
// that cannot be used (no default route into the tunnel while the file is read again).
TEST_F(EngineDNSNamespaceTest, ANetworkChangeWhileTheMachinePointsAtTheEngineSettlesAtOnce) {
  ns_.setEngineEnvironment("PELLUMO_LOG_LEVEL=debug");  // the settings lines are logged at debug
  startServing();
  ASSERT_TRUE(ns_.writeEngineResolver(std::string("nameserver ") + kEngineDNS + "\n"));
  auto lines = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : plm_split(ns_.engineLog(100000), "\n"))
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  };
  // "2026/12/19 15:20:40:316 ..." -> seconds into the day.
  auto stamp = [](const std::string& line) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%d:%d", &h, &m, &sec, &ms) != 4) return -1.0;
    return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
  };
  const std::string settledLine = "Update tunnel network settings for changed path.";
  const size_t settledBefore = lines(settledLine).size();
  const auto changed = std::chrono::steady_clock::now();
  std::string out;
  ASSERT_EQ(runProgram({"ip", "route", "add", "192.0.2.0/24", "via", kServerAddress}, &out, ns_.engineSide()), 0)
      << out;
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return lines(settledLine).size() > settledBefore; }, 30s))
      << ns_.engineLog();
  const std::string printer = dig("printer.lan A");
  const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
  EXPECT_NE(printer.find("10.203.0.77"), std::string::npos) << printer << ns_.engineLog();
  runProgram({"ip", "route", "del", "192.0.2.0/24"}, nullptr, ns_.engineSide());

  // The engine's own clock: from taking up the change to its settings being whole again.
  const auto handled = lines("Network path status changed to satisfied");
  ASSERT_FALSE(handled.empty());
  double whole = stamp(lines(settledLine).back()) - stamp(handled.back());
  if (whole < -43200) whole += 86400;  // past midnight
  std::printf(
      "[ figures ] network change with the machine pointed at the engine: settings whole %.2f s after the "
      "change was taken up, a relayed name answered %.2f s after the change\n",
      whole, answered);
  EXPECT_GE(whole, 0.0);
  EXPECT_LT(whole, 1.5) << "the resolver file was read again and again";
  EXPECT_TRUE(lines("still names the tunnel after").empty()) << ns_.engineLog();
  EXPECT_FALSE(lines("The system's DNS is the engine itself: the servers seen before stay").empty());
}

TEST_F(EngineDNSNamespaceTest, AStartOnAResolverNamingTheEngineRelaysToTheDNSSection) {
  ASSERT_TRUE(ns_.writeEngineResolver(std::string("nameserver ") + kEngineDNS + "\n"));
  ns_.writeConfiguration(configuration(std::string("server = ") + kServerAddress + "\n"));
  startServing();
  const std::string printer = dig("printer.lan A");
  EXPECT_NE(printer.find("10.203.0.77"), std::string::npos) << printer << ns_.engineLog();
  EXPECT_NE(dig("+tcp printer.lan A").find("10.203.0.77"), std::string::npos);
}

TEST_F(EngineDNSNamespaceTest, AQueryThatCannotBeRelayedGetsSERVFAILAtOnce) {
  ASSERT_TRUE(ns_.writeEngineResolver(std::string("nameserver ") + kEngineDNS + "\n"));
  startServing();
  for (const char* question : {"printer.lan A", "printer.lan MX", "+tcp printer.lan A"}) {
    const std::string answer = dig(question);
    EXPECT_NE(answer.find("status: SERVFAIL"), std::string::npos) << question << "\n" << answer << ns_.engineLog();
    const int ms = queryMilliseconds(answer);
    EXPECT_GE(ms, 0) << answer;
    EXPECT_LT(ms, 1000) << question << "\n" << answer;
    std::printf("[ figures ] %s without a server to relay to: SERVFAIL in %d ms\n", question, ms);
  }
}

// Killed with SIGKILL and not yet reaped, the old engine is a zombie: its process id
// still answers kill(pid, 0), but it holds nothing any more.
TEST_F(EngineDNSNamespaceTest, AStartRightAfterAKilledEngineCleansUpAndRuns) {
  startServing();
  const pid_t killed = ns_.enginePid();
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  std::string reason;
  const bool serving = ns_.startServing(&reason);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waitpid(killed, nullptr, 0);
  ASSERT_TRUE(serving) << reason;
  const std::string log = ns_.engineLog(400);
  EXPECT_EQ(log.find("runs in this network namespace already"), std::string::npos) << log;
  EXPECT_NE(log.find("Removing the network settings a stopped engine left behind"), std::string::npos) << log;
  std::string out;
  ASSERT_EQ(runCommand("ip rule show | grep -c 'lookup 20556'", &out, ns_.engineSide()), 0);
  EXPECT_EQ(out, "1\n") << "the killed engine's rule was not removed";
  std::printf("[ figures ] restart 0.3 s after SIGKILL: serving after %.2f s\n", seconds);
}

}  // namespace
}  // namespace plm::test::engine_dns
