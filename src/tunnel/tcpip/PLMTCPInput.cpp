// The receiving side: a segment from IPv4 input finds its connection (or the one
// listener), runs through the state machine, drives the send side and hands in-order
// data to the receive hook. Hooks run from here may write, close or abort; a
// connection closed or aborted inside one of its own hooks is released here, after
// the hook has returned, and nothing touches it afterwards.
#include <algorithm>

#include "platform/PLMByteOrder.h"
#include "tunnel/tcpip/PLMInetChecksum.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

// Result flags of one segment's processing.
constexpr uint8_t TF_RESET = 0x08;
constexpr uint8_t TF_CLOSED = 0x10;
constexpr uint8_t TF_GOT_FIN = 0x20;

// The tunnel's own interface and DNS addresses: the engine answers those elsewhere,
// but for DNS over TCP.
constexpr uint32_t kTunnelInterfaceAddress = lwip_htonl((198u << 24) | (19u << 16) | 1u);
constexpr uint32_t kTunnelDNSAddress = lwip_htonl((198u << 24) | (19u << 16) | 3u);

// The segment under work, valid during one tcp_input call.
struct Input {
  tcp_seg inseg;
  const tcp_hdr* tcphdr;
  uint16_t srcPort;
  uint16_t destPort;
  uint32_t seqno;
  uint32_t ackno;
  uint16_t wnd;
  uint8_t flags;     // of the segment as received
  uint8_t segFlags;  // SYN/FIN still carried by the (possibly cut) segment
  uint32_t tcplen;
  uint8_t recvFlags;
  pbuf* recvData;
  tcp_ooseg* recvMore;  // queued runs the segment made contiguous, after recvData
  uint32_t sack[4][2];  // the segment's SACK blocks that lie within what was sent
  int sackCount;
  bool duplicateReported;  // the first block reports data received twice (RFC 2883)
  uint32_t duplicate[2];
};
thread_local Input in;

uint32_t inLength() {
  return in.inseg.len + ((in.segFlags & (TCP_FIN | TCP_SYN)) ? 1u : 0u);
}

// Reset for a segment nobody takes: seq = its ACK, ack = its end.
void resetForSegment() {
  tcp_rst(in.ackno, in.seqno + in.tcplen, &current_iphdr_dest, &current_iphdr_src, in.destPort, in.srcPort);
}

// Hides `count` bytes from the front of the chain, across buffers when needed (a
// buffer emptied this way stays in the chain with length 0).
void hideLeadingBytes(pbuf* p, uint32_t count) {
  const uint16_t newTotal = uint16_t(p->tot_len - count);
  while (p->len < count) {
    count -= p->len;
    p->tot_len = newTotal;
    p->len = 0;
    p = p->next;
    PLM_TCPIP_ASSERT("pbuf too short!", p != nullptr);
  }
  while (count > 0) {
    const uint32_t step = count > 0x7FFF ? 0x7FFF : count;
    const uint8_t failed = pbuf_header(p, int16_t(-int32_t(step)));
    PLM_TCPIP_ASSERT("pbuf_header failed", failed == 0);
    count -= step;
  }
}

// A SACK option's blocks that lie beyond the segment's ACK and within what was sent
// (a block below the ACK reports a duplicate, RFC 2883, and says nothing held). A first
// block below the ACK or inside the second is kept apart as the duplicate's report.
void parseSackBlocks(const tcp_pcb* pcb, const uint8_t* option, uint8_t length) {
  if (length >= 10) {
    const uint32_t left = plm::readBE32(option + 2), right = plm::readBE32(option + 6);
    const bool belowAck = tcp_seq_leq(right, in.ackno);
    const bool insideSecond =
        length >= 18 && tcp_seq_geq(left, plm::readBE32(option + 10)) && tcp_seq_leq(right, plm::readBE32(option + 14));
    if (tcp_seq_lt(left, right) && (belowAck || insideSecond)) {
      in.duplicateReported = true;
      in.duplicate[0] = left;
      in.duplicate[1] = right;
    }
  }
  for (uint32_t at = 2; at + 8 <= length && in.sackCount < 4; at += 8) {
    const uint32_t left = plm::readBE32(option + at);
    const uint32_t right = plm::readBE32(option + at + 4);
    if (tcp_seq_gt(left, in.ackno) && tcp_seq_lt(left, right) && tcp_seq_leq(right, pcb->snd_nxt)) {
      in.sack[in.sackCount][0] = left;
      in.sack[in.sackCount][1] = right;
      in.sackCount++;
    }
  }
}

void parseOptions(tcp_pcb* pcb) {
  in.sackCount = 0;
  in.duplicateReported = false;
  const uint32_t optlen = uint32_t(tcph_hdrlen(in.tcphdr)) * 4 - tcpip::kTCPHeaderLength;
  if (optlen == 0) return;
  const uint8_t* opts = reinterpret_cast<const uint8_t*>(in.tcphdr + 1);
  uint32_t c = 0;
  while (c < optlen) {
    const uint8_t kind = opts[c];
    if (kind == 0) return;  // end of options
    if (kind == 1) {        // no-operation
      c++;
      continue;
    }
    if (c + 1 >= optlen) return;
    const uint8_t length = opts[c + 1];
    if (length < 2 || c + length > optlen) return;
    if (kind == 2 && length == 4) {
      const uint16_t mss = uint16_t((opts[c + 2] << 8) | opts[c + 3]);
      pcb->mss = (mss == 0 || mss > tcpip::kMss) ? tcpip::kMss : mss;
    } else if (kind == 4 && length == 2) {
      if (in.flags & TCP_SYN) pcb->flags |= TF_SACK;
    } else if (kind == 5 && (in.flags & TCP_ACK) && (pcb->flags & TF_SACK)) {
      parseSackBlocks(pcb, opts + c, length);
    } else if (kind == 3 && length == 3) {
      // Window scaling is agreed in the SYN only, and once.
      if ((in.flags & TCP_SYN) && !(pcb->flags & TF_WND_SCALE)) {
        pcb->snd_scale = opts[c + 2] > tcpip::kMaxPeerWindowScale ? tcpip::kMaxPeerWindowScale : opts[c + 2];
        pcb->rcv_scale = tcpip::kOwnWindowScale;
        pcb->flags |= TF_WND_SCALE;
        pcb->rcv_wnd = tcpip::kWindowScaled;
        pcb->rcv_ann_wnd = tcpip::kWindowScaled;
        pcb->rcv_wnd_full = tcpip::kWindowScaled;
      }
    }
    c += length;
  }
}

// `iss`: the new connection's first sequence number when it must not be a fresh one.
void listenInput(tcp_pcb_listen* lpcb, const uint32_t* iss = nullptr) {
  if (in.flags & TCP_RST) return;
  if (in.flags & TCP_ACK) {
    resetForSegment();
    return;
  }
  if (!(in.flags & TCP_SYN)) return;
  // What the new connection inherits, taken before the hook runs.
  const tcp_pcb_listen listener = *lpcb;
  if (listener.syn_rcvd_check) {
    const ip_addr_t source = current_iphdr_src;
    const ip_addr_t destination = current_iphdr_dest;
    const err_t verdict = listener.syn_rcvd_check(&source, &destination, in.srcPort, in.destPort);
    if (verdict == ERR_RST) {
      tcp_rst_zero_window(in.ackno, in.seqno + 1, &current_iphdr_dest, &current_iphdr_src, in.destPort, in.srcPort);
      return;
    }
    if (verdict != ERR_OK) return;
  }
  tcp_pcb* npcb = tcp_alloc(listener.prio);
  if (npcb == nullptr) return;  // the peer's retransmitted SYN tries again
  if (iss) npcb->snd_wl2 = npcb->snd_nxt = npcb->lastack = npcb->snd_lbb = npcb->recover = *iss;
  npcb->local_ip = current_iphdr_dest;
  npcb->remote_ip = current_iphdr_src;
  npcb->local_port = in.destPort;
  npcb->remote_port = in.srcPort;
  npcb->state = tcp_state::SYN_RCVD;
  npcb->rcv_nxt = in.seqno + 1;
  npcb->rcv_ann_right_edge = npcb->rcv_nxt;
  npcb->snd_wl1 = in.seqno - 1;  // so that the first ACK sets the send window
  npcb->callback_arg = listener.callback_arg;
  npcb->accept = listener.accept;
  npcb->syn_rcvd_timeout = listener.syn_rcvd_timeout;
  npcb->so_options = uint8_t(listener.so_options & SOF_INHERITED);
  tcp_reg_active(npcb);
  parseOptions(npcb);
  // The window of a SYN is never scaled.
  npcb->snd_wnd = in.wnd;
  npcb->snd_wnd_max = in.wnd;
  if (tcp_enqueue_flags(npcb, TCP_SYN | TCP_ACK) != ERR_OK) {
    tcp_abandon(npcb, false);
    return;
  }
  tcp_output(npcb);
}

void timeWaitInput(tcp_pcb* pcb) {
  if (in.flags & TCP_RST) {
    // The device's answer to our acknowledgement of a SYN numbered behind the old
    // connection (it sent more there than its clock moved since): its own TIME-WAIT
    // would end here, and ignored, its SYNs drew that acknowledgement until the wait
    // was over and the connect failed.
    if (tcp_seq_between(in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) tcp_abort(pcb);
    return;
  }
  // A device reuses its ports at once, unaware that we still wait on the connection it
  // had there: a SYN beyond all the old one carried opens a new connection, numbered
  // past all the old one sent so its strays cannot pass for new data. Answering it with
  // an old acknowledgement would make the device's connect fail for the whole wait.
  if ((in.flags & (TCP_SYN | TCP_ACK)) == TCP_SYN && tcp_seq_gt(in.seqno, pcb->rcv_nxt) && tcp_listen_pcbs != nullptr) {
    const uint32_t iss = pcb->snd_nxt + 0xFFFF + 2;
    tcp_abort(pcb);
    listenInput(tcp_listen_pcbs, &iss);
    return;
  }
  if (in.flags & TCP_SYN) {
    if (tcp_seq_between(in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) {
      resetForSegment();
      return;
    }
  } else if (in.flags & TCP_FIN) {
    pcb->tmr = tcp_ticks;  // the peer's FIN again: restart the wait
  }
  if (in.tcplen > 0) {
    tcp_ack_now(pcb);
    tcp_output(pcb);
  }
}

// Releases one acknowledged segment, keeping the queue's buffer count right.
void releaseAcked(tcp_pcb* pcb, tcp_seg* seg) {
  const uint8_t buffers = pbuf_clen(seg->p);
  if (pcb->snd_queuelen < buffers) {
    uint32_t count = buffers;
    for (tcp_seg* s = pcb->unsent; s; s = s->next) count += pbuf_clen(s->p);
    for (tcp_seg* s = pcb->unacked; s; s = s->next) count += pbuf_clen(s->p);
    pcb->snd_queuelen = uint16_t(count > 0xFFFF ? 0xFFFF : count);
  }
  if (pcb->acked != 0 && (tcph_flags(seg->tcphdr) & TCP_FIN)) pcb->acked--;  // a FIN is no data
  pcb->snd_queuelen = uint16_t(pcb->snd_queuelen - buffers);
  tcp_seg_free(seg);
}

// A segment newer than the one that last set the send window sets it; a shut window
// starts the zero-window probes, an open one stops them.
void updateSendWindow(tcp_pcb* pcb) {
  const uint32_t scaledWindow = uint32_t(in.wnd) << pcb->snd_scale;
  if (tcp_seq_lt(pcb->snd_wl1, in.seqno) || (pcb->snd_wl1 == in.seqno && tcp_seq_lt(pcb->snd_wl2, in.ackno)) ||
      (pcb->snd_wl2 == in.ackno && scaledWindow > pcb->snd_wnd)) {
    pcb->snd_wnd = scaledWindow;
    if (pcb->snd_wnd_max < pcb->snd_wnd) pcb->snd_wnd_max = pcb->snd_wnd;
    pcb->snd_wl1 = in.seqno;
    pcb->snd_wl2 = in.ackno;
    if (pcb->snd_wnd == 0) {
      if (pcb->persist_backoff == 0) {
        pcb->persist_cnt = 0;
        pcb->persist_backoff = 1;
      }
    } else if (pcb->persist_backoff > 0) {
      pcb->persist_backoff = 0;
    }
  }
}

// The duplicates that retransmit: three, or fewer when fewer than four segments are in
// flight and the windows let no new one go, so three can never come (early retransmit,
// RFC 5827). The device's receive window is often only a few of our segments wide, and
// a lost one then waited for the time-out (1.5 s and more) instead of one round trip.
uint8_t duplicatesToRetransmit(const tcp_pcb* pcb) {
  uint8_t inFlight = 0;
  for (const tcp_seg* seg = pcb->unacked; seg != nullptr && inFlight < 4; seg = seg->next) inFlight++;
  if (inFlight >= 4) return 3;
  if (pcb->unsent != nullptr) {
    const uint32_t window = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
    const uint32_t end = tcp_seg_seqno(pcb->unsent) + tcp_tcplen(pcb->unsent);
    if (end - pcb->lastack <= window) return 3;
  }
  return inFlight > 1 ? uint8_t(inFlight - 1) : 1;
}

// Three of the peer's segments held beyond the ACK say the first unacknowledged one is
// lost, however few ACKs told it (RFC 6675): a receiver behind the engine acknowledges
// each datagram it took, and 44 of its segments held came in one ACK. Counting ACKs,
// a loss near a flight's end waited for the time-out, and one told by an ACK that also
// acknowledged new data (the ACKs before it lost) started no recovery at all. Not
// while a time-out's resends are under way (RFC 6582: below what was sent before it):
// those holes are its, and a recovery would halve the window it has just reset.
bool sackShowsLoss(const tcp_pcb* pcb, bool newlyHeld) {
  return newlyHeld && (pcb->flags & TF_SACK) && !(pcb->flags & TF_INFR) && pcb->unacked != nullptr &&
         tcp_seq_geq(pcb->lastack, pcb->recover) && tcp_sack_held_bytes(pcb) >= 3u * pcb->mss;
}

// An ACK that acknowledges nothing new: the third duplicate (or the early one above)
// retransmits at once, later ones grow the window. `rightEdge` is the send window's
// edge before this segment. One whose SACK blocks show more data held counts whatever
// its window says (RFC 6675): the device's window grows as its reader drains, and such
// a duplicate did not count, so a loss with few segments in flight waited for the
// time-out.
void duplicateAck(tcp_pcb* pcb, uint32_t rightEdge, bool newlyHeld) {
  pcb->acked = 0;
  // A report of data received twice (a needless probe's or resend's) and nothing new
  // held says nothing is missing: counted, it resent and halved the window of a
  // loss-free transfer with few segments in flight. It leaves the count as it was.
  if (in.tcplen == 0 && in.duplicateReported && !newlyHeld && !pcb->probe_answer) return;
  bool duplicate = false;
  // The answer to a probe in a recovery counts too: it reports nothing new when what
  // the probe resent was held already, and its window has usually moved.
  if (in.tcplen == 0 && (newlyHeld || pcb->probe_answer || pcb->snd_wl2 + pcb->snd_wnd == rightEdge) &&
      pcb->rtx_running && pcb->lastack == in.ackno) {
    duplicate = true;
    if (pcb->dupacks < 0xFF) pcb->dupacks++;
    const uint8_t threshold = duplicatesToRetransmit(pcb);
    // With SACK the recovery counts what is in flight instead (tcp_send_window).
    if (pcb->dupacks > threshold && !(pcb->flags & TF_SACK)) {
      const uint32_t grown = pcb->cwnd + pcb->mss;
      if (grown > pcb->cwnd) pcb->cwnd = grown;
    } else if (pcb->dupacks == threshold) {
      tcp_rexmit_fast(pcb);
    } else if (sackShowsLoss(pcb, newlyHeld)) {
      pcb->dupacks = threshold;
      tcp_rexmit_fast(pcb);
    }
    tcp_recovery_duplicate_ack(pcb);
  }
  if (!duplicate) pcb->dupacks = 0;
}

// The send buffer bounds the flight: it follows twice the congestion window (the
// flight may double in a round trip), up to the most. The machine's own flows need it
// as well: under a host that takes the guest's processors, their round trip through
// the engine's threads and the device's peer grows to a millisecond or more, and
// 512 KiB per millisecond is less than one flow carries. What many flows hold stays
// within the engine's budget toward the device, which bounds each flow's share.
void growSendBuffer(tcp_pcb* pcb) {
  const uint64_t wanted = std::min<uint64_t>(2ull * pcb->cwnd, tcpip::kSendBufferMost);
  if (wanted <= pcb->snd_buf_size) return;
  pcb->snd_buf += uint32_t(wanted) - pcb->snd_buf_size;
  pcb->snd_buf_size = uint32_t(wanted);
}

// An ACK of new data: frees send buffer, grows the congestion window and releases the
// acknowledged segments. A recovery lasts until everything sent before it began is
// acknowledged; an ACK short of that resends the next hole (RFC 6582), where the third
// duplicate could never come again while the window stays full.
void newAck(tcp_pcb* pcb) {
  const bool partial = (pcb->flags & TF_INFR) && tcp_seq_lt(in.ackno, pcb->recover);
  if ((pcb->flags & TF_INFR) && !partial) {
    pcb->flags = uint16_t(pcb->flags & ~TF_INFR);
    pcb->cwnd = pcb->ssthresh;
  }
  pcb->nrtx = 0;
  pcb->rto = tcp_rto_estimate(pcb);
  pcb->acked = in.ackno - pcb->lastack;
  // A FIN queued on a full buffer took no room: never count beyond the whole buffer.
  const uint64_t freed = uint64_t(pcb->snd_buf) + pcb->acked;
  pcb->snd_buf = uint32_t(freed > pcb->snd_buf_size ? pcb->snd_buf_size : freed);
  pcb->dupacks = 0;
  pcb->lastack = in.ackno;
  if (partial && (pcb->flags & TF_SACK)) {
    // The window stays at the threshold: what the ACK took off the flight lets as much go.
  } else if (partial) {
    // Less what left the network, one segment back for the resend.
    pcb->cwnd = (pcb->cwnd > pcb->acked ? pcb->cwnd - pcb->acked : 0) + pcb->mss;
  } else if (pcb->state >= tcp_state::ESTABLISHED) {
    uint32_t grown;
    if (pcb->cwnd < pcb->ssthresh) {
      // Up to two segments per ACK (RFC 3465): the device acknowledges every second
      // segment, and one per ACK grew the window by half per round trip, not double.
      const uint32_t limit = 2u * pcb->mss;
      grown = pcb->cwnd + (pcb->acked < limit ? pcb->acked : limit);
    } else {
      // A segment per window of bytes acknowledged (RFC 3465): an ACK of a whole
      // datagram of the device's (up to 44 of the peer's segments) grew it by one
      // segment's share before, and after a loss the window came back only slowly.
      grown = pcb->cwnd + uint32_t(uint64_t(pcb->mss) * pcb->acked / (pcb->cwnd ? pcb->cwnd : 1));
    }
    if (grown > pcb->cwnd) pcb->cwnd = grown;
    growSendBuffer(pcb);
  }
  while (pcb->unacked != nullptr && tcp_seq_leq(tcp_seg_seqno(pcb->unacked) + tcp_tcplen(pcb->unacked), in.ackno)) {
    tcp_seg* done = pcb->unacked;
    pcb->unacked = done->next;
    releaseAcked(pcb, done);
  }
  if (pcb->unacked == nullptr) pcb->unacked_last = nullptr;
  tcp_sack_check_renege(pcb);
  if (partial) tcp_recovery_partial_ack(pcb);
  if (pcb->unacked == nullptr)
    tcp_rtx_stop(pcb);
  else
    tcp_rtx_restart(pcb);
  tcp_probe_acked(pcb, in.ackno);
  tcp_probe_rearm(pcb);
  pcb->polltmr = 0;
}

// After a time-out the sent segments sit in the unsent queue again; an ACK for
// their first transmission releases them there.
void releaseAckedUnsent(tcp_pcb* pcb) {
  while (pcb->unsent != nullptr &&
         tcp_seq_between(in.ackno, tcp_seg_seqno(pcb->unsent) + tcp_tcplen(pcb->unsent), pcb->snd_nxt)) {
    tcp_seg* done = pcb->unsent;
    pcb->unsent = done->next;
    if (pcb->unsent == nullptr) pcb->unsent_oversize = 0;
    releaseAcked(pcb, done);
  }
  // The part of the next one the peer acknowledged does not go again: a time-out's
  // one-segment window sent the first piece of a 44-piece segment, and the rest then
  // went again from its start, pieces the ACK had just covered among them.
  tcp_seg* next = pcb->unsent;
  if (next == nullptr || !tcp_seq_lt(tcp_seg_seqno(next), pcb->snd_nxt) || !tcp_seq_gt(in.ackno, tcp_seg_seqno(next)) ||
      tcp_seq_gt(in.ackno, pcb->snd_nxt) || !tcp_seq_lt(in.ackno, tcp_seg_seqno(next) + next->len) ||
      !tcp_split_segment(pcb, next, uint16_t(in.ackno - tcp_seg_seqno(next))))
    return;
  pcb->unsent = next->next;
  releaseAcked(pcb, next);
}

// The round-trip estimate in milliseconds once the timed segment is acknowledged or
// SACKed (RFC 6298: the first sample sets SRTT and half of it RTTVAR; later ones move
// SRTT by 1/8 and RTTVAR by 1/4 of the difference). Behind a hole the cumulative ACK
// comes only once the hole is repaired: timed by it, the repair's time became a
// round trip and inflated the probe's and the time-out's times.
void measureRoundTrip(tcp_pcb* pcb, bool timedHeld) {
  if (!pcb->rtt_timing || (!timedHeld && !tcp_seq_lt(pcb->rtseq, in.ackno))) return;
  pcb->rtt_timing = false;
  const int32_t r = int32_t(std::min<uint32_t>(sys_now() - pcb->rttest, tcpip::kMaxRtoMs));
  if (pcb->srtt_x8 < 0) {
    pcb->srtt_x8 = r << 3;
    pcb->rttvar_x4 = r << 1;
  } else {
    const int32_t delta = r - (pcb->srtt_x8 >> 3);
    pcb->srtt_x8 += delta;
    pcb->rttvar_x4 += (delta < 0 ? -delta : delta) - (pcb->rttvar_x4 >> 2);
  }
  pcb->rto = tcp_rto_estimate(pcb);
}

void receiveAck(tcp_pcb* pcb) {
  const uint32_t rightEdge = pcb->snd_wnd + pcb->snd_wl2;
  updateSendWindow(pcb);
  bool timedHeld = false;
  const bool newlyHeld = in.sackCount > 0 && tcp_sack_update(pcb, in.sack, in.sackCount, &timedHeld);
  tcp_probe_judge(pcb, in.ackno, in.duplicateReported ? in.duplicate : nullptr);
  tcp_undo_judge(pcb, in.duplicateReported ? in.duplicate : nullptr);
  if (tcp_seq_leq(in.ackno, pcb->lastack)) {
    duplicateAck(pcb, rightEdge, newlyHeld);
  } else if (tcp_seq_between(in.ackno, pcb->lastack + 1, pcb->snd_nxt)) {
    newAck(pcb);
    if (sackShowsLoss(pcb, newlyHeld)) tcp_rexmit_fast(pcb);
  } else {
    // Acknowledges data never sent.
    pcb->acked = 0;
    tcp_send_empty_ack(pcb);
  }
  releaseAckedUnsent(pcb);
  measureRoundTrip(pcb, timedHeld);
  // A recovery's duplicates are its progress: a probe goes only once they stop.
  if ((pcb->flags & TF_INFR) && tcp_seq_leq(in.ackno, pcb->lastack)) tcp_probe_rearm(pcb);
  tcp_send_timers_update(pcb);
}

void receive(tcp_pcb* pcb) {
  PLM_TCPIP_ASSERT("tcp_receive: wrong state", pcb->state >= tcp_state::ESTABLISHED);
  if (in.flags & TCP_ACK) receiveAck(pcb);

  // Where the data starts (a SYN holds the first number) and ends.
  const uint32_t dataStart = in.seqno + ((in.segFlags & TCP_SYN) ? 1u : 0u);
  const uint32_t dataEnd = dataStart + in.inseg.len;
  if (in.tcplen > 0 && tcp_seq_leq(in.seqno + in.tcplen, pcb->rcv_nxt)) {
    // Wholly old: a duplicate, also once the stream has ended (a copy of its last
    // segment comes after the FIN it carried).
    tcp_dsack_note(pcb, dataStart, dataEnd);
    tcp_send_empty_ack(pcb);
    return;
  }
  // Data is taken in ESTABLISHED, FIN-WAIT-1 and FIN-WAIT-2 only; later states treat
  // a segment as empty.
  if (in.tcplen > 0 && pcb->state < tcp_state::CLOSE_WAIT) {
    if (tcp_seq_lt(in.seqno, pcb->rcv_nxt)) {
      // Starts before what we have: hide the old bytes. A SYN holds the first number.
      tcp_dsack_note(pcb, dataStart, tcp_seq_lt(dataEnd, pcb->rcv_nxt) ? dataEnd : pcb->rcv_nxt);
      uint32_t off = pcb->rcv_nxt - in.seqno;
      if (in.segFlags & TCP_SYN) {
        in.segFlags = uint8_t(in.segFlags & ~TCP_SYN);
        off -= 1;
      }
      hideLeadingBytes(in.inseg.p, off);
      in.inseg.len = uint16_t(in.inseg.len - off);
      in.seqno = pcb->rcv_nxt;
    }
    if (in.seqno != pcb->rcv_nxt || pcb->rcv_wnd == 0) {
      // Beyond a hole: kept (inside the window) until the hole is filled, and the
      // hole named at once, with what is held in SACK blocks.
      if (in.seqno != pcb->rcv_nxt && tcp_ooseq_insert(pcb, in.inseg.p, in.seqno, in.segFlags & TCP_FIN)) {
        in.inseg.p = nullptr;
      }
      tcp_send_empty_ack(pcb);
      return;
    }
    uint32_t tcplen = inLength();
    if (tcplen > pcb->rcv_wnd) {
      in.segFlags = uint8_t(in.segFlags & ~TCP_FIN);
      uint32_t keep = pcb->rcv_wnd;
      if (in.segFlags & TCP_SYN) keep -= 1;
      in.inseg.len = uint16_t(keep);
      pbuf_realloc(in.inseg.p, in.inseg.len);
      tcplen = inLength();
      PLM_TCPIP_ASSERT("tcp_receive: segment not trimmed correctly to rcv_wnd\n",
                       in.seqno + tcplen == pcb->rcv_nxt + pcb->rcv_wnd);
    }
    PLM_TCPIP_ASSERT("tcp_receive: tcplen > rcv_wnd\n", tcplen <= pcb->rcv_wnd);
    pcb->rcv_nxt = in.seqno + tcplen;
    pcb->rcv_wnd -= tcplen;
    // A segment that fills a hole is acknowledged at once, past the queued runs it
    // joined to.
    const bool filledHole = pcb->ooseq != nullptr;
    bool queuedFin = false;
    if (in.segFlags & TCP_FIN) {
      tcp_oosegs_free(pcb->ooseq);  // nothing lies beyond the end of the stream
      pcb->ooseq = nullptr;
      pcb->ooseq_count = 0;
    } else if (filledHole) {
      // Queued bytes it brought again are a duplicate too (the first run of them).
      const tcp_ooseg* s = pcb->ooseq;
      if (tcp_seq_lt(s->seqno, pcb->rcv_nxt)) {
        const uint32_t left = s->seqno;
        uint32_t right = s->seqno;
        for (; s != nullptr && s->seqno == right && tcp_seq_lt(right, pcb->rcv_nxt); s = s->next) right += s->len;
        tcp_dsack_note(pcb, left, tcp_seq_lt(right, pcb->rcv_nxt) ? right : pcb->rcv_nxt);
      }
      in.recvMore = tcp_ooseq_take_contiguous(pcb, &queuedFin);
    }
    tcp_update_rcv_ann_wnd(pcb);
    if (in.inseg.p->tot_len > 0) {
      in.recvData = in.inseg.p;
      in.inseg.p = nullptr;
    }
    if ((in.segFlags & TCP_FIN) || queuedFin) in.recvFlags |= TF_GOT_FIN;
    if (filledHole)
      tcp_ack_now(pcb);
    else
      tcp_ack(pcb);
  } else if (pcb->rcv_wnd > 0 ? !tcp_seq_between(in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)
                              : in.seqno != pcb->rcv_nxt) {
    // Outside the window; with the window shut only SEQ = RCV.NXT is acceptable.
    tcp_ack_now(pcb);
  }
}

// Our FIN is acknowledged only once it has left: data queued behind the close but not
// sent yet (the peer's window was full) still holds the FIN, and an ACK of everything
// sent so far must not end the connection before it.
bool finAcknowledged(const tcp_pcb* pcb) {
  return (in.flags & TCP_ACK) && in.ackno == pcb->snd_nxt && pcb->unsent == nullptr;
}

void enterTimeWait(tcp_pcb* pcb) {
  tcp_ack_now(pcb);
  tcp_pcb_purge(pcb);
  tcp_rmv_active(pcb);
  pcb->state = tcp_state::TIME_WAIT;
  tcp_reg_tw(pcb);
}

// A reset inside the window ends the connection; any other is ignored (no challenge
// ACK).
err_t resetSegmentInput(tcp_pcb* pcb) {
  if (tcp_seq_between(in.seqno, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) {
    in.recvFlags |= TF_RESET;
    pcb->flags = uint16_t(pcb->flags & ~TF_ACK_DELAY);
    return ERR_RST;
  }
  return ERR_OK;
}

// SYN-RCVD: the ACK of our SYN-ACK establishes the connection and calls the accept
// hook; ERR_ABRT when the hook refused or ended it.
err_t synReceivedInput(tcp_pcb* pcb) {
  if (in.flags & TCP_ACK) {
    if (tcp_seq_between(in.ackno, pcb->lastack + 1, pcb->snd_nxt)) {
      pcb->state = tcp_state::ESTABLISHED;
      PLM_TCPIP_ASSERT("pcb->accept != NULL", pcb->accept != nullptr);
      const err_t verdict = pcb->accept(pcb->callback_arg, pcb, ERR_OK);
      if (pcb->delay_free) return ERR_ABRT;
      if (verdict != ERR_OK) {
        if (verdict != ERR_ABRT) tcp_abort(pcb);
        return ERR_ABRT;
      }
      receive(pcb);
      // The SYN took a sequence number but was no data.
      if (pcb->acked != 0) pcb->acked--;
      const uint32_t mss = pcb->mss;
      // Ten segments, at most 14,600 bytes beyond two (RFC 6928).
      pcb->cwnd = std::min<uint32_t>(10 * mss, std::max<uint32_t>(2 * mss, 14600));
      if (in.recvFlags & TF_GOT_FIN) {
        tcp_ack_now(pcb);
        pcb->state = tcp_state::CLOSE_WAIT;
      }
    } else {
      resetForSegment();
    }
  } else if ((in.flags & TCP_SYN) && in.seqno == pcb->rcv_nxt - 1) {
    tcp_rexmit(pcb);  // the SYN again: the SYN-ACK was lost
  }
  return ERR_OK;
}

err_t process(tcp_pcb* pcb) {
  if (in.flags & TCP_RST) return resetSegmentInput(pcb);
  if ((in.flags & TCP_SYN) && pcb->state != tcp_state::SYN_RCVD) {
    tcp_ack_now(pcb);
    return ERR_OK;
  }
  if (!(pcb->flags & TF_RXCLOSED)) pcb->tmr = tcp_ticks;
  pcb->keep_cnt_sent = 0;
  parseOptions(pcb);

  switch (pcb->state) {
    case tcp_state::SYN_RCVD:
      if (synReceivedInput(pcb) == ERR_ABRT) return ERR_ABRT;
      break;
    case tcp_state::CLOSE_WAIT:
    case tcp_state::ESTABLISHED:
      receive(pcb);
      if (in.recvFlags & TF_GOT_FIN) {
        tcp_ack_now(pcb);
        pcb->state = tcp_state::CLOSE_WAIT;
      }
      break;
    case tcp_state::FIN_WAIT_1:
      receive(pcb);
      if (in.recvFlags & TF_GOT_FIN) {
        if (finAcknowledged(pcb)) {
          enterTimeWait(pcb);
        } else {
          tcp_ack_now(pcb);
          pcb->state = tcp_state::CLOSING;
        }
      } else if (finAcknowledged(pcb)) {
        pcb->state = tcp_state::FIN_WAIT_2;
      }
      break;
    case tcp_state::FIN_WAIT_2:
      receive(pcb);
      if (in.recvFlags & TF_GOT_FIN) enterTimeWait(pcb);
      break;
    case tcp_state::CLOSING:
      receive(pcb);
      if (finAcknowledged(pcb)) enterTimeWait(pcb);
      break;
    case tcp_state::LAST_ACK:
      receive(pcb);
      if (finAcknowledged(pcb)) in.recvFlags |= TF_CLOSED;
      break;
    default:
      break;
  }
  return ERR_OK;
}

// Ends the input of a connection: a block closed or aborted by a hook meanwhile is
// released now.
void inputDone(tcp_pcb* pcb) {
  tcp_input_pcb = nullptr;
  if (pcb->delay_free) tcp_release_now(pcb);
}

// Drops the segment's data that was not handed to the receive hook.
void dropReceivedData() {
  if (in.recvData) pbuf_free(in.recvData);
  in.recvData = nullptr;
  tcp_oosegs_free(in.recvMore);
  in.recvMore = nullptr;
}

// The peer reset the connection: unlink and release it, then tell its error hook.
void inputReset(tcp_pcb* pcb) {
  dropReceivedData();
  const tcp_err_fn errf = pcb->errf;
  void* const arg = pcb->callback_arg;
  tcp_input_pcb = nullptr;
  tcp_pcb_remove(&tcp_active_pcbs, pcb);
  tcp_active_pcbs_changed = 1;
  tcp_release_now(pcb);
  if (errf) errf(arg, ERR_RST);
}

// The ACK of our FIN in LAST-ACK; the close that led here closed the receive side.
void inputClosed(tcp_pcb* pcb) {
  dropReceivedData();
  tcp_input_pcb = nullptr;
  tcp_pcb_remove(&tcp_active_pcbs, pcb);
  tcp_active_pcbs_changed = 1;
  tcp_release_now(pcb);
}

// Reports the acknowledged bytes to the sent hook, in pieces the hook can take; false
// when the hook aborted or closed the connection.
bool inputReportAcked(tcp_pcb* pcb) {
  while (pcb->acked > 0) {
    const uint16_t piece = uint16_t(pcb->acked > 0xFFFF ? 0xFFFF : pcb->acked);
    pcb->acked -= piece;
    err_t sentResult = ERR_OK;
    if (pcb->sent) sentResult = pcb->sent(pcb->callback_arg, pcb, piece);
    if (sentResult == ERR_ABRT || pcb->delay_free) return false;
  }
  pcb->acked = 0;
  return true;
}

// Hands the segment's data to the receive hook; data it refuses is kept for later.
// False when the connection was aborted or closed on the way.
bool inputDeliverData(tcp_pcb* pcb) {
  pbuf* data = in.recvData;
  tcp_ooseg* more = in.recvMore;
  in.recvData = nullptr;
  in.recvMore = nullptr;
  if ((pcb->flags & TF_RXCLOSED) && pcb->recv == nullptr) {
    // Data after the user closed and let go of the connection.
    if (data) pbuf_free(data);
    tcp_oosegs_free(more);
    tcp_abort(pcb);
    return false;
  }
  return tcp_deliver_data(pcb, data, more) != ERR_ABRT;
}

// Reports the end of the stream; false when the hook aborted or closed the connection.
bool inputDeliverFin(tcp_pcb* pcb) {
  if (pcb->refused_data != nullptr) {
    // The end of the stream is reported after the refused data.
    pcb->refused_data->flags |= PBUF_FLAG_TCP_FIN;
    return true;
  }
  if (pcb->rcv_wnd != tcp_wnd_max(pcb)) pcb->rcv_wnd++;
  const err_t closed = tcp_call_recv(pcb, nullptr);
  return closed != ERR_ABRT && !pcb->delay_free;
}

// After the state machine: the acknowledged bytes, the data and the end of the stream
// go to the hooks, then whatever can be sent leaves.
void inputToHooks(tcp_pcb* pcb) {
  if (!inputReportAcked(pcb)) {
    dropReceivedData();
    inputDone(pcb);
    return;
  }
  if ((in.recvData != nullptr || in.recvMore != nullptr) && !inputDeliverData(pcb)) {
    inputDone(pcb);
    return;
  }
  if ((in.recvFlags & TF_GOT_FIN) && !inputDeliverFin(pcb)) {
    inputDone(pcb);
    return;
  }
  tcp_input_pcb = nullptr;
  if (pcb->delay_free) {
    tcp_release_now(pcb);
    return;
  }
  tcp_output(pcb);
}

// Processing of a segment for a known connection.
void connectionInput(tcp_pcb* pcb) {
  in.recvData = nullptr;
  in.recvMore = nullptr;
  in.recvFlags = 0;
  pcb->acked = 0;
  if (in.flags & TCP_PSH) in.inseg.p->flags |= PBUF_FLAG_PUSH;

  // From here on a close or abort by a hook only marks the block; it is released
  // once no hook runs any more.
  tcp_input_pcb = pcb;
  if (pcb->refused_data != nullptr) {
    if (tcp_process_refused_data(pcb) == ERR_ABRT || pcb->delay_free ||
        (pcb->refused_data != nullptr && in.tcplen > 0)) {
      inputDone(pcb);
      return;
    }
  }

  const err_t err = process(pcb);
  if (err == ERR_ABRT || pcb->delay_free) {
    dropReceivedData();
    inputDone(pcb);
    return;
  }
  if (in.recvFlags & TF_RESET) {
    inputReset(pcb);
    return;
  }
  if (in.recvFlags & TF_CLOSED) {
    inputClosed(pcb);
    return;
  }
  inputToHooks(pcb);
}

// Hides the IPv4 header and checks what the segment must be to be taken: a TCP
// header in the first buffer, a destination of ours, a good checksum. Null when the
// segment is to be dropped.
const tcp_hdr* acceptedHeader(pbuf* p, netif* inp) {
  const ip_hdr* iphdr = static_cast<const ip_hdr*>(p->payload);
  const uint16_t ipHeaderLength = uint16_t((iphdr->v_hl & 0x0F) * 4);
  if (pbuf_header(p, int16_t(-int32_t(ipHeaderLength))) || p->tot_len < tcpip::kTCPHeaderLength ||
      p->len < tcpip::kTCPHeaderLength) {
    return nullptr;
  }
  const uint32_t dest = current_iphdr_dest.addr;
  if (ip4_addr_isbroadcast(dest, inp) || ip4_addr_ismulticast(dest) || dest == kTunnelInterfaceAddress) {
    return nullptr;
  }
  // The DNS address takes TCP on its DNS port alone.
  if (dest == kTunnelDNSAddress && static_cast<const tcp_hdr*>(p->payload)->dest != lwip_htons(53)) return nullptr;
  if (!(p->flags & PBUF_FLAG_CSUM_VALID) &&
      inet_chksum_pseudo(p, &current_iphdr_src, &current_iphdr_dest, IP_PROTO_TCP, p->tot_len) != 0) {
    return nullptr;
  }
  const tcp_hdr* tcphdr = static_cast<const tcp_hdr*>(p->payload);
  const uint16_t headerLength = uint16_t(tcph_hdrlen(tcphdr) * 4);
  // The header and its options must lie in the first buffer to be hidden.
  if (headerLength < tcpip::kTCPHeaderLength || headerLength > p->tot_len || headerLength > p->len) return nullptr;
  return tcphdr;
}

// Takes the header's fields into `in` and hides the header and its options.
void readSegmentHeader(pbuf* p, const tcp_hdr* tcphdr) {
  in.tcphdr = tcphdr;
  in.srcPort = lwip_ntohs(tcphdr->src);
  in.destPort = lwip_ntohs(tcphdr->dest);
  in.seqno = lwip_ntohl(tcphdr->seqno);
  in.ackno = lwip_ntohl(tcphdr->ackno);
  in.wnd = lwip_ntohs(tcphdr->wnd);
  in.flags = uint8_t(tcph_flags(tcphdr) & TCP_FLAGS);
  in.segFlags = in.flags;
  const uint16_t headerLength = uint16_t(tcph_hdrlen(tcphdr) * 4);
  pbuf_header(p, int16_t(-int32_t(headerLength)));
  in.tcplen = p->tot_len + ((in.flags & (TCP_FIN | TCP_SYN)) ? 1u : 0u);
}

// The active connection the segment belongs to; null when there is none.
tcp_pcb* findActiveConnection() {
  tcp_pcb* pcb = tcp_active_find(current_iphdr_src, current_iphdr_dest, in.srcPort, in.destPort);
  if (pcb != nullptr) {
    PLM_TCPIP_ASSERT("tcp_input: active pcb->state != CLOSED", pcb->state != tcp_state::CLOSED);
    PLM_TCPIP_ASSERT("tcp_input: active pcb->state != TIME-WAIT", pcb->state != tcp_state::TIME_WAIT);
    PLM_TCPIP_ASSERT("tcp_input: active pcb->state != LISTEN", pcb->state != tcp_state::LISTEN);
  }
  return pcb;
}

// A segment of no active connection: a TIME-WAIT one, the listener, or a reset.
void inputWithoutConnection() {
  for (tcp_pcb* tw = tcp_tw_pcbs; tw != nullptr; tw = tw->next) {
    PLM_TCPIP_ASSERT("tcp_input: TIME-WAIT pcb->state == TIME-WAIT", tw->state == tcp_state::TIME_WAIT);
    if (tw->remote_port == in.srcPort && tw->local_port == in.destPort &&
        tw->remote_ip.addr == current_iphdr_src.addr && tw->local_ip.addr == current_iphdr_dest.addr) {
      timeWaitInput(tw);
      return;
    }
  }
  if (tcp_listen_pcbs != nullptr) {
    listenInput(tcp_listen_pcbs);
  } else if (!(in.flags & TCP_RST)) {
    resetForSegment();
  }
}

}  // namespace

void tcp_trigger_input_pcb_close() {
  in.recvFlags |= TF_CLOSED;
}

void tcp_input(pbuf* p, netif* inp) {
  const tcp_hdr* tcphdr = acceptedHeader(p, inp);
  if (tcphdr == nullptr) {
    pbuf_free(p);
    return;
  }
  readSegmentHeader(p, tcphdr);
  tcp_pcb* pcb = findActiveConnection();
  if (pcb == nullptr) {
    inputWithoutConnection();
    pbuf_free(p);
    return;
  }

  in.inseg.next = nullptr;
  in.inseg.len = p->tot_len;
  in.inseg.p = p;
  in.inseg.tcphdr = const_cast<tcp_hdr*>(tcphdr);
  connectionInput(pcb);
  tcp_input_pcb = nullptr;
  in.recvData = nullptr;
  in.recvMore = nullptr;
  if (in.inseg.p != nullptr) pbuf_free(in.inseg.p);
  in.inseg.p = nullptr;
}
