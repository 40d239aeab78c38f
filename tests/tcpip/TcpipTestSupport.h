#pragma once
// The packet table: the stack on simulated time behind a fake link. Tests play the
// device: they build IPv4/TCP packets (PLMTCPSegments.h), feed them in, and read back
// every datagram the stack sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PLMTCPSegments.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace tcpiptest {

class StackTest;

// What the test's hooks saw of one connection.
struct Conn {
  StackTest* test = nullptr;
  tcp_pcb* pcb = nullptr;  // nullptr once the stack reported it gone
  std::vector<uint8_t> received;
  bool eof = false;
  int errorCalls = 0;
  err_t lastError = ERR_OK;
  uint32_t acked = 0;
  int sentCalls = 0;
  bool consume = true;                           // call tcp_recved for data at once
  std::function<err_t(Conn&, pbuf*)> onRecv;     // replaces the default handling
  std::function<err_t(Conn&, uint16_t)> onSent;  // runs after counting
  std::function<void(Conn&, err_t)> onError;     // runs after counting
};

// The device side of one connection, from its initial sequence number.
struct Client : DeviceSide {
  StackTest* test = nullptr;
  uint32_t iss = 1000;
};

class StackTest : public ::testing::Test {
 public:
  static StackTest* current;
  static uint32_t nowMs;
  // Allocator accounting: every block the stack holds comes through here.
  static long liveBlocks;
  static long allocationsLeft;  // < 0: no limit
  static long failNext;         // so many allocations fail, then they succeed again
  long failDuringInput = 0;     // failNext for the stack's own allocations of the next feed

  tcp_pcb_listen* listener = nullptr;
  std::vector<Segment> sent;
  std::vector<std::vector<uint8_t>> sentRaw;
  std::vector<std::unique_ptr<Conn>> conns;
  struct AdmissionCall {
    uint32_t src, dst;
    uint16_t sport, dport;
  };
  std::vector<AdmissionCall> admissions;
  err_t admissionResult = ERR_OK;
  int synTimeoutCalls = 0;
  std::function<err_t(tcp_pcb*)> onAccept;  // replaces the default accept
  std::function<void(Conn&)> afterAccept;   // runs after the default accept
  std::function<void(tcp_pcb*)> onSynTimeout;

  static void* allocate(size_t size) {
    if (failNext > 0) {
      failNext--;
      return nullptr;
    }
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) allocationsLeft--;
    liveBlocks++;
    return std::malloc(size);
  }
  static void release(void* p) {
    liveBlocks--;
    std::free(p);
  }
  static uint32_t clock() { return nowMs; }
  static err_t output(netif*, pbuf* p, const ip_addr_t*) {
    std::vector<uint8_t> d(p->tot_len);
    pbuf_copy_partial(p, d.data(), p->tot_len, 0);
    current->sentRaw.push_back(d);
    if (auto s = parse(d)) current->sent.push_back(*s);
    return ERR_OK;
  }
  static err_t admission(const ip_addr_t* src, const ip_addr_t* dst, uint16_t sport, uint16_t dport) {
    current->admissions.push_back({src->addr, dst->addr, sport, dport});
    return current->admissionResult;
  }
  static err_t synTimeout(tcp_pcb* pcb) {
    current->synTimeoutCalls++;
    if (current->onSynTimeout) current->onSynTimeout(pcb);
    return ERR_OK;
  }
  // A block the test let go of (argument cleared) is served as the engine serves a
  // detached flow: data is taken and dropped.
  static err_t recvHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t err) {
    if (arg == nullptr) {
      tcp_recv(pcb, nullptr);
      if (p) {
        tcp_recved(pcb, p->tot_len);
        pbuf_free(p);
      }
      return ERR_OK;
    }
    Conn& c = *static_cast<Conn*>(arg);
    if (c.onRecv) return c.onRecv(c, p);
    if (p == nullptr) {
      c.eof = true;
      return ERR_OK;
    }
    const size_t at = c.received.size();
    c.received.resize(at + p->tot_len);
    pbuf_copy_partial(p, c.received.data() + at, p->tot_len, 0);
    const uint16_t n = p->tot_len;
    pbuf_free(p);
    if (c.consume) tcp_recved(pcb, n);
    return ERR_OK;
  }
  static err_t sentHook(void* arg, tcp_pcb*, uint16_t len) {
    if (arg == nullptr) return ERR_OK;
    Conn& c = *static_cast<Conn*>(arg);
    c.acked += len;
    c.sentCalls++;
    return c.onSent ? c.onSent(c, len) : err_t(ERR_OK);
  }
  static void errHook(void* arg, err_t err) {
    if (arg == nullptr) return;
    Conn& c = *static_cast<Conn*>(arg);
    c.errorCalls++;
    c.lastError = err;
    c.pcb = nullptr;
    if (c.onError) c.onError(c, err);
  }
  static err_t acceptHook(void*, tcp_pcb* pcb, err_t) {
    if (current->onAccept) return current->onAccept(pcb);
    auto c = std::make_unique<Conn>();
    c->test = current;
    c->pcb = pcb;
    tcp_arg(pcb, c.get());
    tcp_recv(pcb, recvHook);
    tcp_sent(pcb, sentHook);
    tcp_err(pcb, errHook);
    tcp_nagle_disable(pcb);
    current->conns.push_back(std::move(c));
    if (current->afterAccept) current->afterAccept(*current->conns.back());
    return ERR_OK;
  }

 protected:
  void SetUp() override {
    current = this;
    nowMs = 1000;
    liveBlocks = 0;
    allocationsLeft = -1;
    failNext = 0;
    plm_lwip_set_clock(clock);
    plm_lwip_set_mem_callback(allocate, release);
    lwip_init();
    netif_list->output = output;
    tcp_pcb* pcb = tcp_new();
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(tcp_bind(pcb, nullptr, 0), ERR_OK);
    listener = tcp_listen_with_backlog(pcb, 64);
    ASSERT_NE(listener, nullptr);
    tcp_accept(listener, acceptHook);
    tcp_syn_rcvd_timout(listener, synTimeout);
    tcp_syn_rcvd_check(listener, admission);
    sys_restart_timeouts();
  }
  void TearDown() override {
    lwip_deinit();
    plm_lwip_set_clock(nullptr);
    plm_lwip_set_mem_callback(nullptr, nullptr);
    EXPECT_EQ(liveBlocks, 0) << "the stack leaked memory";
    current = nullptr;
  }

 public:
  // Feeds one datagram as the device would (copied into a pool chain).
  void feedRaw(const std::vector<uint8_t>& d) {
    pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(d.size()), PBUF_POOL);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(pbuf_take(p, d.data(), uint16_t(d.size())), ERR_OK);
    failNext = failDuringInput;
    failDuringInput = 0;
    netif_list->input(p, netif_list);
    failNext = 0;
  }
  void feed(const Segment& s) { feedRaw(build(s)); }
  // One 250 ms tick of the user's timer.
  void tick(int n = 1) {
    for (int i = 0; i < n; i++) {
      nowMs += 250;
      sys_check_timeouts();
    }
  }
  std::vector<Segment> take() {
    std::vector<Segment> out;
    out.swap(sent);
    sentRaw.clear();
    return out;
  }
  Client client(const char* dst = "203.0.113.9", uint16_t dport = 8443, uint16_t sport = 40000) {
    Client c;
    c.test = this;
    c.ip = ipv4("198.19.0.1");
    c.dstIp = ipv4(dst);
    c.port = sport;
    c.dstPort = dport;
    c.sndNxt = c.iss;
    return c;
  }
  // Handshake with the given SYN options, the SYN-ACK answered `rttMs` later; answers
  // the connection the accept hook made.
  Conn* connect(Client& c, std::vector<uint8_t> synOptions = mssOption(1460) + scaleOption(7), uint32_t rttMs = 0) {
    Segment syn = c.seg(SYN);
    syn.options = std::move(synOptions);
    feed(syn);
    auto out = take();
    if (out.size() != 1 || !out[0].has(SYN | ACK)) {
      ADD_FAILURE() << "no SYN-ACK";
      return nullptr;
    }
    c.sndNxt = c.iss + 1;
    c.rcvNxt = out[0].seq + 1;
    const size_t before = conns.size();
    nowMs += rttMs;
    feed(c.seg(ACK));
    if (conns.size() != before + 1) {
      ADD_FAILURE() << "the handshake did not reach the accept hook";
      return nullptr;
    }
    return conns.back().get();
  }
  // The same with a congestion window that lets a test's whole flight go at once.
  Conn* connectWide(Client& c, uint32_t cwnd = 100000) {
    Conn* conn = connect(c);
    if (conn != nullptr) conn->pcb->cwnd = cwnd;
    return conn;
  }
  // Sends data from the device and advances its sequence number.
  void send(Client& c, const std::vector<uint8_t>& data, uint8_t flags = ACK | PSH) {
    feed(c.seg(flags, data));
    c.sndNxt += uint32_t(data.size()) + ((flags & FIN) ? 1 : 0);
  }
  // Acknowledges everything the stack sent so far.
  void ackAll(Client& c, const std::vector<Segment>& segs) {
    for (const auto& s : segs) {
      const uint32_t end = s.seq + uint32_t(s.payload.size()) + ((s.flags & (SYN | FIN)) ? 1 : 0);
      if (int32_t(end - c.rcvNxt) > 0) c.rcvNxt = end;
    }
    feed(c.seg(ACK));
  }
  size_t activeCount() const {
    size_t n = 0;
    for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) n++;
    return n;
  }
  size_t timeWaitCount() const {
    size_t n = 0;
    for (tcp_pcb* p = tcp_tw_pcbs; p; p = p->next) n++;
    return n;
  }
};

inline StackTest* StackTest::current = nullptr;
inline uint32_t StackTest::nowMs = 0;
inline long StackTest::liveBlocks = 0;
inline long StackTest::allocationsLeft = -1;
inline long StackTest::failNext = 0;

}  // namespace tcpiptest
