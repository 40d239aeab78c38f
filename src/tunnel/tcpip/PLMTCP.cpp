// The core of the TCP part: control blocks and their lists, the user's operations
// (bind, listen, recved, close, abort), delayed release and reclaim, and the timers.
#include "tunnel/tcpip/PLMTCP.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"
#include "tunnel/tcpip/PLMTimeouts.h"

thread_local constinit tcp_pcb_listen* tcp_listen_pcbs = nullptr;
thread_local constinit tcp_pcb* tcp_bound_pcbs = nullptr;
thread_local constinit tcp_pcb* tcp_active_pcbs = nullptr;
thread_local constinit bool tcp_delayed_acks_pending = false;
using AckScheduler = void (*)();
thread_local constinit AckScheduler tcp_ack_scheduler = nullptr;
using SegmentKeeper = bool (*)(pbuf*);
thread_local constinit SegmentKeeper tcp_segment_keeper = nullptr;
thread_local constinit bool tcp_ack_flush_asked = false;
thread_local constinit tcp_pcb* tcp_tw_pcbs = nullptr;
thread_local constinit uint32_t tcp_ticks = 0;
thread_local constinit uint8_t tcp_timer_ctr = 0;
thread_local constinit tcp_pcb* tcp_input_pcb = nullptr;
thread_local constinit tcp_pcb* tcp_hook_pcb = nullptr;
thread_local constinit uint8_t tcp_active_pcbs_changed = 0;

namespace {

thread_local uint8_t gTimer = 0;
thread_local uint32_t gIss = tcpip::kInitialSequenceBase;
thread_local uint16_t gLastLocalPort = tcpip::kLocalPortFirst;

// Zero-window probe intervals in slow ticks.
constexpr uint8_t kPersistBackoff[7] = {3, 6, 12, 24, 48, 96, 120};

// The active connections by their addresses and ports: a segment finds its own at
// once, where a walk of the list took as long as the connections were many (a burst
// of 2,000 new ones spent 40% of a loop in that walk).
struct ConnectionKey {
  uint32_t remote, local;
  uint16_t remotePort, localPort;
  bool operator==(const ConnectionKey&) const = default;
};
struct ConnectionKeyHash {
  size_t operator()(const ConnectionKey& k) const {
    const uint64_t addresses = (uint64_t(k.remote) << 32) | k.local;
    const uint64_t ports = (uint64_t(k.remotePort) << 16) | k.localPort;
    return std::hash<uint64_t>{}(addresses ^ (ports * 0x9E3779B97F4A7C15ull));
  }
};
using ActiveIndex = std::unordered_map<ConnectionKey, tcp_pcb*, ConnectionKeyHash>;
thread_local constinit ActiveIndex* gActiveIndex = nullptr;

ConnectionKey keyOf(const tcp_pcb* pcb) {
  return {pcb->remote_ip.addr, pcb->local_ip.addr, pcb->remote_port, pcb->local_port};
}

template <class T>
void listRemove(T** list, T* pcb) {
  if (*list == pcb) {
    *list = pcb->next;
  } else {
    for (T* t = *list; t != nullptr; t = t->next) {
      if (t->next == pcb) {
        t->next = pcb->next;
        break;
      }
    }
  }
  pcb->next = nullptr;
}

// Clears and returns the block's memory.
void release(tcp_pcb* pcb) {
  std::memset(pcb, 0, sizeof(*pcb));
  plm_lwip_mem_inner_free(pcb);
}

void releaseListener(tcp_pcb_listen* lpcb) {
  std::memset(lpcb, 0, sizeof(*lpcb));
  plm_lwip_mem_inner_free(lpcb);
}

uint16_t newPort() {
  uint32_t tried = 0;
  for (;;) {
    if (gLastLocalPort++ >= tcpip::kLocalPortLast) gLastLocalPort = tcpip::kLocalPortFirst;
    bool used = false;
    for (tcp_pcb_listen* l = tcp_listen_pcbs; l && !used; l = l->next) used = l->local_port == gLastLocalPort;
    for (tcp_pcb* list : {tcp_bound_pcbs, tcp_active_pcbs, tcp_tw_pcbs})
      for (tcp_pcb* p = list; p && !used; p = p->next) used = p->local_port == gLastLocalPort;
    if (!used) return gLastLocalPort;
    if (++tried > uint32_t(tcpip::kLocalPortLast - tcpip::kLocalPortFirst)) return 0;
  }
}

err_t acceptNull(void*, tcp_pcb* pcb, err_t) {
  tcp_abort(pcb);
  return ERR_ABRT;
}

// Aborts the TIME-WAIT connection inactive longest (ties: the later one).
void killTimeWait() {
  tcp_pcb* oldest = nullptr;
  uint32_t inactivity = 0;
  for (tcp_pcb* p = tcp_tw_pcbs; p != nullptr; p = p->next) {
    if (tcp_ticks - p->tmr >= inactivity) {
      inactivity = tcp_ticks - p->tmr;
      oldest = p;
    }
  }
  if (oldest) tcp_abort(oldest);
}

// Aborts the active connection of priority at most `prio` inactive longest.
void killPriority(uint8_t prio) {
  uint8_t lowest = tcpip::kPriorityMax;
  uint32_t inactivity = 0;
  tcp_pcb* victim = nullptr;
  for (tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) {
    if (p->prio <= prio && p->prio <= lowest && tcp_ticks - p->tmr >= inactivity) {
      inactivity = tcp_ticks - p->tmr;
      victim = p;
      lowest = p->prio;
    }
  }
  if (victim) tcp_abort(victim);
}

// While a timer calls a hook of a connection, a close or abort of that connection only
// marks it; the scope releases it once the hook has returned.
class HookScope {
 public:
  explicit HookScope(tcp_pcb* pcb)
      : pcb_(pcb), saved_(tcp_hook_pcb), owner_(pcb != tcp_input_pcb && pcb != tcp_hook_pcb) {
    if (owner_) tcp_hook_pcb = pcb;
  }
  ~HookScope() {
    if (!owner_) return;
    tcp_hook_pcb = saved_;
    if (pcb_->delay_free) release(pcb_);
  }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  tcp_pcb* pcb_;
  tcp_pcb* saved_;
  bool owner_;
};

// A zero-window probe once its interval is up; the interval grows up to the last one.
void slowTimerPersist(tcp_pcb* pcb) {
  const uint8_t interval = kPersistBackoff[pcb->persist_backoff - 1];
  if (pcb->persist_cnt < interval) pcb->persist_cnt++;
  if (pcb->persist_cnt >= interval) {
    pcb->persist_cnt = 0;
    if (pcb->persist_backoff < sizeof(kPersistBackoff)) pcb->persist_backoff++;
    tcp_zero_window_probe(pcb);
  }
}

uint8_t maxRetransmissions(const tcp_pcb* pcb) {
  return pcb->state == tcp_state::SYN_SENT ? tcpip::kMaxSynRetransmissions : tcpip::kMaxRetransmissions;
}

// The send side's slow tick; true when the connection has used up its retransmissions
// and the last one's time-out passed too.
bool slowTimerSendSide(tcp_pcb* pcb) {
  if (pcb->nrtx >= maxRetransmissions(pcb) && (pcb->persist_backoff > 0 || tcp_rtx_expired(pcb))) return true;
  if (pcb->persist_backoff > 0) slowTimerPersist(pcb);
  return false;
}

// Sends a keep-alive probe when one is due; true when the peer left them all unanswered.
bool slowTimerKeepAlive(tcp_pcb* pcb, uint32_t inactive) {
  const uint64_t idle = pcb->keep_idle;
  if (inactive > (idle + uint64_t(tcpip::kKeepCount) * tcpip::kKeepIntervalMs) / tcpip::kSlowIntervalMs) return true;
  if (inactive > (idle + uint64_t(pcb->keep_cnt_sent) * tcpip::kKeepIntervalMs) / tcpip::kSlowIntervalMs) {
    tcp_keepalive(pcb);
    pcb->keep_cnt_sent++;
  }
  return false;
}

// Tells the hook of a handshake that timed out; true when the hook changed the active
// list (the block may be gone then).
bool slowTimerSynReceivedHook(tcp_pcb* pcb) {
  tcp_active_pcbs_changed = 0;
  {
    HookScope scope(pcb);
    pcb->syn_rcvd_timeout(pcb);
  }
  return tcp_active_pcbs_changed != 0;
}

enum class SlowTimerVerdict : uint8_t { Keep, Remove, RemoveWithReset, WalkAgain };

// One active connection's tick: the send side, then the time-outs of its state.
SlowTimerVerdict slowTimerCheck(tcp_pcb* pcb) {
  bool remove = slowTimerSendSide(pcb);
  bool reset = false;
  const uint32_t inactive = tcp_ticks - pcb->tmr;
  if (pcb->state == tcp_state::FIN_WAIT_2 && (pcb->flags & TF_RXCLOSED) && inactive > tcpip::kFinWait2Timeout)
    remove = true;
  if ((pcb->so_options & SOF_KEEPALIVE) &&
      (pcb->state == tcp_state::ESTABLISHED || pcb->state == tcp_state::CLOSE_WAIT)) {
    if (slowTimerKeepAlive(pcb, inactive)) {
      remove = true;
      reset = true;
    }
  }
  if (pcb->state == tcp_state::SYN_RCVD && inactive > tcpip::kSynReceivedTimeout) {
    // The hook changed the list (perhaps closing this very block): walk again; a
    // block still here is removed at the next tick.
    if (pcb->syn_rcvd_timeout && slowTimerSynReceivedHook(pcb)) return SlowTimerVerdict::WalkAgain;
    remove = true;
  }
  if (pcb->state == tcp_state::LAST_ACK && inactive > tcpip::kTimeWaitTimeout) remove = true;
  if (!remove) return SlowTimerVerdict::Keep;
  return reset ? SlowTimerVerdict::RemoveWithReset : SlowTimerVerdict::Remove;
}

// Unlinks a dead active connection (`prev` is the block before it, or none), resets
// the peer when asked, releases the block and then tells its error hook. `next` gets
// the block that followed it; true when the hook changed the active list.
bool slowTimerRemoveDead(tcp_pcb* prev, tcp_pcb* pcb, bool reset, tcp_pcb** next) {
  tcp_pcb_purge(pcb);
  if (prev != nullptr)
    prev->next = pcb->next;
  else
    tcp_active_pcbs = pcb->next;
  tcp_active_index_remove(pcb);
  if (reset) tcp_rst(pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_ip, &pcb->remote_ip, pcb->local_port, pcb->remote_port);
  const tcp_err_fn errf = pcb->errf;
  void* const arg = pcb->callback_arg;
  *next = pcb->next;
  release(pcb);
  tcp_active_pcbs_changed = 0;
  if (errf) errf(arg, ERR_ABRT);
  return tcp_active_pcbs_changed != 0;
}

// The poll hook once per poll interval, then the output it may have queued; true when
// the hook changed the active list.
bool slowTimerPoll(tcp_pcb* pcb) {
  if (++pcb->polltmr < pcb->pollinterval) return false;
  pcb->polltmr = 0;
  tcp_active_pcbs_changed = 0;
  err_t err = ERR_OK;
  if (pcb->poll) {
    HookScope scope(pcb);
    err = pcb->poll(pcb->callback_arg, pcb);
  }
  if (tcp_active_pcbs_changed) return true;
  if (err == ERR_OK) tcp_output(pcb);
  return false;
}

// Every active connection once per tick (the timer counter marks the visited ones), from
// the head again whenever a hook changed the list.
void slowTimerActiveWalk() {
restart:
  tcp_pcb* prev = nullptr;
  tcp_pcb* pcb = tcp_active_pcbs;
  while (pcb != nullptr) {
    PLM_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != CLOSED\n", pcb->state != tcp_state::CLOSED);
    PLM_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != LISTEN\n", pcb->state != tcp_state::LISTEN);
    PLM_TCPIP_ASSERT("tcp_slowtmr: active pcb->state != TIME-WAIT\n", pcb->state != tcp_state::TIME_WAIT);
    if (pcb->last_timer == tcp_timer_ctr) {
      prev = pcb;
      pcb = pcb->next;
      continue;
    }
    pcb->last_timer = tcp_timer_ctr;
    const SlowTimerVerdict verdict = slowTimerCheck(pcb);
    if (verdict == SlowTimerVerdict::WalkAgain) goto restart;
    if (verdict == SlowTimerVerdict::Keep) {
      prev = pcb;
      pcb = pcb->next;
      if (slowTimerPoll(prev)) goto restart;
    } else {
      tcp_pcb* next = nullptr;
      if (slowTimerRemoveDead(prev, pcb, verdict == SlowTimerVerdict::RemoveWithReset, &next)) goto restart;
      pcb = next;
    }
  }
}

// Releases the TIME-WAIT connections whose wait is over.
void slowTimerTimeWaitWalk() {
  tcp_pcb* prev = nullptr;
  tcp_pcb* pcb = tcp_tw_pcbs;
  while (pcb != nullptr) {
    PLM_TCPIP_ASSERT("tcp_slowtmr: TIME-WAIT pcb->state == TIME-WAIT", pcb->state == tcp_state::TIME_WAIT);
    if (tcp_ticks - pcb->tmr > tcpip::kTimeWaitTimeout) {
      tcp_pcb_purge(pcb);
      if (prev != nullptr)
        prev->next = pcb->next;
      else
        tcp_tw_pcbs = pcb->next;
      tcp_pcb* gone = pcb;
      pcb = pcb->next;
      release(gone);
    } else {
      prev = pcb;
      pcb = pcb->next;
    }
  }
}

err_t closeShutdown(tcp_pcb* pcb, bool resetOnUnreadData) {
  if (resetOnUnreadData && (pcb->state == tcp_state::ESTABLISHED || pcb->state == tcp_state::CLOSE_WAIT)) {
    if (pcb->refused_data != nullptr || pcb->rcv_wnd != tcp_wnd_max(pcb)) {
      // Received data the user never took: tell the peer with a reset, not a FIN.
      tcp_rst(pcb->snd_nxt, pcb->rcv_nxt, &pcb->local_ip, &pcb->remote_ip, pcb->local_port, pcb->remote_port);
      tcp_pcb_purge(pcb);
      tcp_rmv_active(pcb);
      if (pcb->state == tcp_state::ESTABLISHED) {
        pcb->state = tcp_state::TIME_WAIT;
        tcp_reg_tw(pcb);
      } else {
        tcp_free(pcb);
      }
      return ERR_OK;
    }
  }
  err_t err = ERR_OK;
  switch (pcb->state) {
    case tcp_state::CLOSED:
      if (pcb->local_port != 0) listRemove(&tcp_bound_pcbs, pcb);
      tcp_free(pcb);
      return ERR_OK;
    case tcp_state::SYN_RCVD:
    case tcp_state::ESTABLISHED:
      err = tcp_send_fin(pcb);
      if (err == ERR_OK) pcb->state = tcp_state::FIN_WAIT_1;
      break;
    case tcp_state::CLOSE_WAIT:
      err = tcp_send_fin(pcb);
      if (err == ERR_OK) pcb->state = tcp_state::LAST_ACK;
      break;
    default:
      return ERR_OK;
  }
  if (err == ERR_OK) tcp_output(pcb);
  return err;
}

}  // namespace

// On a retransmission time-out: back off, fall back to one segment, send again. The
// last retransmission's time-out is the slow timer's to end the connection.
void tcp_rto_check(tcp_pcb* pcb) {
  if (pcb->persist_backoff > 0 || pcb->nrtx >= maxRetransmissions(pcb) || !tcp_rtx_expired(pcb)) return;
  tcp_probe_cancel(pcb);
  pcb->undo_armed = false;  // a time-out's reduction is never undone
  pcb->rto = pcb->rto > tcpip::kMaxRtoMs / 2 ? tcpip::kMaxRtoMs : 2 * pcb->rto;
  tcp_rtx_restart(pcb);
  const uint32_t window = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
  pcb->ssthresh = window >> 1;
  if (pcb->ssthresh < uint32_t(pcb->mss) << 1) pcb->ssthresh = uint32_t(pcb->mss) << 1;
  pcb->cwnd = pcb->mss;
  tcp_rexmit_rto(pcb);
}

tcp_pcb* tcp_active_find(const ip_addr_t& remote, const ip_addr_t& local, uint16_t remotePort, uint16_t localPort) {
  if (gActiveIndex == nullptr) return nullptr;
  const ConnectionKey key{remote.addr, local.addr, remotePort, localPort};
  const auto found = gActiveIndex->find(key);
  // A block whose addresses changed since it was filed is not the segment's.
  if (found == gActiveIndex->end() || keyOf(found->second) != key) return nullptr;
  return found->second;
}

void tcp_active_index_remove(const tcp_pcb* pcb) {
  if (gActiveIndex == nullptr) return;
  const auto found = gActiveIndex->find(keyOf(pcb));
  if (found != gActiveIndex->end() && found->second == pcb) {
    gActiveIndex->erase(found);
    return;
  }
  // Filed under addresses it no longer has: found by itself.
  for (auto it = gActiveIndex->begin(); it != gActiveIndex->end(); ++it) {
    if (it->second == pcb) {
      gActiveIndex->erase(it);
      return;
    }
  }
}

void tcp_reg_active(tcp_pcb* pcb) {
  pcb->next = tcp_active_pcbs;
  tcp_active_pcbs = pcb;
  if (gActiveIndex == nullptr) gActiveIndex = new ActiveIndex();
  (*gActiveIndex)[keyOf(pcb)] = pcb;
  tcp_timer_needed();
  tcp_active_pcbs_changed = 1;
}

void tcp_rmv_active(tcp_pcb* pcb) {
  listRemove(&tcp_active_pcbs, pcb);
  tcp_active_index_remove(pcb);
  tcp_active_pcbs_changed = 1;
}

void tcp_reg_tw(tcp_pcb* pcb) {
  pcb->next = tcp_tw_pcbs;
  tcp_tw_pcbs = pcb;
  tcp_timer_needed();
}

uint32_t tcp_next_iss() {
  gIss += tcp_ticks;
  return gIss;
}

tcp_pcb* tcp_alloc(uint8_t prio) {
  tcp_pcb* pcb = static_cast<tcp_pcb*>(plm_lwip_mem_inner_malloc(sizeof(tcp_pcb)));
  if (pcb == nullptr) {
    killTimeWait();
    pcb = static_cast<tcp_pcb*>(plm_lwip_mem_inner_malloc(sizeof(tcp_pcb)));
    if (pcb == nullptr) {
      killPriority(prio);
      pcb = static_cast<tcp_pcb*>(plm_lwip_mem_inner_malloc(sizeof(tcp_pcb)));
      if (pcb == nullptr) return nullptr;
    }
  }
  std::memset(pcb, 0, sizeof(*pcb));
  pcb->prio = prio;
  pcb->snd_buf = tcpip::kSendBuffer;
  pcb->snd_buf_size = tcpip::kSendBuffer;
  pcb->rcv_wnd = tcpip::kWindowUnscaled;
  pcb->rcv_ann_wnd = tcpip::kWindowUnscaled;
  pcb->rcv_wnd_full = tcpip::kWindowUnscaled;
  pcb->tos = 0;
  pcb->ttl = tcpip::kTimeToLive;
  pcb->mss = tcpip::kDefaultSendMss;
  pcb->srtt_x8 = -1;
  pcb->rto = tcpip::kInitialRtoMs;
  pcb->cwnd = 1;
  // Slow start runs until a loss (RFC 5681: arbitrarily high); at 512 KiB a long path
  // went on by one segment per round trip far below what it holds.
  pcb->ssthresh = tcpip::kSendBufferMost;
  const uint32_t iss = tcp_next_iss();
  pcb->snd_wl2 = iss;
  pcb->snd_nxt = iss;
  pcb->lastack = iss;
  pcb->snd_lbb = iss;
  pcb->recover = iss;
  pcb->tmr = tcp_ticks;
  pcb->last_timer = tcp_timer_ctr;
  pcb->recv = tcp_recv_null;
  pcb->keep_idle = tcpip::kKeepIdleMs;
  return pcb;
}

tcp_pcb* tcp_new() {
  PLM_TCPIP_ON_OWNER();
  return tcp_alloc(tcpip::kPriorityNormal);
}

err_t tcp_bind(tcp_pcb* pcb, const ip_addr_t* address, uint16_t port) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("tcp_bind: can only bind in state CLOSED", pcb->state == tcp_state::CLOSED);
  const uint32_t wanted = address ? address->addr : 0;
  if (port == 0) {
    port = newPort();
    if (port == 0) return ERR_BUF;
  }
  auto clash = [&](uint16_t usedPort, uint32_t usedAddress) {
    return usedPort == port && (usedAddress == 0 || wanted == 0 || usedAddress == wanted);
  };
  for (tcp_pcb_listen* l = tcp_listen_pcbs; l != nullptr; l = l->next)
    if (clash(l->local_port, l->local_ip.addr)) return ERR_USE;
  for (tcp_pcb* list : {tcp_bound_pcbs, tcp_active_pcbs, tcp_tw_pcbs})
    for (tcp_pcb* p = list; p != nullptr; p = p->next)
      if (clash(p->local_port, p->local_ip.addr)) return ERR_USE;
  if (wanted != 0) pcb->local_ip.addr = wanted;
  pcb->local_port = port;
  pcb->next = tcp_bound_pcbs;
  tcp_bound_pcbs = pcb;
  return ERR_OK;
}

tcp_pcb_listen* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("tcp_listen: pcb already connected", pcb->state == tcp_state::CLOSED);
  tcp_pcb_listen* lpcb = static_cast<tcp_pcb_listen*>(plm_lwip_mem_inner_malloc(sizeof(tcp_pcb_listen)));
  if (lpcb == nullptr) return nullptr;
  std::memset(lpcb, 0, sizeof(*lpcb));
  lpcb->callback_arg = pcb->callback_arg;
  lpcb->local_port = pcb->local_port;
  lpcb->state = tcp_state::LISTEN;
  lpcb->prio = pcb->prio;
  lpcb->so_options = uint8_t(pcb->so_options | SOF_ACCEPTCONN);
  lpcb->ttl = pcb->ttl;
  lpcb->tos = pcb->tos;
  lpcb->local_ip = pcb->local_ip;
  if (pcb->local_port != 0) listRemove(&tcp_bound_pcbs, pcb);
  release(pcb);
  lpcb->accept = acceptNull;
  lpcb->next = tcp_listen_pcbs;
  tcp_listen_pcbs = lpcb;
  return lpcb;
}

void tcp_accept(tcp_pcb_listen* pcb, tcp_accept_fn accept) {
  PLM_TCPIP_ON_OWNER();
  pcb->accept = accept;
}

void tcp_syn_rcvd_timout(tcp_pcb_listen* pcb, tcp_syn_rcvd_timeout_fn hook) {
  PLM_TCPIP_ON_OWNER();
  pcb->syn_rcvd_timeout = hook;
}

void tcp_syn_rcvd_check(tcp_pcb_listen* pcb, tcp_syn_rcvd_check_fn hook) {
  PLM_TCPIP_ON_OWNER();
  pcb->syn_rcvd_check = hook;
}

void tcp_accepted_c(tcp_pcb_listen* pcb) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("pcb->state == LISTEN (called for wrong pcb?)", pcb->state == tcp_state::LISTEN);
}

void tcp_arg(tcp_pcb* pcb, void* arg) {
  PLM_TCPIP_ON_OWNER();
  pcb->callback_arg = arg;
}

void tcp_arg(tcp_pcb_listen* pcb, void* arg) {
  PLM_TCPIP_ON_OWNER();
  pcb->callback_arg = arg;
}

void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("invalid socket state for recv callback", pcb->state != tcp_state::LISTEN);
  pcb->recv = recv;
}

void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("invalid socket state for sent callback", pcb->state != tcp_state::LISTEN);
  pcb->sent = sent;
}

void tcp_err(tcp_pcb* pcb, tcp_err_fn err) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("invalid socket state for err callback", pcb->state != tcp_state::LISTEN);
  pcb->errf = err;
}

uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb) {
  const uint32_t newRightEdge = pcb->rcv_nxt + pcb->rcv_wnd;
  if (tcp_seq_geq(newRightEdge, pcb->rcv_ann_right_edge + pcb->mss)) {
    pcb->rcv_ann_wnd = pcb->rcv_wnd;
    return newRightEdge - pcb->rcv_ann_right_edge;
  }
  // Never shrink what was announced: the right edge stays.
  if (tcp_seq_gt(pcb->rcv_nxt, pcb->rcv_ann_right_edge)) {
    pcb->rcv_ann_wnd = 0;
  } else {
    pcb->rcv_ann_wnd = pcb->rcv_ann_right_edge - pcb->rcv_nxt;
  }
  return 0;
}

void tcp_recved(tcp_pcb* pcb, uint32_t length) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("don't call tcp_recved for listen-pcbs", pcb->state != tcp_state::LISTEN);
  const uint32_t most = (pcb->flags & TF_WND_SCALE) ? tcpip::kWindowScaledMost : tcpip::kWindowUnscaled;
  const uint32_t opened = pcb->rcv_wnd + length;
  pcb->rcv_wnd = (opened > most || opened < pcb->rcv_wnd) ? most : opened;
  if (pcb->rcv_wnd > pcb->rcv_wnd_full) pcb->rcv_wnd_full = pcb->rcv_wnd;
  const uint32_t full = pcb->rcv_wnd_full;
  // A peer that still sees more than half the window open keeps sending, and the
  // opening rides on the ACK of its next data: an update of its own would cost a
  // device write per path write, twice the ACKs of a busy upload.
  const uint32_t seen = tcp_seq_gt(pcb->rcv_nxt, pcb->rcv_ann_right_edge) ? 0 : pcb->rcv_ann_right_edge - pcb->rcv_nxt;
  if (tcp_update_rcv_ann_wnd(pcb) >= tcpip::kWindowUpdateThreshold && seen <= full / 2) {
    if (tcp_ack_scheduler != nullptr) {
      pcb->flags |= TF_ACK_DELAY;
      tcp_delayed_acks_pending = true;
      tcp_flush_delayed_acks_soon();
      return;
    }
    tcp_ack_now(pcb);
    tcp_output(pcb);
  }
}

void tcp_start_window(tcp_pcb* pcb, uint32_t window) {
  PLM_TCPIP_ON_OWNER();
  // Only the SYN-ACK went out, and a SYN's window field stops at 65,535 unscaled.
  const uint32_t announced =
      tcp_seq_gt(pcb->rcv_nxt, pcb->rcv_ann_right_edge) ? 0 : pcb->rcv_ann_right_edge - pcb->rcv_nxt;
  const uint32_t shown = std::min(announced, tcpip::kWindowUnscaled);
  window = std::clamp(window, shown, tcp_wnd_max(pcb));
  if (window >= pcb->rcv_wnd) return;
  pcb->rcv_wnd = window;
  pcb->rcv_ann_wnd = window;
  pcb->rcv_ann_right_edge = pcb->rcv_nxt + shown;
}

err_t tcp_close(tcp_pcb* pcb) {
  PLM_TCPIP_ON_OWNER();
  pcb->flags |= TF_RXCLOSED;
  return closeShutdown(pcb, true);
}

err_t tcp_close(tcp_pcb_listen* pcb) {
  PLM_TCPIP_ON_OWNER();
  listRemove(&tcp_listen_pcbs, pcb);
  releaseListener(pcb);
  return ERR_OK;
}

void tcp_abort(tcp_pcb* pcb) {
  PLM_TCPIP_ON_OWNER();
  tcp_abandon(pcb, true);
}

void tcp_abandon(tcp_pcb* pcb, bool reset) {
  PLM_TCPIP_ASSERT("don't call tcp_abort/tcp_abandon for listen-pcbs", pcb->state != tcp_state::LISTEN);
  if (pcb->state == tcp_state::TIME_WAIT) {
    tcp_pcb_remove(&tcp_tw_pcbs, pcb);
    tcp_free(pcb);
    return;
  }
  const uint32_t seqno = pcb->snd_nxt;
  const uint32_t ackno = pcb->rcv_nxt;
  const ip_addr_t localIp = pcb->local_ip;
  const ip_addr_t remoteIp = pcb->remote_ip;
  const uint16_t localPort = pcb->local_port;
  const uint16_t remotePort = pcb->remote_port;
  const tcp_err_fn errf = pcb->errf;
  void* const arg = pcb->callback_arg;
  if (pcb->state == tcp_state::CLOSED) {
    if (pcb->local_port != 0) listRemove(&tcp_bound_pcbs, pcb);
  } else {
    tcp_pcb_remove(&tcp_active_pcbs, pcb);
    tcp_active_pcbs_changed = 1;
  }
  tcp_pcb_purge(pcb);
  if (reset) tcp_rst(seqno, ackno, &localIp, &remoteIp, localPort, remotePort);
  tcp_free(pcb);
  if (errf) errf(arg, ERR_ABRT);
}

void tcp_pcb_purge(tcp_pcb* pcb) {
  if (pcb->state == tcp_state::CLOSED || pcb->state == tcp_state::TIME_WAIT || pcb->state == tcp_state::LISTEN) return;
  if (pcb->refused_data != nullptr) {
    pbuf_free(pcb->refused_data);
    pcb->refused_data = nullptr;
  }
  tcp_oosegs_free(pcb->refused_more);
  pcb->refused_more = nullptr;
  tcp_oosegs_free(pcb->ooseq);
  pcb->ooseq = nullptr;
  pcb->ooseq_count = 0;
  tcp_rtx_stop(pcb);
  tcp_segs_free(pcb->unsent);
  tcp_segs_free(pcb->unacked);
  pcb->unsent = nullptr;
  pcb->unacked = nullptr;
  pcb->unacked_last = nullptr;
  pcb->unsent_oversize = 0;
  pcb->snd_queuelen = 0;
}

void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb) {
  listRemove(list, pcb);
  if (list == &tcp_active_pcbs) tcp_active_index_remove(pcb);
  tcp_pcb_purge(pcb);
  if (pcb->state != tcp_state::TIME_WAIT && pcb->state != tcp_state::LISTEN && (pcb->flags & TF_ACK_DELAY)) {
    pcb->flags |= TF_ACK_NOW;
    tcp_output(pcb);
  }
  if (pcb->state != tcp_state::LISTEN) {
    PLM_TCPIP_ASSERT("unsent segments leaking", pcb->unsent == nullptr);
    PLM_TCPIP_ASSERT("unacked segments leaking", pcb->unacked == nullptr);
  }
  pcb->state = tcp_state::CLOSED;
  pcb->local_port = 0;
}

void tcp_free(tcp_pcb* pcb) {
  if (pcb == tcp_input_pcb || pcb == tcp_hook_pcb) {
    pcb->delay_free = 1;
    if (pcb == tcp_input_pcb) tcp_trigger_input_pcb_close();
    return;
  }
  release(pcb);
}

void tcp_release_now(tcp_pcb* pcb) {
  release(pcb);
}

err_t tcp_recv_null(void*, tcp_pcb* pcb, pbuf* p, err_t err) {
  if (p != nullptr) {
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
  } else if (err == ERR_OK) {
    return tcp_close(pcb);
  }
  return ERR_OK;
}

err_t tcp_deliver_data(tcp_pcb* pcb, pbuf* data, tcp_ooseg* more) {
  for (;;) {
    while (more != nullptr && (data == nullptr || uint32_t(data->tot_len) + more->len <= 0xFFFF)) {
      tcp_ooseg* run = more;
      more = run->next;
      run->next = nullptr;
      if (run->len > 0) {
        if (data == nullptr)
          data = run->p;
        else
          pbuf_cat(data, run->p);
        run->p = nullptr;
      }
      tcp_oosegs_free(run);
    }
    if (data == nullptr) return ERR_OK;
    const err_t taken = tcp_call_recv(pcb, data);
    if (taken == ERR_ABRT || pcb->delay_free) {
      if (taken != ERR_OK && taken != ERR_ABRT) pbuf_free(data);
      tcp_oosegs_free(more);
      return ERR_ABRT;
    }
    if (taken != ERR_OK) {
      pcb->refused_data = data;
      pcb->refused_more = more;
      return ERR_OK;
    }
    data = nullptr;
    if (more == nullptr) return ERR_OK;
  }
}

err_t tcp_process_refused_data(tcp_pcb* pcb) {
  HookScope scope(pcb);
  pbuf* refused = pcb->refused_data;
  tcp_ooseg* more = pcb->refused_more;
  const uint8_t refusedFlags = refused->flags;
  pcb->refused_data = nullptr;
  pcb->refused_more = nullptr;
  err_t err = tcp_call_recv(pcb, refused);
  if (pcb->delay_free) {
    tcp_oosegs_free(more);
    return ERR_ABRT;
  }
  if (err == ERR_OK && more != nullptr) {
    if (tcp_deliver_data(pcb, nullptr, more) == ERR_ABRT) return ERR_ABRT;
    // The end of the stream stays behind the data still refused.
    if (pcb->refused_data != nullptr) {
      pcb->refused_data->flags |= uint8_t(refusedFlags & PBUF_FLAG_TCP_FIN);
      return ERR_OK;
    }
  }
  if (err == ERR_OK) {
    if (refusedFlags & PBUF_FLAG_TCP_FIN) {
      // The end of the stream follows the data it came with.
      if (pcb->rcv_wnd != tcp_wnd_max(pcb)) pcb->rcv_wnd++;
      err = tcp_call_recv(pcb, nullptr);
      if (pcb->delay_free || err == ERR_ABRT) return ERR_ABRT;
    }
  } else if (err == ERR_ABRT) {
    tcp_oosegs_free(more);
    return ERR_ABRT;
  } else {
    pcb->refused_data = refused;
    pcb->refused_more = more;
  }
  return ERR_OK;
}

void tcp_seg_free(tcp_seg* seg) {
  if (seg == nullptr) return;
  if (seg->p != nullptr && (tcp_segment_keeper == nullptr || !tcp_segment_keeper(seg->p))) pbuf_free(seg->p);
  plm_lwip_mem_inner_free(seg);
}

void tcp_segs_free(tcp_seg* seg) {
  while (seg != nullptr) {
    tcp_seg* next = seg->next;
    tcp_seg_free(seg);
    seg = next;
  }
}

void tcp_tmr() {
  tcp_fasttmr();
  if (++gTimer & 1) tcp_slowtmr();
}

void tcp_fasttmr() {
  ++tcp_timer_ctr;
restart:
  tcp_pcb* pcb = tcp_active_pcbs;
  while (pcb != nullptr) {
    if (pcb->last_timer == tcp_timer_ctr) {
      pcb = pcb->next;
      continue;
    }
    pcb->last_timer = tcp_timer_ctr;
    tcp_rto_check(pcb);
    tcp_probe_check(pcb);
    tcp_send_timers_update(pcb);
    if (pcb->flags & TF_ACK_DELAY) {
      tcp_ack_now(pcb);
      tcp_output(pcb);
      pcb->flags = uint16_t(pcb->flags & ~(TF_ACK_DELAY | TF_ACK_NOW));
    }
    tcp_pcb* next = pcb->next;
    if (pcb->refused_data != nullptr) {
      tcp_active_pcbs_changed = 0;
      tcp_process_refused_data(pcb);
      if (tcp_active_pcbs_changed) goto restart;
    }
    pcb = next;
  }
}

void tcp_set_segment_keeper(bool (*keep)(pbuf* chain)) {
  tcp_segment_keeper = keep;
}

void tcp_set_ack_scheduler(void (*schedule)()) {
  tcp_ack_scheduler = schedule;
  tcp_ack_flush_asked = false;
}

void tcp_flush_delayed_acks_soon() {
  PLM_TCPIP_ON_OWNER();
  if (tcp_ack_scheduler == nullptr) return tcp_flush_delayed_acks();
  if (!tcp_delayed_acks_pending || tcp_ack_flush_asked) return;
  tcp_ack_flush_asked = true;
  tcp_ack_scheduler();
}

void tcp_flush_delayed_acks() {
  PLM_TCPIP_ON_OWNER();
  tcp_ack_flush_asked = false;
  if (!tcp_delayed_acks_pending) return;
  tcp_delayed_acks_pending = false;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (!(pcb->flags & TF_ACK_DELAY)) continue;
    tcp_ack_now(pcb);
    tcp_output(pcb);
    pcb->flags = uint16_t(pcb->flags & ~(TF_ACK_DELAY | TF_ACK_NOW));
  }
}

void tcp_slowtmr() {
  ++tcp_ticks;
  ++tcp_timer_ctr;
  slowTimerActiveWalk();
  slowTimerTimeWaitWalk();
}

void tcp_netif_ipaddr_changed(const ip_addr_t* old_address, const ip_addr_t* new_address) {
restart:
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->local_ip.addr == old_address->addr) {
      tcp_abort(pcb);
      goto restart;
    }
  }
  for (tcp_pcb_listen* l = tcp_listen_pcbs; l != nullptr; l = l->next)
    if (l->local_ip.addr == old_address->addr) l->local_ip = *new_address;
}

uint32_t lwip_get_default_snd_buff() {
  return tcpip::kSendBuffer;
}

void tcp_pcb_counts(size_t* active, size_t* timeWait) {
  PLM_TCPIP_ON_OWNER();
  *active = *timeWait = 0;
  for (const tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) ++*active;
  for (const tcp_pcb* pcb = tcp_tw_pcbs; pcb != nullptr; pcb = pcb->next) ++*timeWait;
}

void tcp_init() {
  tcp_listen_pcbs = nullptr;
  tcp_bound_pcbs = nullptr;
  tcp_active_pcbs = nullptr;
  if (gActiveIndex != nullptr) gActiveIndex->clear();
  tcp_tw_pcbs = nullptr;
  tcp_ticks = 0;
  tcp_timer_ctr = 0;
  tcp_input_pcb = nullptr;
  tcp_delayed_acks_pending = false;
  tcp_ack_scheduler = nullptr;
  tcp_segment_keeper = nullptr;
  tcp_ack_flush_asked = false;
  tcp_set_fine_timer(nullptr);
  tcp_hook_pcb = nullptr;
  tcp_active_pcbs_changed = 0;
  gTimer = 0;
  gIss = tcpip::kInitialSequenceBase;
  gLastLocalPort = tcpip::kLocalPortFirst;
}

void tcp_deinit() {
  while (tcp_listen_pcbs != nullptr) {
    tcp_pcb_listen* next = tcp_listen_pcbs->next;
    releaseListener(tcp_listen_pcbs);
    tcp_listen_pcbs = next;
  }
  for (tcp_pcb** list : {&tcp_bound_pcbs, &tcp_active_pcbs, &tcp_tw_pcbs}) {
    while (*list != nullptr) {
      tcp_pcb* pcb = *list;
      *list = pcb->next;
      tcp_pcb_purge(pcb);
      release(pcb);
    }
  }
  delete gActiveIndex;
  gActiveIndex = nullptr;
  tcp_set_offloads(false, 0);
  tcp_init();
}
