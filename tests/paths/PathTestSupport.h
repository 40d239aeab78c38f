#pragma once
// The harness of the path suites: a client that records every callback of a path,
// and a fixture that routes with the real filter and policy managers made from a
// configuration written for the test (RoutingTest), with the first-payload sniffer
// of the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OutboundTestSupport.h"
#include "RoutingTestSupport.h"
#include "SocketTestSupport.h"
#include "foundation/PLMInterfaceManager.h"
#include "paths/PLMPathServices.h"
#include "paths/PLMTCPPath.h"
#include "routing/PLMSystemDomainResolver.h"
#include "tls/PLMSSLObject.h"
#include "tunnel/PLMHTTPInfo.h"

namespace plm::test {

using namespace std::chrono_literals;

// What one flow's client saw.
struct FlowLog {
  int connects = 0;
  int disconnects = 0;
  std::optional<PLMError> error;
  uint64_t writesDone = 0;
  int writtenAll = 0;
  PLMData received;
  int reads = 0;
  PLMData replies;
  int refusals = 0;
  bool refusedForced = false;
  bool readClosed = false;
  std::vector<uint64_t> recordIndexes;
  std::vector<std::pair<std::optional<std::string>, uint16_t>> senders;
  // Datagrams of the UDP path, one entry each.
  std::vector<PLMData> datagrams;
  // The handles and records the news named the flow by.
  std::set<uint64_t> handles;
  std::set<const PLMFlow*> records;
};

// A path client that records each flow's callbacks. With `autoRead` it asks for the
// next chunk after each delivery, as the local ports do.
class RecordingClient : public PLMOutboundPathDelegate {
 public:
  explicit RecordingClient(bool halfClose = false) : halfClose_(halfClose) {
    queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.path-client", PLMQos::UserInitiated);
  }
  PLMDispatchQueuePtr queue;
  std::weak_ptr<PLMOutboundPath> path;
  bool autoRead = true;
  bool datagrams = false;

  void outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef& info,
                                 const std::optional<PLMError>& error) override {
    update(info, [&](FlowLog& f) {
      f.disconnects++;
      f.error = error;
    });
  }
  void outboundPathDidConnect(PLMOutboundPath&, const PLMFlowRef& info) override {
    update(info, [](FlowLog& f) { f.connects++; });
  }
  void outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& info,
                                 const std::optional<PLMError>& error) override {
    update(info, [&](FlowLog& f) {
      f.disconnects++;
      f.error = error;
    });
  }
  void outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& info) override {
    update(info, [](FlowLog& f) { f.writesDone++; });
  }
  void outboundPathDidWriteAllData(PLMOutboundPath&, const PLMFlowRef& info) override {
    update(info, [](FlowLog& f) { f.writtenAll++; });
  }
  void outboundPathDidReadData(PLMOutboundPath& p, PLMData data, const PLMFlowRef& info) override {
    update(info, [&](FlowLog& f) {
      f.received.insert(f.received.end(), data.begin(), data.end());
      f.reads++;
    });
    if (autoRead) p.readData(info.id);
  }
  void outboundPathDidReplyPlainRewriteData(PLMOutboundPath&, PLMData data, const PLMFlowRef& info) override {
    update(info, [&](FlowLog& f) { f.replies.insert(f.replies.end(), data.begin(), data.end()); });
  }
  void outboundPathDidRefuseConnection(PLMOutboundPath&, const PLMFlowRef& info, bool forced) override {
    update(info, [&](FlowLog& f) {
      f.refusals++;
      f.refusedForced = forced;
    });
  }
  bool implementsDidReadUDPData() const override { return datagrams; }
  void outboundPathDidReadUDPData(PLMOutboundPath&, PLMData data, const std::optional<std::string>& fromIP,
                                  uint16_t fromPort, const PLMFlowRef& info) override {
    update(info, [&](FlowLog& f) {
      f.received.insert(f.received.end(), data.begin(), data.end());
      f.reads++;
      f.senders.emplace_back(fromIP, fromPort);
    });
  }
  void outboundPathDidReadUDPPayload(PLMOutboundPath&, PLMUDPPayload payload, const PLMFlowRef& info) override {
    update(info, [&](FlowLog& f) {
      f.datagrams.push_back(std::move(payload.payload));
      f.senders.emplace_back(payload.fromIP, payload.fromPort);
    });
  }
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closedAll++;
    }
    changed_.notify_all();
  }
  std::atomic<int> closedAll{0};
  void outboundPathDidUpdateRecordIndex(PLMOutboundPath&, uint64_t index, const PLMFlowRef& info) override {
    update(info, [&](FlowLog& f) { f.recordIndexes.push_back(index); });
  }
  bool supportsHalfClose() const override { return halfClose_; }
  void outboundPathDidCloseReadStream(PLMOutboundPath&, const PLMFlowRef& info) override {
    update(info, [](FlowLog& f) { f.readClosed = true; });
  }

  FlowLog log(const std::string& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    return flows_[info];
  }
  // Waits until `done` holds for the flow's log.
  bool waitFor(const std::string& info, const std::function<bool(const FlowLog&)>& done,
               std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(flows_[info]); });
  }
  bool waitForDisconnect(const std::string& info, std::chrono::milliseconds timeout = 20s) {
    return waitFor(
        info, [](const FlowLog& f) { return f.disconnects > 0; }, timeout);
  }
  int totalDisconnects() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [info, f] : flows_) n += f.disconnects;
    return n;
  }
  std::map<std::string, FlowLog> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flows_;
  }

 private:
  void update(const PLMFlowRef& info, const std::function<void(FlowLog&)>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      FlowLog& flow = flows_[info.info];
      flow.handles.insert(info.id.value);
      if (auto record = info.context.lock()) flow.records.insert(record.get());
      change(flow);
    }
    changed_.notify_all();
  }
  bool halfClose_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FlowLog> flows_;
};

// The handles of a test's flows, by the texts the test names them by (set where the
// test adds a flow; read on the test's thread).
inline std::map<std::string, PLMFlowId>& testFlows() {
  static std::map<std::string, PLMFlowId> flows;
  return flows;
}
// Zero, which names no flow, for a text never added.
inline PLMFlowId flowNamed(const std::string& info) {
  auto it = testFlows().find(info);
  return it == testFlows().end() ? PLMFlowId{} : it->second;
}

// A fixture whose paths route with managers made from the test's configuration.
class PathTest : public RoutingTest {
 protected:
  // The engine installs the shared TLS contexts at start; the paths rely on them.
  PathTest() {
    PLMSSLObjectInit();
    testFlows().clear();
  }

  std::shared_ptr<PLMFilterManager> filters;
  std::shared_ptr<PLMPolicyManager> policies;
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::map<std::string, std::string> fakeAddresses;
  // Interface facts the services answer.
  std::optional<std::string> cellularName, preferName;
  std::function<bool(const std::string&)> isCellular = [](const std::string&) { return false; };

  // Loads the configuration and makes the managers from it.
  void route(const std::string& filterLines, const std::string& policyLines = "", const std::string& serverLines = "") {
    ASSERT_TRUE(useConfiguration(routingConfiguration(filterLines, policyLines, serverLines)));
    const double stamp = buildDatabase();
    filters = PLMFilterManager::create(stamp, resolver);
    policies = PLMPolicyManager::create();
  }

  PLMPathServices services() {
    PLMPathServices s;
    auto f = filters;
    auto p = policies;
    s.filterLookup = [f](const std::string& target, const std::optional<std::string>& host,
                         const std::optional<std::string>& userAgent, PLMPathServices::FilterPtr specific,
                         PLMFilterManager::LookupCompletion completion) {
      f->filterForTargetAddressHere(target, host, userAgent, std::move(specific), std::move(completion));
    };
    s.policyRoute = [p](const std::string& target, PLMPathServices::FilterPtr filter,
                        std::function<void(PLMPolicyRoute)> done) {
      p->policyRouteHere(target, std::move(filter), std::move(done));
    };
    s.filterLookupNow = [f](const std::string& target, const std::optional<std::string>& host,
                            const std::optional<std::string>& userAgent, const PLMPathServices::FilterPtr& specific) {
      return f->filterForTargetAddressNow(target, host, userAgent, specific);
    };
    s.policyRouteNow = [p](const PLMFilter* filter) { return p->policyRouteNow(filter); };
    s.fetchServer = [p](const std::string& tag) { return p->fetchServerWithTag(tag); };
    s.recheckPolicy = [this](const std::string& policy, PLMPathServices::ServerPtr, std::function<void(bool)> done) {
      {
        std::lock_guard<std::mutex> lock(recheckMutex_);
        rechecks_.push_back(policy);
      }
      if (done) done(true);
    };
    s.resolver = resolver;
    s.updateFastestConnectedIP = [](const std::string&, const std::string&) {};
    s.removeFailedFastestConnectedIP = [](const std::string&, const std::string&) {};
    auto fakes = fakeAddresses;
    s.domainForTunnelIP = [fakes](const std::string& address) -> std::optional<std::string> {
      auto it = fakes.find(address);
      return it == fakes.end() ? std::nullopt : std::optional(it->second);
    };
    s.cellularInterfaceName = [this] { return cellularName; };
    s.preferInterfaceName = [this] { return preferName; };
    s.tunnelInterfaceName = [] { return std::optional<std::string>("tun-test"); };
    s.interfaceNameFromIPAddress = [](const std::string& address) {
      return PLMInterfaceManager::interfaceNameFromIPAddress(address);
    };
    s.isCellularInterface = [this](const std::string& name) { return isCellular(name); };
    s.sniffFirstPayload = PLMHTTPInfo::firstPayloadFacts;
    return s;
  }

  // A TCP path whose main client (and every local source) is `client`.
  std::shared_ptr<PLMTCPPath> tcpPath(const std::shared_ptr<RecordingClient>& client) {
    return tcpPath(client, services());
  }
  std::shared_ptr<PLMTCPPath> tcpPath(const std::shared_ptr<RecordingClient>& client, PLMPathServices with) {
    auto path = PLMTCPPath::initWithPathType(kPLMOutboundPathTypeUDP, client, client->queue, std::move(with));
    for (uint64_t source = 1; source <= 5; source++) path->setDelegateForLocalSource(source, client, client->queue);
    client->path = path;
    return path;
  }

  std::vector<std::string> rechecks() {
    std::lock_guard<std::mutex> lock(recheckMutex_);
    return rechecks_;
  }
  // The rechecks once at least `count` have come (the path asks on its own queue, after
  // the client has seen the flow end), or what came within ten seconds.
  std::vector<std::string> rechecksOnceThere(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rechecks().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rechecks();
  }

 private:
  std::mutex recheckMutex_;
  std::vector<std::string> rechecks_;
};

inline std::string at(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace plm::test
