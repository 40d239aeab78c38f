#pragma once
// The TCP stack on a packet table: the test plays the device (IPv4/TCP packets laid out
// by the TCP/IP tests' independent builder), a fake TCP path records every call and
// answers as the outbound side, and the stack's tick and the TCP/IP stack's clock are
// driven by hand.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PLMTCPSegments.h"
#include "PassthroughInterception.h"
#include "TunnelEngineTestSupport.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace plm::test {

using tcpiptest::ACK;
using tcpiptest::FIN;
using tcpiptest::PSH;
using tcpiptest::RST;
using tcpiptest::Segment;
using tcpiptest::SYN;

inline const std::string kPlainRequest = "GET /file HTTP/1.1\r\nHost: files.example:8080\r\nUser-Agent: t/1\r\n\r\n";

// Everything the stack asked of its path.
class FakeTCPPath : public PLMOutboundPath {
 public:
  struct Added {
    std::optional<std::string> source;
    std::string remoteInfo, target;
    uint16_t port;
    std::optional<PLMData> peek;
    bool mitm;
    std::optional<std::string> pattern;
    std::weak_ptr<PLMFlow> context;
    PLMFlowId id;
  };
  using Factory =
      std::function<std::shared_ptr<PLMOutboundPath>(std::weak_ptr<PLMOutboundPathDelegate>, PLMDispatchQueuePtr)>;

  FakeTCPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue)
      : PLMOutboundPath(kPLMOutboundPathTypeTCP, delegate, queue),
        delegate_(std::move(delegate)),
        queue_(std::move(queue)) {}
  static Factory factory(std::shared_ptr<FakeTCPPath>* made) {
    return [made](std::weak_ptr<PLMOutboundPathDelegate> d, PLMDispatchQueuePtr q) {
      *made = std::make_shared<FakeTCPPath>(std::move(d), std::move(q));
      return *made;
    };
  }

  PLMFlowId addOutboundConnection(const std::optional<std::string>& source, const PLMFlowRef& remoteInfo,
                                  const std::string& target, uint16_t port) override {
    return addOutboundConnection(source, remoteInfo, target, port, std::nullopt, false, std::nullopt);
  }
  PLMFlowId addOutboundConnection(const std::optional<std::string>& source, const PLMFlowRef& remoteInfo,
                                  const std::string& target, uint16_t port, const std::optional<PLMData>& peek,
                                  bool mitm, const std::optional<std::string>& pattern) override {
    std::lock_guard lock(mutex_);
    const PLMFlowId id = handleFor(remoteInfo);
    added.push_back({source, remoteInfo, target, port, peek, mitm, pattern, remoteInfo.context, id});
    return id;
  }
  // The stack names its flows by their handles; the fake records them by their texts.
  void writeData(PLMFlowId flow, PLMData data) override {
    std::lock_guard lock(mutex_);
    writes.emplace_back(infoOf(flow), std::move(data));
  }
  void readData(PLMFlowId flow) override {
    std::lock_guard lock(mutex_);
    reads.push_back(infoOf(flow));
  }
  void shutdownWrite(PLMFlowId flow) override {
    std::lock_guard lock(mutex_);
    const std::string remoteInfo = infoOf(flow);
    shutdowns.push_back(remoteInfo);
    size_t bytes = 0;
    for (const auto& [written, data] : writes) bytes += written == remoteInfo ? data.size() : 0;
    writtenAtShutdown.push_back(bytes);
  }
  void close(PLMFlowId flow) override {
    std::lock_guard lock(mutex_);
    closes.push_back(infoOf(flow));
  }
  void handleFailedMitM(int32_t reason, PLMFlowId flow) override {
    std::lock_guard lock(mutex_);
    failedMitM.emplace_back(reason, infoOf(flow));
  }
  void reloadWithCompletionHandler(BoolCompletion completion) override { completion(true); }
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override { completion(true, {}); }
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override { completion(true, {}); }

  // The path's news to the stack, by the names the tests use.
  struct Answers {
    PLMOutboundPathDelegate& d;
    PLMOutboundPath& p;
    // The flow as the stack named it when it added it: its record comes back with the news.
    PLMFlowRef ref(const PLMFlowRef& i) { return static_cast<FakeTCPPath&>(p).refOf(i.info); }
    void outboundPathDidReadData(PLMData data, const PLMFlowRef& i) {
      d.outboundPathDidReadData(p, std::move(data), ref(i));
    }
    void outboundPathDidConnect(const PLMFlowRef& i) { d.outboundPathDidConnect(p, ref(i)); }
    // The path assigned the flow its socket: it moves the stack's record on the stack's
    // queue, as it does for the one state the stack has no news of.
    void connecting(const PLMFlowRef& i) {
      if (auto record = ref(i).context.lock()) record->moveForwardTo(PLMFlowState::kConnecting, "socket assigned");
    }
    void outboundPathDidWriteData(const PLMFlowRef& i) { d.outboundPathDidWriteData(p, ref(i)); }
    void outboundPathDidWriteAllData(const PLMFlowRef& i) { d.outboundPathDidWriteAllData(p, ref(i)); }
    void outboundPathDidCloseReadStream(const PLMFlowRef& i) { d.outboundPathDidCloseReadStream(p, ref(i)); }
    void outboundPathDidRefuseConnection(const PLMFlowRef& i, bool forced) {
      d.outboundPathDidRefuseConnection(p, ref(i), forced);
    }
    void outboundPathDidDisconnect(const PLMFlowRef& i, const std::optional<PLMError>& error) {
      d.outboundPathDidDisconnect(p, ref(i), error);
    }
  };
  // Answers as the path does, on the stack queue.
  void answer(const std::function<void(Answers&)>& call) {
    auto delegate = delegate_.lock();
    queue_->sync([&] {
      Answers answers{*delegate, *this};
      call(answers);
    });
  }
  PLMFlowRef refOf(const std::string& remoteInfo) {
    std::lock_guard lock(mutex_);
    for (const auto& a : added)
      if (a.remoteInfo == remoteInfo) return {remoteInfo, a.id, a.context};
    return remoteInfo;
  }
  // The text a handle was added under ("?" for one never added); the mutex is held.
  std::string infoOf(PLMFlowId flow) const {
    for (const auto& a : added)
      if (a.id == flow) return a.remoteInfo;
    return "?";
  }
  // Bytes written for one flow, joined.
  PLMData written(const std::string& remoteInfo) {
    std::lock_guard lock(mutex_);
    PLMData out;
    for (const auto& [flow, data] : writes)
      if (flow == remoteInfo) out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  size_t count(const std::vector<std::string>& list, const std::string& remoteInfo) {
    std::lock_guard lock(mutex_);
    return size_t(std::count(list.begin(), list.end(), remoteInfo));
  }

  std::mutex mutex_;
  std::vector<Added> added;
  std::vector<std::pair<std::string, PLMData>> writes;
  std::vector<std::string> reads, shutdowns, closes;
  std::vector<size_t> writtenAtShutdown;  // bytes the flow had written when its shutdown came
  std::vector<std::pair<int32_t, std::string>> failedMitM;

 private:
  std::weak_ptr<PLMOutboundPathDelegate> delegate_;
  PLMDispatchQueuePtr queue_;
};

// Inspection services whose certificate and counts the test sets.
class TestInspection : public PassthroughInterception {
 public:
  bool certificateOK = true;
  std::optional<bool> canHandle, pressure;
  // Runs in every read of the root ("reload") and check of it ("check"), on the
  // caller's thread.
  std::function<void(const std::string& what)> onRootWork;
  void checkRootCertificateValidity(bool& trusted, bool& installed) override {
    if (onRootWork) onRootWork("check");
    installed = certificateOK;
    trusted = certificateOK;
  }
  bool reloadRootCA() override {
    if (onRootWork) onRootWork("reload");
    return true;
  }
  bool canHandleNewMitMConnections() override {
    return canHandle ? *canHandle : PassthroughInterception::canHandleNewMitMConnections();
  }
  bool underMitMPressure() override { return pressure ? *pressure : PassthroughInterception::underMitMPressure(); }
};

// The device's side of one connection, with the window scale it offers.
struct Device : tcpiptest::DeviceSide {
  uint8_t scale = 7;
};

// Polls until `done` holds (another queue makes it true) or 5 seconds pass.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TCPStackTest : public EngineTest {
 protected:
  static uint32_t nowMs;
  static uint32_t clock() { return nowMs; }

  void SetUp() override {
    EngineTest::SetUp();
    nowMs = 5000;
    plm_lwip_set_clock(clock);
    inspection_ = std::make_shared<TestInspection>();
    delegate_ = std::make_shared<CollectingDelegate>();
    makeStack();
  }
  void TearDown() override {
    stack_.reset();
    // A delivery still queued holds the stack: let it end (and release the TCP/IP
    // stack) before the next test makes one.
    delegateQueue_->sync([] {});
    PLMTCPStack::defaultParserQueue()->sync([] {});
    path_.reset();
    plm_lwip_set_clock(nullptr);
    EngineTest::TearDown();
  }
  void makeStack(uint64_t towardDeviceBudget = PLMTCPStack::kTowardDeviceBudget,
                 uint64_t towardServerBudget = PLMTCPStack::kTowardServerBudget) {
    PLMTCPStack::Services s;
    s.pathFactory = FakeTCPPath::factory(&path_);
    s.inspection = inspection_;
    s.domainForTunnelIP = [this](const std::string& address) { return pool().domainForTunnelIP(address); };
    s.startTimer = false;
    s.towardDeviceBudget = towardDeviceBudget;
    s.towardServerBudget = towardServerBudget;
    stack_ = PLMTCPStack::stackWithDelegate(delegate_, delegateQueue_, s);
  }
  // A fresh stack whose flows share `towardDeviceBudget` bytes queued toward the device
  // and `towardServerBudget` of the device's bytes not yet written.
  void remakeStack(uint64_t towardDeviceBudget, uint64_t towardServerBudget = PLMTCPStack::kTowardServerBudget) {
    stack_.reset();
    delegateQueue_->sync([] {});
    PLMTCPStack::defaultParserQueue()->sync([] {});
    path_.reset();
    reported_.clear();
    makeStack(towardDeviceBudget, towardServerBudget);
  }
  // Reports the flow's writes done in order until at least `bytes` more of them are (all
  // of them by default); answers the bytes this call reported. What the stack sends
  // for them is left for the next settle().
  size_t reportWrites(const PLMTunnelMapPtr& flow, size_t bytes = SIZE_MAX) {
    size_t& writes = reported_[flow.get()];
    size_t now = 0;
    while (now < bytes) {
      size_t next = 0;
      {
        std::lock_guard lock(path_->mutex_);
        size_t seen = 0;
        for (const auto& [remote, data] : path_->writes)
          if (remote == flow->remoteInfo() && seen++ == writes) next = data.size();
      }
      if (next == 0) break;
      path_->answer([&](auto& p) { p.outboundPathDidWriteData(flow->remoteInfo()); });
      writes++;
      now += next;
    }
    return now;
  }
  // The flow's receive window: what the device may send it now.
  uint32_t windowOf(const PLMTunnelMapPtr& flow) {
    return stack_->tcpStackQueue()->syncValue([&] { return flow->pcb->rcv_wnd; });
  }

  // Waits until the stack's loop has ended the turn it runs now. A sync block alone is no
  // such mark: the loop's drain takes blocks queued from other threads meanwhile into the
  // same turn, ahead of what that turn left for its end (the ACK flush of the window the
  // path's reports reopened).
  void passTurnEnd() {
    const auto& queue = stack_->tcpStackQueue();
    PLMSemaphore ended;
    queue->sync([&] { queue->atTurnEnd([&] { ended.signal(); }); });
    ended.wait();
  }
  // Lets every block the stack scheduled run, then collects what reached the device.
  std::vector<Segment> settle() {
    for (int i = 0; i < 4; i++) {
      passTurnEnd();
      delegateQueue_->sync([] {});
    }
    auto all = delegate_->waitForPackets(0, std::chrono::milliseconds(0));
    std::vector<Segment> out;
    for (size_t i = seen_; i < all.size(); i++)
      if (auto s = tcpiptest::parse(all[i])) out.push_back(*s);
    seen_ = all.size();
    return out;
  }
  void feed(const std::vector<Segment>& segments) {
    std::vector<PLMData> packets;
    for (const auto& s : segments) packets.push_back(tcpiptest::build(s));
    stack_->writeIPPackets(std::move(packets));
  }
  void feed(const Segment& s) { feed(std::vector<Segment>{s}); }
  // Moves the TCP/IP stack's clock and runs the stack's ticks.
  void tick(int n = 1) {
    for (int i = 0; i < n; i++) {
      nowMs += 250;
      stack_->tcpStackQueue()->sync([&] { stack_->tick(); });
    }
  }
  Device device(const char* destination = "198.18.0.7", uint16_t dport = 80, uint16_t sport = 40000,
                const char* source = "198.19.0.1") {
    Device d;
    d.ip = tcpiptest::ipv4(source);
    d.dstIp = tcpiptest::ipv4(destination);
    d.port = sport;
    d.dstPort = dport;
    d.sndNxt = 1000;
    return d;
  }
  // The handshake; answers the flow's record.
  PLMTunnelMapPtr connect(Device& d) {
    Segment syn = d.seg(SYN);
    syn.options = tcpiptest::operator+(tcpiptest::mssOption(1460), tcpiptest::scaleOption(d.scale));
    feed(syn);
    auto all = settle();
    std::vector<Segment> out;
    for (const auto& s : all)
      if (s.dport == d.port) out.push_back(s);
    if (out.size() != 1 || !out[0].has(SYN | ACK)) {
      std::string seen;
      for (const auto& s : out)
        seen += " [" + std::to_string(s.sport) + ">" + std::to_string(s.dport) + " flags " + std::to_string(s.flags) +
                " len " + std::to_string(s.payload.size()) + "]";
      ADD_FAILURE() << "no SYN-ACK:" << seen;
      return nullptr;
    }
    d.sndNxt++;
    d.rcvNxt = out[0].seq + 1;
    feed(d.seg(ACK));
    settle();
    return flowOf(d);
  }
  PLMTunnelMapPtr flowOf(const Device& d) {
    in_addr s{d.ip}, t{d.dstIp};
    std::string source = inet_ntoa(s);
    std::string target = inet_ntoa(t);
    const std::string key = PLMTunnelMap::TCPMapInfoFromSourceIP(source, d.port, target, d.dstPort);
    return stack_->tcpStackQueue()->syncValue([&] { return stack_->flowForMapInfo(key); });
  }
  // Sends bytes from the device (one segment each piece of at most 1460 bytes).
  void send(Device& d, const PLMData& data, uint8_t flags = ACK | PSH) {
    std::vector<Segment> segments;
    for (size_t at = 0; at < data.size() || (data.empty() && segments.empty()); at += 1460) {
      PLMData piece(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 1460)));
      const bool last = at + 1460 >= data.size();
      segments.push_back(d.seg(last ? flags : uint8_t(ACK), piece));
      d.sndNxt += uint32_t(piece.size()) + ((last && (flags & FIN)) ? 1 : 0);
      if (data.empty()) break;
    }
    feed(segments);
  }
  // Takes what the stack sent the device: payload bytes in order, and acknowledges it.
  PLMData receive(Device& d, const std::vector<Segment>& segments, bool acknowledge = true, bool* fin = nullptr) {
    PLMData out;
    for (const auto& s : segments) {
      if (s.dport != d.port) continue;
      if (s.seq == d.rcvNxt && !s.payload.empty()) {
        out.insert(out.end(), s.payload.begin(), s.payload.end());
        d.rcvNxt += uint32_t(s.payload.size());
      }
      if (s.has(FIN) && s.seq + uint32_t(s.payload.size()) == d.rcvNxt) {
        d.rcvNxt += 1;
        if (fin) *fin = true;
      }
    }
    if (acknowledge) feed(d.seg(ACK));
    return out;
  }
  // Takes and acknowledges what reaches the device `d`, starting from `out`, until
  // `bytes` arrived (or 300 rounds); `eachRound` runs before every round.
  PLMData receiveUntil(Device& d, std::vector<Segment> out, size_t bytes, const std::function<void()>& eachRound = {}) {
    PLMData got;
    for (int round = 0; round < 300 && got.size() < bytes; round++) {
      if (eachRound) eachRound();
      const PLMData piece = receive(d, out);
      got.insert(got.end(), piece.begin(), piece.end());
      out = settle();
    }
    return got;
  }
  size_t lightweightConnections() {
    return stack_->tcpStackQueue()->syncValue([] {
      size_t n = 0;
      for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) n++;
      return n;
    });
  }
  size_t flowCount() {
    return stack_->tcpStackQueue()->syncValue([&] { return stack_->flowCount(); });
  }
  // The states the flow moved to, in order, as its own log lines name them.
  static std::vector<std::string> walkOf(const LogCapture& log, PLMFlowId id) {
    const std::string mark = fmt::format("[PLMFlow] {} ", id);
    std::vector<std::string> walk;
    for (const auto& line : log.lines()) {
      const size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      const size_t arrow = line.find(" -> ", at);
      const size_t colon = arrow == std::string::npos ? arrow : line.find(": ", arrow);
      if (colon == std::string::npos) {
        walk.push_back("unreadable: " + line);
        continue;
      }
      walk.push_back(line.substr(arrow + 4, colon - arrow - 4));
    }
    return walk;
  }
  static std::vector<std::string> namesOf(const std::vector<PLMFlowState>& states) {
    std::vector<std::string> names;
    for (PLMFlowState s : states) names.emplace_back(PLMFlowStateName(s));
    return names;
  }
  PLMFlowState stateOf(const PLMTunnelMapPtr& flow) {
    return stack_->tcpStackQueue()->syncValue([&] { return flow->state(); });
  }
  size_t connectedFlows() {
    return stack_->tcpStackQueue()->syncValue([&] { return stack_->connectedFlowCount(); });
  }

  std::shared_ptr<TestInspection> inspection_;
  std::shared_ptr<CollectingDelegate> delegate_;
  // Per flow: the writes reported done.
  std::map<const PLMTunnelMap*, size_t> reported_;
  PLMDispatchQueuePtr delegateQueue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.tcp-delegate");
  std::shared_ptr<FakeTCPPath> path_;
  std::shared_ptr<PLMTCPStack> stack_;
  size_t seen_ = 0;
};

inline uint32_t TCPStackTest::nowMs = 0;

}  // namespace plm::test
