#pragma once
// Drives the stack from fuzzer input: a run of records, each one of
//   0 len:u16 bytes           a datagram fed as it is
//   1 len:u16 bytes           a datagram fed with its lengths and checksums made right,
//                             so that mutated segments reach the TCP state machine
//   2 ticks:u8                so many 250 ms timer ticks
//   3 conn:u8 action:u8 arg:u16   the user's side of an accepted connection
// (numbers big-endian). The stack starts fresh for every input on a simulated clock;
// its hooks close and abort from inside themselves when the input says so. At the end
// every block the stack allocated must have been returned, else the run stops.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace tcpipfuzz {

enum Mode : uint16_t {
  kRefuse = 0x01,        // the receive hook refuses data
  kKeep = 0x02,          // data is taken but the window not reopened
  kCloseInRecv = 0x04,   // the receive hook closes its connection
  kAbortInRecv = 0x08,   // the receive hook aborts it (and answers ERR_ABRT)
  kAbortInSent = 0x10,   // the sent hook aborts it
  kCloseOnEnd = 0x20,    // the end of the stream closes it
  kLieAfterAbort = 0x40  // hooks that abort answer ERR_OK all the same
};

struct Conn {
  tcp_pcb* pcb = nullptr;
  uint16_t mode = 0;
};

struct State {
  uint32_t now = 0;
  long live = 0;
  std::vector<std::unique_ptr<Conn>> conns;
};

inline State& state() {
  static State s;
  return s;
}

inline void* allocate(size_t size) {
  state().live++;
  return std::malloc(size);
}
inline void release(void* p) {
  state().live--;
  std::free(p);
}
inline uint32_t clock() {
  return state().now;
}

// Lets go of the block before closing or aborting it, as the engine does.
inline tcp_pcb* detach(Conn& c) {
  tcp_pcb* pcb = c.pcb;
  c.pcb = nullptr;
  tcp_arg(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  return pcb;
}

inline err_t recvHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t);

// The engine's close: let go, close, and abort when the FIN cannot be queued. The
// block must not be touched after either call.
inline err_t closeOrAbort(Conn& c, bool keepReceiving = true) {
  tcp_pcb* pcb = detach(c);
  tcp_recv(pcb, keepReceiving ? recvHook : nullptr);
  if (tcp_close(pcb) == ERR_OK) return ERR_OK;
  tcp_abort(pcb);
  return ERR_ABRT;
}

inline err_t recvHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  if (arg == nullptr) {
    if (p) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  Conn& c = *static_cast<Conn*>(arg);
  if (p == nullptr) {
    if (c.mode & kCloseOnEnd) return closeOrAbort(c);
    return ERR_OK;
  }
  if (c.mode & kRefuse) return ERR_MEM;
  const uint16_t n = p->tot_len;
  pbuf_free(p);
  if (!(c.mode & kKeep)) tcp_recved(pcb, n);
  if (c.mode & kAbortInRecv) {
    tcp_abort(detach(c));
    return (c.mode & kLieAfterAbort) ? ERR_OK : ERR_ABRT;
  }
  if (c.mode & kCloseInRecv) return closeOrAbort(c);
  return ERR_OK;
}

inline err_t sentHook(void* arg, tcp_pcb*, uint16_t) {
  Conn& c = *static_cast<Conn*>(arg);
  if (c.mode & kAbortInSent) {
    tcp_abort(detach(c));
    return (c.mode & kLieAfterAbort) ? ERR_OK : ERR_ABRT;
  }
  return ERR_OK;
}

inline void errHook(void* arg, err_t) {
  if (arg) static_cast<Conn*>(arg)->pcb = nullptr;
}

inline err_t acceptHook(void*, tcp_pcb* pcb, err_t) {
  auto c = std::make_unique<Conn>();
  c->pcb = pcb;
  tcp_arg(pcb, c.get());
  tcp_recv(pcb, recvHook);
  tcp_sent(pcb, sentHook);
  tcp_err(pcb, errHook);
  tcp_nagle_disable(pcb);
  state().conns.push_back(std::move(c));
  return ERR_OK;
}

inline err_t admission(const ip_addr_t*, const ip_addr_t*, uint16_t, uint16_t dport) {
  // A few ports are refused, loudly or silently.
  if (dport == 7) return ERR_RST;
  if (dport == 9) return ERR_CLSD;
  return ERR_OK;
}

inline err_t output(netif*, pbuf* p, const ip_addr_t*) {
  // Read every byte of what the stack sends, as the engine copies it.
  static uint8_t sink[65536];
  pbuf_copy_partial(p, sink, p->tot_len, 0);
  return ERR_OK;
}

inline void feed(std::vector<uint8_t> d, bool fix) {
  if (fix && d.size() >= 20 && d.size() <= 65535) {
    const size_t ihl = size_t(d[0] & 0x0F) * 4;
    d[2] = uint8_t(d.size() >> 8);
    d[3] = uint8_t(d.size());
    if (ihl >= 20 && ihl <= d.size()) {
      d[10] = d[11] = 0;
      const uint16_t sum = inet_chksum(d.data(), uint16_t(ihl));
      std::memcpy(d.data() + 10, &sum, 2);
      if (d.size() >= ihl + 18) {
        d[ihl + 16] = d[ihl + 17] = 0;
        pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(d.size() - ihl), PBUF_RAM);
        if (p == nullptr) return;
        pbuf_take(p, d.data() + ihl, uint16_t(d.size() - ihl));
        ip_addr_t src, dst;
        std::memcpy(&src.addr, d.data() + 12, 4);
        std::memcpy(&dst.addr, d.data() + 16, 4);
        const uint16_t tcp = inet_chksum_pseudo(p, &src, &dst, d[9], uint16_t(d.size() - ihl));
        pbuf_free(p);
        std::memcpy(d.data() + ihl + 16, &tcp, 2);
      }
    }
  }
  if (d.empty() || d.size() > 65535) return;
  // A pool chain: larger datagrams span several buffers.
  pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(d.size()), PBUF_POOL);
  if (p == nullptr) return;
  pbuf_take(p, d.data(), uint16_t(d.size()));
  netif_list->input(p, netif_list);
}

inline void appAction(Conn& c, uint8_t action, uint16_t arg) {
  static std::vector<uint8_t> data(65535, 0x5A);
  if (c.pcb == nullptr) return;
  switch (action % 6) {
    case 0:
      tcp_write(c.pcb, data.data(), uint16_t(std::min<uint32_t>(arg, tcp_sndbuf(c.pcb))), TCP_WRITE_FLAG_COPY);
      break;
    case 1:
      tcp_output(c.pcb);
      break;
    case 2:
      closeOrAbort(c, !(arg & 1));
      break;
    case 3:
      tcp_abort(detach(c));
      break;
    case 4:
      tcp_recved(c.pcb, arg);
      break;
    case 5:
      c.mode = arg;
      break;
  }
}

inline void run(const uint8_t* data, size_t size) {
  State& s = state();
  s.now = 1000;
  s.live = 0;
  s.conns.clear();
  plm_lwip_set_clock(clock);
  plm_lwip_set_mem_callback(allocate, release);
  lwip_init();
  netif_list->output = output;
  tcp_pcb* pcb = tcp_new();
  tcp_bind(pcb, nullptr, 0);
  tcp_pcb_listen* listener = tcp_listen_with_backlog(pcb, 64);
  tcp_accept(listener, acceptHook);
  tcp_syn_rcvd_check(listener, admission);
  sys_restart_timeouts();

  size_t at = 0;
  auto u8 = [&](uint8_t* v) {
    if (at + 1 > size) return false;
    *v = data[at++];
    return true;
  };
  auto u16 = [&](uint16_t* v) {
    if (at + 2 > size) return false;
    *v = uint16_t(data[at] << 8 | data[at + 1]);
    at += 2;
    return true;
  };
  for (;;) {
    uint8_t op;
    if (!u8(&op)) break;
    if (op == 0 || op == 1) {
      uint16_t len;
      if (!u16(&len)) break;
      const size_t n = std::min<size_t>(len, size - at);
      feed(std::vector<uint8_t>(data + at, data + at + n), op == 1);
      at += n;
    } else if (op == 2) {
      uint8_t ticks;
      if (!u8(&ticks)) break;
      for (int i = 0; i < ticks; i++) {
        s.now += 250;
        sys_check_timeouts();
      }
    } else if (op == 3) {
      uint8_t index, action;
      uint16_t arg;
      if (!u8(&index) || !u8(&action) || !u16(&arg)) break;
      if (!s.conns.empty()) appAction(*s.conns[index % s.conns.size()], action, arg);
    } else {
      break;
    }
  }
  lwip_deinit();
  plm_lwip_set_clock(nullptr);
  plm_lwip_set_mem_callback(nullptr, nullptr);
  s.conns.clear();
  if (s.live != 0) std::abort();  // the stack lost track of memory
}

}  // namespace tcpipfuzz
