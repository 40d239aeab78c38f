#pragma once
// The TCP part of the stack: control blocks, the programming interface and its hooks.
// The contract (queue, call order, re-entry from hooks) is in PLMTCPIPStack.h.
#include <cstddef>
#include <cstdint>

#include "tunnel/tcpip/PLMTCPIPTypes.h"

struct pbuf;
struct pbuf_owner;
struct tcp_pcb;
struct tcp_seg;
struct tcp_ooseg;

enum class tcp_state : uint32_t {
  CLOSED = 0,
  LISTEN = 1,
  SYN_SENT = 2,  // never entered: nothing in the engine opens connections
  SYN_RCVD = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSE_WAIT = 7,
  CLOSING = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10,
};

// Hooks. `arg` is the block's hook argument (tcp_arg).
// Called when the handshake completes: 0 keeps the connection, ERR_ABRT says the hook
// aborted it itself, anything else has the stack abort it with a reset.
using tcp_accept_fn = err_t (*)(void* arg, tcp_pcb* newpcb, err_t err);
// A connection left in SYN-RCVD is about to be removed; the result is ignored.
using tcp_syn_rcvd_timeout_fn = err_t (*)(tcp_pcb* pcb);
// Every SYN that reaches the listener, before anything is allocated. Addresses in
// network order, ports in host order. 0 admits; ERR_RST answers with a reset that
// advertises a zero window; anything else drops the SYN in silence.
using tcp_syn_rcvd_check_fn = err_t (*)(const ip_addr_t* source, const ip_addr_t* destination, uint16_t source_port,
                                        uint16_t destination_port);
// In-order data (p) or the end of the stream (p == nullptr). 0: the hook owns the
// chain and calls tcp_recved once it has consumed it; ERR_ABRT: the hook aborted the
// connection; anything else: refused, offered again on every fast tick.
using tcp_recv_fn = err_t (*)(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
// The peer acknowledged `len` more bytes (at most 65,535 per call). ERR_ABRT: the
// hook aborted the connection.
using tcp_sent_fn = err_t (*)(void* arg, tcp_pcb* pcb, uint16_t len);
// The connection ended without the user closing it: ERR_RST (reset by the peer) or
// ERR_ABRT (aborted). The block is already gone when this runs.
using tcp_err_fn = void (*)(void* arg, err_t err);
using tcp_connected_fn = err_t (*)(void* arg, tcp_pcb* pcb, err_t err);
using tcp_poll_fn = err_t (*)(void* arg, tcp_pcb* pcb);

// Socket options.
inline constexpr uint8_t SOF_ACCEPTCONN = 0x02;
inline constexpr uint8_t SOF_REUSEADDR = 0x04;
inline constexpr uint8_t SOF_KEEPALIVE = 0x08;
inline constexpr uint8_t SOF_LINGER = 0x80;
inline constexpr uint8_t SOF_INHERITED = SOF_REUSEADDR | SOF_KEEPALIVE | SOF_LINGER;

// Bits of tcp_pcb::flags.
inline constexpr uint16_t TF_ACK_DELAY = 0x0001;
inline constexpr uint16_t TF_ACK_NOW = 0x0002;
inline constexpr uint16_t TF_INFR = 0x0004;
inline constexpr uint16_t TF_RXCLOSED = 0x0010;
inline constexpr uint16_t TF_FIN = 0x0020;
inline constexpr uint16_t TF_NODELAY = 0x0040;  // Nagle's algorithm off
inline constexpr uint16_t TF_NAGLEMEMERR = 0x0080;
inline constexpr uint16_t TF_WND_SCALE = 0x0100;
inline constexpr uint16_t TF_SACK = 0x0200;  // the peer takes SACK blocks

// Flags of tcp_write.
inline constexpr uint8_t TCP_WRITE_FLAG_COPY = 0x01;
inline constexpr uint8_t TCP_WRITE_FLAG_MORE = 0x02;

// The listening block: only the leading fields of a connection.
struct tcp_pcb_listen {
  ip_addr_t local_ip;
  ip_addr_t remote_ip;
  uint8_t so_options;
  uint8_t tos;
  uint8_t ttl;
  tcp_pcb_listen* next;
  void* callback_arg;
  tcp_accept_fn accept;
  tcp_syn_rcvd_timeout_fn syn_rcvd_timeout;
  tcp_syn_rcvd_check_fn syn_rcvd_check;
  tcp_state state;
  uint8_t prio;
  uint16_t local_port;
};

struct tcp_pcb {
  ip_addr_t local_ip;   // the address the peer connected to
  ip_addr_t remote_ip;  // the peer's address
  uint8_t so_options;
  uint8_t tos;
  uint8_t ttl;
  tcp_pcb* next;
  void* callback_arg;
  tcp_accept_fn accept;
  tcp_syn_rcvd_timeout_fn syn_rcvd_timeout;
  tcp_syn_rcvd_check_fn syn_rcvd_check;
  tcp_state state;
  uint8_t prio;
  uint16_t local_port;
  uint16_t remote_port;
  uint16_t flags;
  uint8_t polltmr;
  uint8_t pollinterval;
  uint8_t last_timer;  // the timer pass that last handled this block
  uint32_t tmr;        // slow tick of the last activity
  uint32_t rcv_nxt;
  uint32_t rcv_wnd;
  uint32_t rcv_ann_wnd;
  uint32_t rcv_ann_right_edge;
  // The receive window with nothing unread: the full window, or more once the user
  // opened it further.
  uint32_t rcv_wnd_full;
  uint16_t mss;  // send MSS
  // The retransmission timer, in sys_now() milliseconds: running since rtx_since.
  bool rtx_running;
  bool rtt_timing;  // the segment at rtseq is timed, sent at rttest
  uint32_t rtx_since;
  uint32_t rttest;
  uint32_t rtseq;
  int32_t srtt_x8;    // smoothed round trip x 8, ms; -1 before the first sample
  int32_t rttvar_x4;  // its variation x 4, ms
  uint32_t rto;       // ms, backed off by each time-out
  uint8_t nrtx;
  uint8_t dupacks;
  // The tail-loss probe: due at probe_at while probe_armed; once one is sent, its
  // episode lasts until snd_nxt as it was then (probe_end) is acknowledged.
  bool probe_armed;
  uint8_t probes;     // sent in the episode under way (0: none)
  bool probe_answer;  // a probe went in a recovery: the next ACK answers it
  uint32_t probe_at;
  uint32_t probe_end;
  // Probes the peer reported as received twice (needless: its ACKs came late) each
  // double the least probe time, up to a limit; one that was needed brings it back.
  uint8_t probe_floor_steps;
  uint8_t probe_verdict;  // of the last resend as a probe: 0 none, 1 sent, 2 acknowledged
  uint32_t probe_resent;  // the first byte of that resend
  // The last fast recovery, until each of its resends is reported received twice
  // (RFC 2883: the originals were overtaken on the way, not lost) or a time-out: the
  // windows before it, its range and the resends not yet so reported.
  bool undo_armed;
  uint8_t undo_resends;
  uint32_t undo_seq;     // the first byte resent
  uint32_t undo_hole;    // the first byte the peer lacked when it began
  bool undo_hole_twice;  // reported received twice: the original was overtaken, not lost
  uint32_t undo_end;     // snd_nxt when it began
  uint32_t undo_cwnd;
  uint32_t undo_ssthresh;
  uint32_t lastack;
  uint32_t recover;  // snd_nxt when the last fast recovery or time-out began
  uint32_t cwnd;
  uint32_t ssthresh;
  uint32_t snd_nxt;
  uint32_t snd_wl1;
  uint32_t snd_wl2;
  uint32_t snd_lbb;  // next sequence number to queue
  uint32_t snd_wnd;
  uint32_t snd_wnd_max;
  uint32_t acked;
  uint32_t snd_buf;       // free send buffer
  uint32_t snd_buf_size;  // the whole send buffer, free and queued
  uint16_t snd_queuelen;
  uint16_t unsent_oversize;
  tcp_seg* unsent;
  tcp_seg* unacked;
  tcp_seg* unacked_last;  // unacked's last segment, nullptr when unacked is (a full window queues ~130)
  pbuf* refused_data;
  tcp_ooseg* refused_more;  // in-order data behind refused_data, offered after it
  tcp_ooseg* ooseq;         // segments beyond a hole: in sequence order, disjoint, inside the window
  uint16_t ooseq_count;
  uint32_t sack_recent;  // where the latest queued segment starts
  // Data received twice, [left, right): the next ACK names it first, once.
  bool dsack_pending;
  uint32_t dsack[2];
  tcp_sent_fn sent;
  tcp_recv_fn recv;
  tcp_connected_fn connected;
  tcp_poll_fn poll;
  tcp_err_fn errf;
  uint32_t keep_idle;
  uint8_t persist_cnt;
  uint8_t persist_backoff;  // 0: persist timer off
  uint8_t keep_cnt_sent;
  uint8_t snd_scale;
  uint8_t rcv_scale;
  uint8_t delay_free;  // closed during its own hook call: released by the caller of the hook
};

// The free send buffer (bytes that tcp_write still takes).
inline uint32_t tcp_sndbuf(const tcp_pcb* pcb) {
  return pcb->snd_buf;
}
// The whole send buffer: it starts at lwip_get_default_snd_buff() and grows with the
// congestion window.
inline uint32_t tcp_sndbuf_size(const tcp_pcb* pcb) {
  return pcb->snd_buf_size;
}
inline void tcp_nagle_disable(tcp_pcb* pcb) {
  pcb->flags |= TF_NODELAY;
}

tcp_pcb* tcp_new();
err_t tcp_bind(tcp_pcb* pcb, const ip_addr_t* address, uint16_t port);
// Replaces the bound block (which is freed) with a listening block; nullptr when
// allocation fails (the block is kept). The backlog is ignored.
tcp_pcb_listen* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t backlog);
void tcp_accept(tcp_pcb_listen* pcb, tcp_accept_fn accept);
void tcp_syn_rcvd_timout(tcp_pcb_listen* pcb, tcp_syn_rcvd_timeout_fn hook);
void tcp_syn_rcvd_check(tcp_pcb_listen* pcb, tcp_syn_rcvd_check_fn hook);
void tcp_accepted_c(tcp_pcb_listen* pcb);
void tcp_arg(tcp_pcb* pcb, void* arg);
void tcp_arg(tcp_pcb_listen* pcb, void* arg);
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv);
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent);
void tcp_err(tcp_pcb* pcb, tcp_err_fn err);
// Queues bytes for sending (TCP_WRITE_FLAG_COPY copies them; without it they must stay
// valid until acknowledged).
err_t tcp_write(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t flags);
// Queues bytes without copying them: the segments' buffers refer to them and each holds
// a reference to `owner` (PLMPbuf.h) until it is freed, when the peer acknowledged its
// segment or the connection went away. TCP_WRITE_FLAG_COPY is ignored.
err_t tcp_write_owned(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t flags, pbuf_owner* owner);
err_t tcp_output(tcp_pcb* pcb);
// The user consumed `length` bytes: opens the receive window. With window scaling a
// user may open it beyond the full window, up to tcpip::kWindowScaledMost, when the
// path behind it takes more (it never closes again: each byte received is given back).
void tcp_recved(tcp_pcb* pcb, uint32_t length);
// A connection just accepted starts with a receive window of `window` rather than the
// full one (tcp_recved opens it further). Never below what the peer was already shown.
void tcp_start_window(tcp_pcb* pcb, uint32_t window);
// Closes both directions: a FIN after the queued data, or a reset when received data
// was not consumed. ERR_MEM when the FIN could not be queued (state unchanged).
err_t tcp_close(tcp_pcb* pcb);
err_t tcp_close(tcp_pcb_listen* pcb);
// Drops the connection with a reset; the error hook gets ERR_ABRT.
void tcp_abort(tcp_pcb* pcb);
// What the device the stack's datagrams go to does for it; off after lwip_init and
// lwip_deinit. With `checksum` every outgoing TCP segment carries only the
// pseudo-header sum in its checksum field (PBUF_FLAG_CSUM_PARTIAL): the device
// completes it. With `largestDatagram` set too (at most 65,535), consecutive segments
// of a connection that the windows allow leave as one datagram of up to that size,
// which the device cuts into segments of the peer's MSS (pbuf::gso_size); 0 keeps one
// datagram per segment.
void tcp_set_offloads(bool checksum, uint16_t largestDatagram);
// Sends every acknowledgement still held back for a second segment. Called at the end
// of a read of the device: the segments of one read are acknowledged together, and a
// flow's last segment of a burst is not left waiting for the timer (the sender would
// resend it first).
void tcp_flush_delayed_acks();
// A way for the owner to run tcp_flush_delayed_acks once the work at hand is done (the
// end of its loop's turn), or nullptr (off after lwip_init and lwip_deinit). With one
// set, a window tcp_recved reopens far enough for an update of its own is held back like
// a delayed acknowledgement, and tcp_flush_delayed_acks_soon asks the scheduler once
// instead of sending: a connection that the turn both acknowledged and reopened gets
// one ACK with both, not two.
void tcp_set_ack_scheduler(void (*schedule)());
// A way for the owner to call tcp_fine_tmr `delayMs` from now (a one-shot timer on the
// stack's queue; a later call replaces the one pending), or nullptr (off after lwip_init
// and lwip_deinit). The stack asks only while a connection has data in flight, and again
// only when it needs the call sooner than it asked: an idle stack asks nothing, and one
// pending call may find nothing due. With it set, tail-loss probes go (a lost last
// segment is repaired in a few round trips, not a time-out) and retransmission time-outs
// fire on time instead of on the next 250 ms tick.
void tcp_set_fine_timer(void (*arm)(uint32_t delayMs));
// The owner's fine timer fired: the probes and retransmission time-outs that are due go.
void tcp_fine_tmr();
// Where a freed segment's chain goes first (per thread): a device that may still write
// from it takes it (true) and frees it later on this thread.
void tcp_set_segment_keeper(bool (*keep)(pbuf* chain));
// Sends the delayed acknowledgements now without a scheduler, else asks it (once until
// the flush).
void tcp_flush_delayed_acks_soon();
// 524,288: the whole send buffer of a connection.
uint32_t lwip_get_default_snd_buff();
// The connection blocks the stack holds: SYN-RCVD to LAST-ACK, and TIME-WAIT.
void tcp_pcb_counts(size_t* active, size_t* timeWait);
