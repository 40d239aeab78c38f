// The TCP stack's inspection hooks: the decision on a flow's first payload (sniffed
// from real ClientHellos), the parser it gets, the parser's errors and the queued and
// pressured inspected flows.
#include <future>

#include "TCPStackTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"

namespace plm::test {
namespace {

PLMData hello(const std::string& serverNameArgument) {
  return firstBytesFromClient("openssl s_client -connect 127.0.0.1:{port} " + serverNameArgument +
                                  " -alpn h2,http/1.1 </dev/null >/dev/null 2>&1",
                              haveFirstRecord);
}

class TCPStackMitMTest : public TCPStackTest {
 protected:
  void SetUp() override {
    TCPStackTest::SetUp();
    enable(true);
  }
  void enable(bool on) {
    // The root's state is checked off the stack queue first.
    std::promise<void> done;
    stack_->enableMitM(on, [&](bool, bool) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    settle();
  }
  PLMTCPStack::MitMDecision decide(const char* source, const char* destination, const PLMData& payload) {
    PLMTunnelMap map("k", PLMFlowId{1}, source, 40000, destination, 443, PLMTunnelMapTypeTCP);
    return stack_->tcpStackQueue()->syncValue([&] { return stack_->decideMitM(map, payload); });
  }
  void settings(std::vector<std::string> hosts, std::vector<std::string> skipSource = {},
                std::vector<std::string> skipDestination = {}, bool dump = false) {
    stack_->tcpStackQueue()->sync([&] { stack_->setMitMSettingsForTesting(hosts, skipSource, skipDestination, dump); });
  }
};

TEST_F(TCPStackMitMTest, DecisionTable) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData skipped = hello("-servername a.skip.example");
  const PLMData other = hello("-servername b.example");
  const PLMData literal = hello("-servername 10.2.3.4");
  const PLMData none = hello("-noservername");
  ASSERT_TRUE(haveFirstRecord(skipped) && haveFirstRecord(other) && haveFirstRecord(literal) && haveFirstRecord(none));
  const auto fake = pool().tunnelIPForDomain("c.example");
  ASSERT_TRUE(fake);
  const PLMData plain(kPlainRequest.begin(), kPlainRequest.end());

  struct Case {
    const char* name;
    const char* source;
    std::string destination;
    PLMData payload;
    std::vector<std::string> skipSource;
    bool inspect;
    std::optional<std::string> pattern;
    std::optional<std::string> serverName;
  };
  const std::vector<std::string> hosts = {"-*.skip.example", "*.example", "10.2.3.*"};
  const Case cases[] = {
      {"excluded subdomain", "198.19.0.1", "203.0.113.1", skipped, {}, false, "-*.skip.example", std::nullopt},
      {"other name", "198.19.0.1", "203.0.113.1", other, {}, true, "*.example", "b.example"},
      {"address as SNI", "198.19.0.1", "203.0.113.1", literal, {}, true, "10.2.3.*", ""},
      {"no SNI, fake address", "198.19.0.1", *fake, none, {}, true, "*.example", ""},
      {"no SNI, real address", "198.19.0.1", "203.0.113.1", none, {}, false, std::nullopt, std::nullopt},
      {"skipped source", "10.9.9.9", "203.0.113.1", other, {"10.9.*"}, false, std::nullopt, std::nullopt},
      {"not a ClientHello", "198.19.0.1", "203.0.113.1", plain, {}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings(hosts, c.skipSource);
    const auto d = decide(c.source, c.destination.c_str(), c.payload);
    EXPECT_EQ(d.inspect, c.inspect);
    EXPECT_EQ(d.pattern, c.pattern);
    EXPECT_EQ(d.serverName, c.serverName);
  }
}

TEST_F(TCPStackMitMTest, NothingIsInspectedWithoutAValidCertificateOrWithInspectionOff) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData other = hello("-servername b.example");
  settings({"*"});
  EXPECT_TRUE(decide("198.19.0.1", "203.0.113.1", other).inspect);
  inspection_->certificateOK = false;
  enable(true);
  EXPECT_FALSE(decide("198.19.0.1", "203.0.113.1", other).inspect);
  inspection_->certificateOK = true;
  enable(false);
  EXPECT_FALSE(decide("198.19.0.1", "203.0.113.1", other).inspect);
}

// Extra host names take part (ahead of the configuration's) only with the analyzer on.
TEST_F(TCPStackMitMTest, ExtraHostnamesAreTrimmedDeduplicatedAndUsedWithTheAnalyzer) {
  PLM_REQUIRE_PROGRAM("openssl");
  PLMUserDefaults::group()->setObject(kPLMExtraMitMHostnames,
                                      PLMValue(std::string("  x.example , ,y.example,x.example ")));
  stack_->updateExtraHostnames();
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->extraDomains(); }),
            (std::vector<std::string>{"x.example", "y.example"}));
  const PLMData x = hello("-servername x.example");
  settings({"-x.example"}, {}, {}, false);
  EXPECT_FALSE(decide("198.19.0.1", "203.0.113.1", x).inspect);
  settings({"-x.example"}, {}, {}, true);
  const auto d = decide("198.19.0.1", "203.0.113.1", x);
  EXPECT_TRUE(d.inspect);
  EXPECT_EQ(d.pattern, std::optional<std::string>("x.example"));
}

TEST_F(TCPStackMitMTest, InspectedFlowGetsAnInspectingParserAndThePathTheDecision) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData other = hello("-servername b.example");
  settings({"*.example"});
  auto d = device("203.0.113.1", 443);
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, other);
  settle();
  ASSERT_EQ(path_->added.size(), 1u);
  EXPECT_TRUE(path_->added[0].mitm);
  EXPECT_EQ(path_->added[0].pattern, std::optional<std::string>("*.example"));
  auto parser = stack_->tcpStackQueue()->syncValue([&] { return stack_->parserOf(*flow); });
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->serverNameIndication(), std::optional<std::string>("b.example"));
  EXPECT_TRUE(parser->isRunningMitM());
  EXPECT_EQ(path_->written(flow->remoteInfo()), other);
}

// An inspected flow walks the road of any other, but the device's FIN ends it whole:
// its TLS toward the device ends with the device's.
TEST_F(TCPStackMitMTest, AnInspectedFlowsWalkIsLoggedWithItsIdAndEndsWithTheDevicesFin) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData other = hello("-servername b.example");
  settings({"*.example"});
  LogCapture log;
  auto d = device("203.0.113.1", 443);
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, other);
  settle();
  ASSERT_EQ(path_->added.size(), 1u);
  ASSERT_TRUE(path_->added[0].mitm);
  const std::string remote = flow->remoteInfo();
  path_->answer([&](auto& p) { p.connecting(remote); });
  path_->answer([&](auto& p) { p.outboundPathDidConnect(remote); });
  path_->answer([&](auto& p) { p.outboundPathDidWriteData(remote); });
  send(d, {}, ACK | FIN);
  bool fin = false;
  receive(d, settle(), true, &fin);
  using S = PLMFlowState;
  EXPECT_EQ(walkOf(log, flow->id()), namesOf({S::kWaitingForFirstPayload, S::kRouting, S::kConnecting, S::kOpening,
                                              S::kRelaying, S::kClosing, S::kClosed}));
  EXPECT_TRUE(fin);
  EXPECT_EQ(path_->count(path_->shutdowns, remote), 0u) << "not half-closed: the whole flow ends";
  EXPECT_EQ(path_->count(path_->closes, remote), 1u);
}

// A left-side TLS error with a bad certificate records a failed inspection; a graceful
// close records nothing; either way the flow is closed.
TEST_F(TCPStackMitMTest, ParserErrorsCloseTheFlow) {
  struct Case {
    uint64_t kind;
    int32_t code;
    bool recorded;
  };
  const Case cases[] = {{kPLMParserErrorLeftSide, kPLMSSLBadCert, true},
                        {kPLMParserErrorLeftSide, kPLMSSLClosedGraceful, false},
                        {kPLMParserErrorRightSide, kPLMSSLXCertChainInvalid, false},
                        {kPLMParserErrorRightSide, kPLMSSLClosedGraceful, false}};
  uint16_t port = 46000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto d = device("198.18.0.7", 80, port++);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    send(d, PLMData(kPlainRequest.begin(), kPlainRequest.end()));
    settle();
    const size_t before = path_->failedMitM.size();
    stack_->tcpStackQueue()->sync(
        [&] { stack_->dataParserDidParseWithError(*stack_->parserOf(*flow), c.kind, c.code); });
    auto out = settle();
    EXPECT_EQ(path_->failedMitM.size() - before, c.recorded ? 1u : 0u);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().has(FIN));
    EXPECT_FALSE(flowOf(d));
  }
}

// The server's TLS close right after the end of an answer (one whose end is the
// connection's): the answer still queued toward the device reaches it whole, and only
// then does the flow close.
TEST_F(TCPStackMitMTest, ServersTLSCloseEndsTheFlowAfterWhatIsQueued) {
  auto d = device();
  d.window = 65535;
  d.scale = 7;  // the send buffer, not the window, holds bytes back
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, PLMData(kPlainRequest.begin(), kPlainRequest.end()));
  settle();
  const PLMData body = tcpiptest::pattern(1200000, 5);
  stack_->tcpStackQueue()->sync([&] {
    auto parser = stack_->parserOf(*flow);
    stack_->dataParserDidParsedResponse(*parser, body);
    stack_->dataParserDidParseWithError(*parser, kPLMParserErrorRightSide, kPLMSSLClosedGraceful);
  });
  auto out = settle();
  EXPECT_TRUE(flowOf(d)) << "closed with bytes still queued";
  PLMData got;
  bool fin = false;
  for (int round = 0; round < 300 && !fin; round++) {
    const PLMData piece = receive(d, out, true, &fin);
    got.insert(got.end(), piece.begin(), piece.end());
    out = settle();
  }
  EXPECT_EQ(got, body);
  EXPECT_TRUE(fin);
  EXPECT_FALSE(flowOf(d));
}

// Under pressure an inspected flow ends after its exchange, and idle inspected flows
// are reaped by the one-second duty once no more can run.
TEST_F(TCPStackMitMTest, PressureEndsExchangesAndReapsIdleInspectedFlows) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData other = hello("-servername b.example");
  settings({"*.example"});
  auto a = device("203.0.113.1", 443, 47000);
  auto b = device("203.0.113.1", 443, 47001);
  auto flowA = connect(a);
  auto flowB = connect(b);
  ASSERT_TRUE(flowA && flowB);
  send(a, other);
  send(b, other);
  settle();

  inspection_->pressure = true;
  stack_->tcpStackQueue()->sync([&] { stack_->dataParserDidFinishedSingleHTTPSession(*stack_->parserOf(*flowA)); });
  settle();
  EXPECT_FALSE(flowOf(a));
  EXPECT_GE(path_->count(path_->closes, flowA->remoteInfo()), 1u);

  inspection_->canHandle = false;
  tick(4);
  EXPECT_TRUE(flowOf(b)) << "not idle for 5 seconds yet";
  // A flow whose server is still making its answer waits; it is not idle.
  auto* parserB = stack_->tcpStackQueue()->syncValue(
      [&] { return dynamic_cast<PassthroughParser*>(stack_->parserOf(*flowB).get()); });
  ASSERT_TRUE(parserB);
  stack_->tcpStackQueue()->sync([&] {
    parserB->owesAnswer = true;
    flowB->recentActiveDateInterval -= 6;
  });
  tick(4);
  EXPECT_TRUE(flowOf(b)) << "reaped while its answer was owed";
  stack_->tcpStackQueue()->sync([&] { parserB->owesAnswer = false; });
  tick(4);
  EXPECT_FALSE(flowOf(b));
}

// An inspecting parser that had to wait is started by the one-second duty once more
// inspected connections can run; its bytes go out then.
TEST_F(TCPStackMitMTest, QueuedInspectedFlowStartsWhenThereIsRoom) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData other = hello("-servername b.example");
  settings({"*.example"});
  inspection_->canHandle = false;
  auto d = device("203.0.113.1", 443);
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, other);
  settle();
  auto parser = stack_->tcpStackQueue()->syncValue([&] { return stack_->parserOf(*flow); });
  ASSERT_TRUE(parser);
  EXPECT_FALSE(parser->isRunningMitM());
  EXPECT_TRUE(path_->written(flow->remoteInfo()).empty());
  inspection_->canHandle = true;
  tick(4);
  EXPECT_TRUE(parser->isRunningMitM());
  EXPECT_EQ(path_->written(flow->remoteInfo()), other);
}

}  // namespace
}  // namespace plm::test
