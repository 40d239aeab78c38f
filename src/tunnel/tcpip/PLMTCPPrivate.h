#pragma once
// Internals shared by the TCP files of the stack (and by white-box tests).
#include <cstdint>

#include "tunnel/tcpip/PLMIPv4.h"
#include "tunnel/tcpip/PLMPbuf.h"
#include "tunnel/tcpip/PLMTCP.h"
#include "tunnel/tcpip/PLMTimeouts.h"

struct netif;

// The TCP header as it lies on the wire (network byte order).
struct __attribute__((packed)) tcp_hdr {
  uint16_t src;
  uint16_t dest;
  uint32_t seqno;
  uint32_t ackno;
  uint16_t hdrlen_rsvd_flags;
  uint16_t wnd;
  uint16_t chksum;
  uint16_t urgp;
};
static_assert(sizeof(tcp_hdr) == 20);

inline constexpr uint8_t TCP_FIN = 0x01;
inline constexpr uint8_t TCP_SYN = 0x02;
inline constexpr uint8_t TCP_RST = 0x04;
inline constexpr uint8_t TCP_PSH = 0x08;
inline constexpr uint8_t TCP_ACK = 0x10;
inline constexpr uint8_t TCP_URG = 0x20;
inline constexpr uint8_t TCP_FLAGS = 0x3F;

inline uint8_t tcph_hdrlen(const tcp_hdr* h) {
  return uint8_t(lwip_ntohs(h->hdrlen_rsvd_flags) >> 12);
}
inline uint8_t tcph_flags(const tcp_hdr* h) {
  return uint8_t(lwip_ntohs(h->hdrlen_rsvd_flags) & 0xFF);
}
inline void tcph_set_hdrlen_flags(tcp_hdr* h, uint8_t words, uint8_t flags) {
  h->hdrlen_rsvd_flags = lwip_htons(uint16_t((words << 12) | flags));
}
inline void tcph_set_flag(tcp_hdr* h, uint8_t flag) {
  h->hdrlen_rsvd_flags |= lwip_htons(flag);
}

// Option flags of a queued segment.
inline constexpr uint8_t TF_SEG_OPTS_MSS = 0x01;
inline constexpr uint8_t TF_SEG_OPTS_SACK_PERM = 0x02;
inline constexpr uint8_t TF_SEG_OPTS_WND_SCALE = 0x08;
inline constexpr uint8_t tcp_options_length(uint8_t optflags) {
  return uint8_t(((optflags & TF_SEG_OPTS_MSS) ? 4 : 0) + ((optflags & TF_SEG_OPTS_SACK_PERM) ? 4 : 0) +
                 ((optflags & TF_SEG_OPTS_WND_SCALE) ? 4 : 0));
}

// Loss-recovery marks of a sent segment.
inline constexpr uint8_t TF_SEG_SACKED = 0x01;  // a SACK block of the peer covered it whole
inline constexpr uint8_t TF_SEG_RESENT = 0x02;  // resent in the current recovery

// A queued segment: its chain starts with the TCP header and options.
struct tcp_seg {
  tcp_seg* next;
  pbuf* p;
  uint16_t len;  // data bytes (SYN and FIN not counted)
  uint8_t flags;
  uint8_t marks;
  tcp_hdr* tcphdr;
};

// Received bytes not handed to the user yet: a segment beyond a hole, or in-order
// data waiting behind refused data. `p` holds exactly `len` bytes from `seqno` on.
struct tcp_ooseg {
  tcp_ooseg* next;
  pbuf* p;
  uint32_t seqno;
  uint16_t len;
  bool fin;  // the stream ends after these bytes
};

inline uint32_t tcp_seg_seqno(const tcp_seg* seg) {
  return lwip_ntohl(seg->tcphdr->seqno);
}
// Sequence space the segment occupies.
inline uint32_t tcp_tcplen(const tcp_seg* seg) {
  return seg->len + ((tcph_flags(seg->tcphdr) & (TCP_FIN | TCP_SYN)) ? 1u : 0u);
}

// Sequence number comparisons modulo 2^32.
inline bool tcp_seq_lt(uint32_t a, uint32_t b) {
  return int32_t(a - b) < 0;
}
inline bool tcp_seq_leq(uint32_t a, uint32_t b) {
  return int32_t(a - b) <= 0;
}
inline bool tcp_seq_gt(uint32_t a, uint32_t b) {
  return int32_t(a - b) > 0;
}
inline bool tcp_seq_geq(uint32_t a, uint32_t b) {
  return int32_t(a - b) >= 0;
}
inline bool tcp_seq_between(uint32_t a, uint32_t b, uint32_t c) {
  return tcp_seq_geq(a, b) && tcp_seq_leq(a, c);
}

// The receive window of a connection with nothing unread.
inline uint32_t tcp_wnd_max(const tcp_pcb* pcb) {
  return pcb->rcv_wnd_full;
}

// The retransmission timer: (re)started when a segment leaves with none running and by
// each ACK of new data, stopped once nothing is in flight.
inline void tcp_rtx_restart(tcp_pcb* pcb) {
  pcb->rtx_running = true;
  pcb->rtx_since = sys_now();
}
inline void tcp_rtx_stop(tcp_pcb* pcb) {
  pcb->rtx_running = false;
}
inline bool tcp_rtx_expired(const tcp_pcb* pcb) {
  return pcb->rtx_running && pcb->unacked != nullptr && sys_now() - pcb->rtx_since >= pcb->rto;
}
// The time-out the round-trip estimate gives (no back-off): SRTT + 4 RTTVAR inside
// the floor and the ceiling, or the initial one before any sample.
inline uint32_t tcp_rto_estimate(const tcp_pcb* pcb) {
  if (pcb->srtt_x8 < 0) return tcpip::kInitialRtoMs;
  const uint32_t rto = uint32_t(pcb->srtt_x8 >> 3) + uint32_t(pcb->rttvar_x4);
  return rto < tcpip::kMinRtoMs ? tcpip::kMinRtoMs : (rto > tcpip::kMaxRtoMs ? tcpip::kMaxRtoMs : rto);
}

// The lists of blocks.
extern thread_local constinit tcp_pcb_listen* tcp_listen_pcbs;
extern thread_local constinit tcp_pcb* tcp_bound_pcbs;
extern thread_local constinit tcp_pcb* tcp_active_pcbs;  // SYN-RCVD to LAST-ACK
// The active connection of a segment, by its addresses and ports (what the segment
// names as its source first), or null: found in the index of the active list, which
// tcp_reg_active and every removal from that list keep.
tcp_pcb* tcp_active_find(const ip_addr_t& remote, const ip_addr_t& local, uint16_t remotePort, uint16_t localPort);
void tcp_active_index_remove(const tcp_pcb* pcb);
extern thread_local constinit tcp_pcb* tcp_tw_pcbs;   // TIME-WAIT
extern thread_local constinit uint32_t tcp_ticks;     // slow ticks
extern thread_local constinit uint8_t tcp_timer_ctr;  // timer passes (fast and slow)
// The connection whose input is being processed; tcp_output on it waits for the end.
extern thread_local constinit tcp_pcb* tcp_input_pcb;
// Some connection holds an acknowledgement back (tcp_flush_delayed_acks has work).
extern thread_local constinit bool tcp_delayed_acks_pending;
// tcp_set_offloads: partial checksums, and the largest datagram of joined segments (0:
// none are joined).
extern thread_local constinit bool tcp_checksum_offload;
extern thread_local constinit uint16_t tcp_largest_datagram;
// The connection whose hook a timer is calling outside input processing.
extern thread_local constinit tcp_pcb* tcp_hook_pcb;
// Set whenever a block leaves the active list, so that a walk that has just called a
// hook starts again from the head.
extern thread_local constinit uint8_t tcp_active_pcbs_changed;

void tcp_reg_active(tcp_pcb* pcb);
void tcp_rmv_active(tcp_pcb* pcb);
void tcp_reg_tw(tcp_pcb* pcb);

// Core.
tcp_pcb* tcp_alloc(uint8_t prio);
uint32_t tcp_next_iss();
void tcp_pcb_purge(tcp_pcb* pcb);
// Unlinks from `list`, purges, sends a pending delayed ACK; state CLOSED, port 0.
void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb);
// Clears and releases the block, or, when a hook of this very block is running,
// marks it for release by the caller of the hook.
void tcp_free(tcp_pcb* pcb);
// Clears and releases the block at once (the caller of the hook, after it returned).
void tcp_release_now(tcp_pcb* pcb);
void tcp_abandon(tcp_pcb* pcb, bool reset);
uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb);
err_t tcp_recv_null(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
// Hands received data (or the end of the stream, p null) to the block's receive hook,
// or to tcp_recv_null when it has none.
inline err_t tcp_call_recv(tcp_pcb* pcb, pbuf* p) {
  return pcb->recv ? pcb->recv(pcb->callback_arg, pcb, p, ERR_OK) : tcp_recv_null(nullptr, pcb, p, ERR_OK);
}
// Offers refused data to the receive hook again; ERR_ABRT when the connection is gone.
err_t tcp_process_refused_data(tcp_pcb* pcb);
// Offers `data` (may be null), then the runs of `more`, to the receive hook, joining
// runs while one chain holds them. What the hook refuses waits in refused_data and
// refused_more. ERR_ABRT when the connection went away in the hook.
err_t tcp_deliver_data(tcp_pcb* pcb, pbuf* data, tcp_ooseg* more);

// The out-of-order queue (PLMTCPReassembly.cpp).
// Keeps a segment that starts beyond rcv_nxt: cut to the receive window and to the
// bytes the queue does not hold yet. True when it took `p`.
bool tcp_ooseq_insert(tcp_pcb* pcb, pbuf* p, uint32_t seqno, bool fin);
// Takes the queued runs that now continue at rcv_nxt (their bytes before it cut off),
// moving rcv_nxt and the window over them; `fin` says the last one ended the stream.
tcp_ooseg* tcp_ooseq_take_contiguous(tcp_pcb* pcb, bool* fin);
// Up to `max` SACK blocks (left and right edges) of the queue: first the one holding
// the latest queued segment, then the others from the hole on. Answers the count.
int tcp_ooseq_sack_blocks(const tcp_pcb* pcb, uint32_t (*blocks)[2], int max);
void tcp_oosegs_free(tcp_ooseg* s);
void tcp_tmr();
void tcp_fasttmr();
void tcp_slowtmr();
void tcp_netif_ipaddr_changed(const ip_addr_t* old_address, const ip_addr_t* new_address);
inline void tcp_ack(tcp_pcb* pcb) {
  if (pcb->flags & TF_ACK_DELAY) {
    pcb->flags = uint16_t((pcb->flags & ~TF_ACK_DELAY) | TF_ACK_NOW);
  } else {
    pcb->flags |= TF_ACK_DELAY;
    tcp_delayed_acks_pending = true;
  }
}
inline void tcp_ack_now(tcp_pcb* pcb) {
  pcb->flags |= TF_ACK_NOW;
}
// Data [left, right) came again: with SACK the next ACK goes at once and its first
// block names the range, so the peer learns its resend was needless (RFC 2883). Only
// the first duplicate before that ACK is named; an empty range names nothing.
inline void tcp_dsack_note(tcp_pcb* pcb, uint32_t left, uint32_t right) {
  if (!(pcb->flags & TF_SACK) || pcb->dsack_pending || !tcp_seq_lt(left, right)) return;
  pcb->dsack_pending = true;
  pcb->dsack[0] = left;
  pcb->dsack[1] = right;
  tcp_ack_now(pcb);
}

// Segments.
void tcp_seg_free(tcp_seg* seg);
void tcp_segs_free(tcp_seg* seg);

// Output.
// Cuts the data of `seg` (queued unsent or sent) after `keep` bytes: the rest becomes a
// segment of its own right behind it, carrying the PSH and FIN and the marks. False
// when memory ran out (nothing changed).
bool tcp_split_segment(tcp_pcb* pcb, tcp_seg* seg, uint16_t keep);
err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags);
err_t tcp_send_fin(tcp_pcb* pcb);
err_t tcp_send_empty_ack(tcp_pcb* pcb);
void tcp_rst(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip, uint16_t local_port,
             uint16_t remote_port);
void tcp_rst_zero_window(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip,
                         uint16_t local_port, uint16_t remote_port);
void tcp_keepalive(tcp_pcb* pcb);
void tcp_zero_window_probe(tcp_pcb* pcb);

// Loss recovery (PLMTCPRecovery.cpp).
// Marks the sent segments that the peer's SACK blocks (left and right edges, checked
// to lie beyond the ACK and within what was sent) cover whole; true when it marked one.
// `timedHeld` is set when the segment timed for a round trip is among them.
bool tcp_sack_update(tcp_pcb* pcb, const uint32_t (*blocks)[2], int count, bool* timedHeld);
// Bytes of the sent segments the peer's SACK blocks marked as held.
uint32_t tcp_sack_held_bytes(const tcp_pcb* pcb);
// When the first unacknowledged byte lies in a marked segment, drops every SACK mark
// and puts that segment back to be sent.
void tcp_sack_check_renege(tcp_pcb* pcb);
// A time-out: everything sent the peer does not hold goes back to be sent (from one
// segment of congestion window), and any recovery ends.
void tcp_rexmit_rto(tcp_pcb* pcb);
// The first unacknowledged segment goes back to be sent.
void tcp_rexmit(tcp_pcb* pcb);
// Fast retransmit: the recovery starts (until what is sent now is acknowledged), the
// first unacknowledged segment and, with SACK, every hole below the held data go back
// to be sent, and the congestion window halves.
void tcp_rexmit_fast(tcp_pcb* pcb);
// How far beyond the ACK output may go: the smaller window, or in a SACK recovery the
// congestion window of bytes in flight (what the peer holds and the resends waiting
// not counted) within the peer's window.
uint32_t tcp_send_window(const tcp_pcb* pcb);
// The fine timer and the tail-loss probe (PLMTCPRecovery.cpp).
// Asks the owner's fine timer for a call at `at` (sys_now ms) unless it asked for one
// as soon already.
void tcp_fine_timer_wanted(uint32_t at);
// Asks the fine timer for the connection's next probe or time-out, when it has one.
void tcp_send_timers_update(const tcp_pcb* pcb);
// Arms the probe after new data left or an ACK of new data (in a recovery, any ACK),
// outside a time-out's resends and while the episode has probes left; disarms it with
// nothing in flight.
void tcp_probe_rearm(tcp_pcb* pcb);
// Sends the probe when it is due.
void tcp_probe_check(tcp_pcb* pcb);
// An ACK of new data: the probe's episode ends once it reaches its end.
void tcp_probe_acked(tcp_pcb* pcb, uint32_t ackno);
// Any ACK: whether the last probe that sent a segment again was needed. `duplicate` is
// the range the ACK reports received twice, or null.
void tcp_probe_judge(tcp_pcb* pcb, uint32_t ackno, const uint32_t* duplicate);
// A report of data received twice (`duplicate`: its range, or nothing) may answer a
// resend of the last fast recovery; when all are answered, the windows before it come back.
void tcp_undo_judge(tcp_pcb* pcb, const uint32_t* duplicate);
// Any probe is off (a time-out took over).
inline void tcp_probe_cancel(tcp_pcb* pcb) {
  pcb->probe_armed = false;
  pcb->probes = 0;
  pcb->probe_answer = false;
}
// Backs off and resends when the retransmission time-out passed (the 250 ms tick and
// the fine timer both look).
void tcp_rto_check(tcp_pcb* pcb);
// The owner's fine timer, or nullptr.
using tcp_fine_timer_fn = void (*)(uint32_t delayMs);
extern thread_local constinit tcp_fine_timer_fn tcp_fine_timer;
// In recovery: a duplicate ACK (its SACK blocks may show more holes), and an ACK that
// moved but stopped short of the recovery's end (the next hole goes at once).
void tcp_recovery_duplicate_ack(tcp_pcb* pcb);
void tcp_recovery_partial_ack(tcp_pcb* pcb);

// Input.
void tcp_input(pbuf* p, netif* inp);
void tcp_trigger_input_pcb_close();

// Set-up and tear-down of the module's globals.
void tcp_init();
void tcp_deinit();
void ip_reset_identification();
