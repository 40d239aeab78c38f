// DNS over QUIC and the race of DoQ against DoH, against our DoQ test server
// (fixtures/doq_server.cpp, ngtcp2's server API) and unbound, in the test namespace.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "EncryptedDNSTest.h"
#include "dns/PLMDNSHybridTransport.h"
#include "dns/PLMDoQSession.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMDownloadSession.h"

using namespace plm::test;

namespace {

constexpr const char* kResetSecret = "00112233445566778899aabbccddeeff";

size_t countWords(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  return size_t(std::count(text->begin(), text->end(), ' ')) + 1;
}

// PLMDoQSession on a queue of its own; every reply is counted.
class SessionProbe {
 public:
  SessionProbe() {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doq");
    session_ = queue_->syncValue([&] { return PLMDoQSession::create(queue_); });
  }
  ~SessionProbe() {
    queue_->sync([&] { session_.reset(); });
  }
  static PLMDoQSession::Request request(const std::string& name, const std::string& address = testIPv4(16)) {
    PLMDoQSession::Request r;
    r.key = "quic://doq.test";
    r.host = "doq.test";
    r.address = address;
    r.payload = std::make_shared<const PLMData>(
        PLMDNSMessage::queryPayload(name, PLMDNSMessage::kTypeA, 0, PLMDNSMessage::Form::DoQ));
    return r;
  }
  // Starts a request; its reply is kept, and a second one counted.
  struct Pending {
    std::shared_ptr<std::promise<PLMDoQSession::Reply>> reply = std::make_shared<std::promise<PLMDoQSession::Reply>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    uint64_t identifier = 0;
  };
  Pending start(PLMDoQSession::Request r) {
    Pending p;
    queue_->sync([&] {
      p.identifier = session_->start(std::move(r), [reply = p.reply, calls = p.calls](PLMDoQSession::Reply got) {
        if (calls->fetch_add(1) == 0) reply->set_value(std::move(got));
      });
    });
    return p;
  }
  static std::optional<PLMDoQSession::Reply> wait(Pending& p, std::chrono::seconds limit = std::chrono::seconds(8)) {
    auto future = p.reply->get_future();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  PLMDoQSession::Reply ask(const std::string& name) {
    auto p = start(request(name));
    auto reply = wait(p);
    EXPECT_TRUE(reply) << "no reply for " << name;
    return reply.value_or(PLMDoQSession::Reply{});
  }
  void cancel(uint64_t identifier) {
    queue_->sync([&] { session_->cancel({identifier}); });
  }
  size_t connections() {
    return queue_->syncValue([&] { return session_->connectionCount(); });
  }

 private:
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMDoQSession> session_;
};

class DoQTest : public EncryptedDNSTest {
 protected:
  // Kills the server without a word once the client has acknowledged all of its one
  // query (a late acknowledgement meeting the closed port would end the connection
  // before the next query does), and starts it again.
  void crashAndRestart(std::unique_ptr<DoQServer>& doq, const DoQServer::Options& options) {
    ASSERT_EQ(doq->queries().size(), 1u);
    ASSERT_TRUE(doq->waitUntilSettled(doq->queries()[0]["connection"], 1));
    ASSERT_EQ(kill(doq->pid(), SIGKILL), 0);
    doq.reset();
    doq = startDoQ(testIPv4(16), options);
    ASSERT_TRUE(doq->ready());
  }
};

}  // namespace

TEST_F(DoQTest, AnswersWithTheServerKeyOverOneKeptConnection) {
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doq-server=quic://doq.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_EQ(r.server, "quic://doq.test");
  EXPECT_EQ(AAAA("a.zone.test").addresses, "2001:db8::150");
  EXPECT_EQ(resolver_->cachedRecord(V4, "a.zone.test")->ttl, 300);
  drain(*resolver_);

  const auto queries = doq->queries();
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& q : queries) {
    EXPECT_EQ(q["connection"], 1) << "both queries share the master connection";
    EXPECT_EQ(q["id"], 0) << "DoQ queries carry ID 0";
    EXPECT_EQ(q["sni"], "doq.test");
  }
  EXPECT_NE(queries[0]["stream"], queries[1]["stream"]) << "one stream per query";
  size_t bootstraps = 0;
  for (const auto& q : names_->queries()) bootstraps += q["name"] == "doq.test";
  EXPECT_EQ(bootstraps, 1u) << "the server's address is found once, through the network's server";
  EXPECT_EQ(log_->count("[PLMDomainResolver] Send type A DoQ request for a.zone.test to doq.test:853"), 1u);
  EXPECT_EQ(log_->count("[PLMDomainResolver] Received type A DoQ response with payload length"), 1u);
}

TEST_F(DoQTest, TheServerKeyNamesThePortUnless853) {
  struct Case {
    std::string URL;
    uint16_t port;
    std::string key, serverName;
  };
  const std::vector<Case> cases = {
      {"quic://doq.test:853", 853, "quic://doq.test", "doq.test"},
      {"quic://doq.test:8853", 8853, "quic://doq.test:8853", "doq.test"},
      // An address literal: no server name is sent, the certificate names the address.
      {"quic://192.0.2.16:8854", 8854, "quic://192.0.2.16:8854", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    DoQServer::Options options;
    options.port = c.port;
    auto doq = startDoQ(testIPv4(16), options);
    ASSERT_TRUE(doq->ready());
    start({"no-system", "doq-server=" + c.URL}, network(), true);
    auto r = A("a.zone.test");
    EXPECT_EQ(r.addresses, "192.0.2.150");
    EXPECT_EQ(r.server, c.key);
    drain(*resolver_);
    ASSERT_EQ(doq->queries().size(), 1u);
    EXPECT_EQ(doq->queries()[0]["sni"], c.serverName);
    resolver_.reset();
  }
}

TEST_F(DoQTest, AnswersAreReadWholeHoweverTheyArrive) {
  DoQServer::Options options;
  options.records = {{"split.zone.test", "A", "192.0.2.161", "60"},
                     {"split.zone.test", "A", "192.0.2.162", "60"},
                     {"split.zone.test", "A", "192.0.2.163", "60"}};
  // 300 records: a 4.8 KB answer, more than one packet and more than 4,000 bytes.
  options.fills = {{"big.zone.test", 300}, {"split.big.test", 300}};
  auto doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doq-server=quic://doq.test"}, network(), true);
  struct Case {
    std::string name;
    size_t addresses;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"split.zone.test", 3, "192.0.2.161"},  // length, then the message in three packets
      {"big.zone.test", 300, "10.0.0.0"},
      {"split.big.test", 300, "10.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = A(c.name);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(countWords(r.addresses), c.addresses);
    EXPECT_EQ(r.addresses.value_or("").substr(0, c.first.size()), c.first);
    EXPECT_EQ(r.server, "quic://doq.test");
  }
}

TEST_F(DoQTest, CutResetOrEmptyAnswersFailAndAreNotCached) {
  DoQServer::Options options;
  options.records = {{"truncate.zone.test", "A", "192.0.2.171", "60"},
                     {"reset.zone.test", "A", "192.0.2.172", "60"},
                     {"empty.zone.test", "A", "192.0.2.173", "60"}};
  options.fills = {{"truncate.big.test", 300}};
  auto doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doq-server=quic://doq.test"}, network(), true);
  struct Case {
    std::string name, log;
  };
  const std::vector<Case> cases = {
      {"truncate.zone.test", "with reason network error or timeout."},  // the stream ends inside the answer
      {"truncate.big.test", "with reason network error or timeout."},
      {"reset.zone.test", "with reason network error or timeout."},  // RESET_STREAM
      {"empty.zone.test", "with empty payload"},                     // the stream ends without a byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = A(c.name);
    EXPECT_TRUE(r.completed);
    EXPECT_TRUE(r.timedOut) << "a failure, not an answer without addresses";
    EXPECT_FALSE(r.addresses);
    EXPECT_LT(r.seconds, 2.0) << "the failure is known at once, not after the race's 4 seconds";
    EXPECT_FALSE(resolver_->cachedRecord(V4, c.name)) << "nothing is cached";
    EXPECT_EQ(log_->count("[PLMDomainResolver] DoQ quic://doq.test query error for " + c.name + " " + c.log), 1u);
  }
  // The connection outlives its failed streams.
  EXPECT_EQ(A("a.zone.test").addresses, "192.0.2.150");
  drain(*resolver_);
  for (const auto& q : doq->queries()) EXPECT_EQ(q["connection"], 1);
}

TEST_F(DoQTest, TheConnectionIsKeptAndRebuiltWhenItsServerGoes) {
  DoQServer::Options options;
  options.resetSecret = kResetSecret;
  auto doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  SessionProbe probe;
  auto first = probe.ask("a.zone.test");
  EXPECT_EQ(first.status, PLMDoQSession::Status::Answer);
  EXPECT_TRUE(first.newConnection);
  auto second = probe.ask("a.zone.test");
  EXPECT_EQ(second.status, PLMDoQSession::Status::Answer);
  EXPECT_FALSE(second.newConnection) << "the master connection is reused";
  EXPECT_EQ(probe.connections(), 1u);

  // A clean stop closes the connection; it leaves the pool and the next query makes a new one.
  doq.reset();
  for (int i = 0; i < 100 && probe.connections() != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.connections(), 0u);
  doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  auto third = probe.ask("a.zone.test");
  EXPECT_EQ(third.status, PLMDoQSession::Status::Answer);
  EXPECT_TRUE(third.newConnection);

  // A crash says nothing; the restarted server resets the old connection when the next
  // query arrives on it, and that query goes once more on a new connection.
  crashAndRestart(doq, options);
  if (HasFatalFailure()) return;
  auto fourth = probe.ask("a.zone.test");
  EXPECT_EQ(fourth.status, PLMDoQSession::Status::Answer) << (fourth.error ? fourth.error->message : "");
  EXPECT_TRUE(fourth.newConnection);
  EXPECT_EQ(log_->count("DoQ connection quic://doq.test ended: the server reset the connection"), 1u);
  ASSERT_EQ(doq->queries().size(), 1u);
  EXPECT_EQ(probe.connections(), 1u);
}

// A server restarted without a stateless reset drops the kept connection's packets
// without a word. The query that meets the silence goes once more on a new connection
// and is answered well within its 3 seconds, and so is the next one.
TEST_F(DoQTest, AKeptConnectionIsRebuiltWhenItsServerRestartsSilently) {
  DoQServer::Options options;
  options.records = {{"after.zone.test", "A", "192.0.2.151", "60"}, {"next.zone.test", "A", "192.0.2.152", "60"}};
  auto doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doq-server=quic://doq.test"}, network(), true);
  ASSERT_EQ(A("a.zone.test").addresses, "192.0.2.150");
  crashAndRestart(doq, options);
  if (HasFatalFailure()) return;

  const auto restarted = std::chrono::steady_clock::now();
  auto after = A("after.zone.test");
  // Until the connection is given up, every query fails; the time to the first answer.
  auto answered = after;
  while (answered.addresses != "192.0.2.151" && std::chrono::steady_clock::now() - restarted < std::chrono::seconds(40))
    answered = A("after.zone.test");
  const double toFirstAnswer = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
  std::printf("[ figures ] DoQ server restarted under a kept connection: first answer after %.2f s\n", toFirstAnswer);
  EXPECT_EQ(after.addresses, "192.0.2.151") << "the first query after the restart failed";
  EXPECT_EQ(after.server, "quic://doq.test");
  EXPECT_LT(after.seconds, 2.5);
  auto next = A("next.zone.test");
  EXPECT_EQ(next.addresses, "192.0.2.152");
  EXPECT_LT(next.seconds, 1.0) << "the new connection is kept";
  EXPECT_EQ(log_->count("DoQ connection quic://doq.test ended: the server has been silent"), 1u);
  drain(*resolver_);
  const auto queries = doq->queries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries.front()["connection"], queries.back()["connection"]) << "one new connection carries both";
}

TEST_F(DoQTest, EveryRequestCompletesOnceWhenCancelledOrWhenItsServerGoes) {
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  SessionProbe probe;
  ASSERT_EQ(probe.ask("a.zone.test").status, PLMDoQSession::Status::Answer);

  auto cancelled = probe.start(SessionProbe::request("silent.zone.test"));
  probe.cancel(cancelled.identifier);
  probe.cancel(cancelled.identifier);  // a second cancel changes nothing
  auto reply = SessionProbe::wait(cancelled, std::chrono::seconds(2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, PLMDoQSession::Status::Failed);
  ASSERT_TRUE(reply->error);
  EXPECT_EQ(reply->error->code, PLMURLErrorCancelled);

  auto orphaned = probe.start(SessionProbe::request("silent.zone.test"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  doq.reset();  // the server closes the connection with the query still open
  reply = SessionProbe::wait(orphaned, std::chrono::seconds(2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, PLMDoQSession::Status::Failed);

  // No server at all: the port is closed, the handshake fails at once.
  auto nobody = probe.start(SessionProbe::request("a.zone.test", testIPv4(17)));
  reply = SessionProbe::wait(nobody, std::chrono::seconds(2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, PLMDoQSession::Status::Failed);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(*cancelled.calls, 1);
  EXPECT_EQ(*orphaned.calls, 1);
  EXPECT_EQ(*nobody.calls, 1);
}

TEST_F(DoQTest, ACertificateForAnotherNameFails) {
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  // other.test has the server's address, but the certificate does not name it.
  start({"no-system", "doq-server=quic://other.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(r.seconds, 2.0);
  EXPECT_EQ(log_->count("[PLMDomainResolver] DoQ quic://other.test request failed: the server's certificate is not "
                        "trusted for other.test"),
            1u);
  EXPECT_TRUE(doq->queries().empty()) << "no query is sent to an unchecked server";
}

TEST_F(DoQTest, PacketsCarryTheEnginesMark) {
  // Only marked packets reach 192.0.2.19 (the server marks its own).
  const uint32_t mark = 0x504c4e;
  MarkedRoute route(testIPv4(19), mark);
  ASSERT_TRUE(route.ok()) << route.output();
  DoQServer::Options options;
  options.mark = mark;
  auto doq = startDoQ(testIPv4(19), options);
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doq-server=quic://192.0.2.19"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_EQ(r.server, "quic://192.0.2.19");
}

TEST_F(DoQTest, WithDoHDownTheDoQAnswerWins) {
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  // slow.test: a DoH listener that never accepts.
  Peer blackhole(std::vector<std::string>{
      kSystemPython, "-c",
      "import socket,time\ns=socket.socket()\ns.bind(('" + testIPv4(14) + "',443))\ns.listen(64)\ntime.sleep(60)"});
  ASSERT_TRUE(waitForTCP(testIPv4(14), 443));
  start({"no-system", "doh-server=https://slow.test/dns-query", "doq-server=quic://doq.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_EQ(r.server, "quic://doq.test");
  EXPECT_LT(r.seconds, 2.0) << "the winner does not wait for the silent DoH server";
}

TEST_F(DoQTest, BothAnswerAndOneWins) {
  startUnbound();
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  start({"no-system", "doh-server=https://doh.test/dns-query", "doq-server=quic://doq.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_TRUE(r.server == "quic://doq.test" || r.server == "<h2> https://doh.test/dns-query") << *r.server;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second completion would fail the test
}

TEST_F(DoQTest, ARelayedMessageGoesWithIDZeroAndComesBackWithItsOwn) {
  auto doq = startDoQ(testIPv4(16));
  ASSERT_TRUE(doq->ready());
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doq-hybrid");
  PLMDNSHybridContext context;
  context.bootstrap = [](const std::string&, std::function<void(std::optional<std::string>)> done) {
    done(testIPv4(16));
  };
  auto transport = queue->syncValue([&] { return PLMDNSHybridTransport::create(queue, context); });
  auto entry = PLMDNSServer::DNSServerWithConfigurationString("doq-server=quic://doq.test");
  ASSERT_TRUE(entry);
  const PLMData message =
      PLMDNSMessage::queryPayload("a.zone.test", PLMDNSMessage::kTypeA, 0x1234, PLMDNSMessage::Form::Plain);
  std::promise<std::tuple<bool, std::optional<PLMData>, std::optional<std::string>>> result;
  queue->async([&] {
    transport->hybridQueryMessage(message, entry, nullptr, [&](bool success, auto answer, auto server) {
      result.set_value({success, std::move(answer), std::move(server)});
    });
  });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(8)), std::future_status::ready);
  auto [success, answer, server] = future.get();
  EXPECT_TRUE(success);
  EXPECT_EQ(server, "quic://doq.test");
  ASSERT_TRUE(answer && answer->size() > 12);
  EXPECT_EQ((*answer)[0], 0x12);
  EXPECT_EQ((*answer)[1], 0x34);
  uint32_t ttl = 0;
  EXPECT_EQ(
      PLMDNSMessage::addressesFromAnswer(answer->data(), answer->size(), PLMDNSMessage::kTypeA, &ttl, nullptr, nullptr),
      "192.0.2.150");
  ASSERT_EQ(doq->queries().size(), 1u);
  EXPECT_EQ(doq->queries()[0]["id"], 0);
  queue->sync([&] { transport.reset(); });
}

TEST_F(DoQTest, ADoQOnlyQueryRacesItsAddressesUnderThreeSeconds) {
  DoQServer::Options options;
  options.records = {{"split.zone.test", "A", "192.0.2.161", "60"}};
  auto doq = startDoQ(testIPv4(16), options);
  ASSERT_TRUE(doq->ready());
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doq-only");
  PLMDNSHybridContext context;
  context.bootstrap = [](const std::string&, std::function<void(std::optional<std::string>)> done) {
    done(testIPv4(16));
  };
  auto transport = queue->syncValue([&] { return PLMDNSHybridTransport::create(queue, context); });
  auto entry = [](std::vector<std::string> URLs) -> std::shared_ptr<const PLMDNSServer> {
    std::vector<PLMURL> urls;
    for (const auto& u : URLs) urls.push_back(*PLMURL::URLWithString(u));
    return PLMDNSServer::initWithType(kPLMDNSServerDoQ, urls);
  };
  struct Case {
    std::string what, name;
    std::shared_ptr<const PLMDNSServer> server;
    bool success;
    std::optional<std::string> addresses;
    std::string answerServer;
    double atLeast, below;
    std::string log;
  };
  const std::vector<Case> cases = {
      // Nothing listens on .17: it fails at once and waits for the split answer.
      {"first fails, second answers", "split.zone.test", entry({"quic://192.0.2.17", "quic://doq.test"}), true,
       "192.0.2.161", "quic://doq.test", 0.0, 2.0,
       "DoQ quic://192.0.2.17 query error for split.zone.test with reason network error or timeout, waiting for "
       "other DoQ responses."},
      {"silent", "silent.zone.test", entry({"quic://doq.test"}), false, std::nullopt, "quic://doq.test", 2.8, 3.9,
       "DoQ quic://doq.test query error for silent.zone.test with reason network error or timeout."},
      {"no DoQ address", "a.zone.test", nullptr, false, std::nullopt, kPLMDomainResolverOwnAddress, 0.0, 1.0,
       "DoQ query error for a.zone.test with reason no DoQ server is set for (null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto result =
        std::make_shared<std::promise<std::tuple<bool, std::optional<std::string>, std::optional<std::string>>>>();
    const auto began = std::chrono::steady_clock::now();
    queue->async([&] {
      transport->doqQuery(c.name, PLMDNSMessage::kTypeA, c.server,
                          [calls, result](bool success, auto addresses, auto server, int64_t) {
                            if (calls->fetch_add(1) == 0) result->set_value({success, addresses, server});
                          });
    });
    auto future = result->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto [success, addresses, server] = future.get();
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(server, c.answerServer);
    EXPECT_GE(seconds, c.atLeast);
    EXPECT_LT(seconds, c.below);
    EXPECT_EQ(log_->count("[PLMDomainResolver] " + c.log), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second completion would show here
    EXPECT_EQ(*calls, 1);
  }
  queue->sync([&] { transport.reset(); });
}
