// Loss recovery on the sending side: what the peer's SACK blocks say it holds, fast
// retransmit and the recovery after it, and the resends of a time-out.
//
// The device hands our datagrams over in order, so a segment the peer does not hold
// below one it does hold was lost, not overtaken: it is resent at once.
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

uint32_t segmentEnd(const tcp_seg* seg) {
  return tcp_seg_seqno(seg) + tcp_tcplen(seg);
}

// The part of the first sent segment the peer acknowledged is not sent again: a
// segment of many of the peer's segments that lost one of its last ones resent them
// all, and over a lossy link each piece was another chance to lose the resend. Answers
// the segment that remains (`seg` when nothing was cut).
tcp_seg* dropAcknowledgedPart(tcp_pcb* pcb, tcp_seg* prev, tcp_seg* seg) {
  const uint32_t acked = pcb->lastack - tcp_seg_seqno(seg);
  if (prev != nullptr || int32_t(acked) <= 0 || acked >= seg->len || !tcp_split_segment(pcb, seg, uint16_t(acked)))
    return seg;
  tcp_seg* rest = seg->next;
  pcb->unacked = rest;
  const uint8_t buffers = pbuf_clen(seg->p);
  pcb->snd_queuelen = uint16_t(pcb->snd_queuelen > buffers ? pcb->snd_queuelen - buffers : 0);
  tcp_seg_free(seg);
  return rest;
}

// Moves the sent segment `seg` (behind `prev` in the sent queue, or its head) back into
// the unsent queue by its sequence number: it leaves again with the next output.
// Answers the segment put back (its acknowledged part cut off).
tcp_seg* putBackForSending(tcp_pcb* pcb, tcp_seg* prev, tcp_seg* seg) {
  seg = dropAcknowledgedPart(pcb, prev, seg);
  if (prev == nullptr)
    pcb->unacked = seg->next;
  else
    prev->next = seg->next;
  if (pcb->unacked_last == seg) pcb->unacked_last = prev;
  tcp_seg** at = &pcb->unsent;
  while (*at != nullptr && tcp_seq_lt(tcp_seg_seqno(*at), tcp_seg_seqno(seg))) at = &(*at)->next;
  seg->next = *at;
  *at = seg;
  if (seg->next == nullptr) pcb->unsent_oversize = 0;
  seg->marks |= TF_SEG_RESENT;
  if (pcb->undo_armed && pcb->undo_resends < 0xFF) pcb->undo_resends++;
  // Karn: the ACK of a resent segment may answer either trip.
  if (pcb->rtt_timing && tcp_seq_geq(pcb->rtseq, tcp_seg_seqno(seg)) && tcp_seq_lt(pcb->rtseq, segmentEnd(seg)))
    pcb->rtt_timing = false;
  return seg;
}

void clearMarks(tcp_pcb* pcb, uint8_t marks) {
  for (tcp_seg* s = pcb->unacked; s != nullptr; s = s->next) s->marks = uint8_t(s->marks & ~marks);
  for (tcp_seg* s = pcb->unsent; s != nullptr; s = s->next) s->marks = uint8_t(s->marks & ~marks);
}

// Every segment below the last one the peer holds that it does not hold and that was
// not resent in this recovery yet.
void resendHoles(tcp_pcb* pcb) {
  const tcp_seg* lastHeld = nullptr;
  for (const tcp_seg* s = pcb->unacked; s != nullptr; s = s->next)
    if (s->marks & TF_SEG_SACKED) lastHeld = s;
  if (lastHeld == nullptr) return;
  tcp_seg* prev = nullptr;
  for (tcp_seg* s = pcb->unacked; s != lastHeld;) {
    tcp_seg* next = s->next;
    if (s->marks & (TF_SEG_SACKED | TF_SEG_RESENT))
      prev = s;
    else
      putBackForSending(pcb, prev, s);
    s = next;
  }
}

// A block that covers only part of a segment of several of the peer's segments (the
// device cut it, and the link lost some of the pieces) cuts it at the block's edges,
// on the peer's segment boundaries (so a block never cuts finer than them): the held
// part gets its mark and only the rest counts as lost. A cut at the block's left edge
// leaves `s` before the block, the held piece next in the queue.
void cutAtBlock(tcp_pcb* pcb, tcp_seg* s, const uint32_t block[2]) {
  if (pcb->mss == 0 || s->len <= pcb->mss) return;
  const uint32_t start = tcp_seg_seqno(s);
  const uint32_t dataEnd = start + s->len;
  const uint32_t left = tcp_seq_lt(block[0], start) ? start : block[0];
  const uint32_t right = tcp_seq_gt(block[1], dataEnd) ? dataEnd : block[1];
  if (!tcp_seq_lt(left, right)) return;
  const uint32_t from = (left - start + pcb->mss - 1) / pcb->mss * pcb->mss;
  const uint32_t to = right == dataEnd ? s->len : (right - start) / pcb->mss * pcb->mss;
  if (from >= to) return;
  if (from > 0)
    tcp_split_segment(pcb, s, uint16_t(from));
  else if (to < s->len)
    tcp_split_segment(pcb, s, uint16_t(to));
}

// Marks the sent segments of a queue from `s` on that a block covers whole, cutting
// those it covers in part. Stops at the first segment never sent: the blocks lie
// within what was sent.
bool markHeld(tcp_pcb* pcb, tcp_seg* s, const uint32_t (*blocks)[2], int count, bool* timedHeld) {
  bool newlyHeld = false;
  for (; s != nullptr && tcp_seq_lt(tcp_seg_seqno(s), pcb->snd_nxt); s = s->next) {
    if (s->marks & TF_SEG_SACKED) continue;
    const uint32_t start = tcp_seg_seqno(s);
    for (int i = 0; i < count; i++) {
      cutAtBlock(pcb, s, blocks[i]);
      const uint32_t end = segmentEnd(s);
      if (tcp_seq_leq(blocks[i][0], start) && tcp_seq_leq(end, blocks[i][1])) {
        s->marks |= TF_SEG_SACKED;
        newlyHeld = true;
        if (pcb->rtt_timing && tcp_seq_geq(pcb->rtseq, start) && tcp_seq_lt(pcb->rtseq, end)) *timedHeld = true;
        break;
      }
    }
  }
  return newlyHeld;
}

// A segment waiting in the unsent queue to go again that the peer turns out to hold
// (after a time-out every unmarked segment waits there) is sent and held: it moves
// back among the sent ones, in sequence order, and does not go again (RFC 6675 keeps
// the scoreboard across a time-out).
void takeBackHeld(tcp_pcb* pcb) {
  tcp_seg* prev = nullptr;
  for (tcp_seg* s = pcb->unsent; s != nullptr && tcp_seq_lt(tcp_seg_seqno(s), pcb->snd_nxt);) {
    tcp_seg* next = s->next;
    if (!(s->marks & TF_SEG_SACKED)) {
      prev = s;
      s = next;
      continue;
    }
    if (prev == nullptr)
      pcb->unsent = next;
    else
      prev->next = next;
    if (next == nullptr) pcb->unsent_oversize = 0;
    tcp_seg** at = &pcb->unacked;
    while (*at != nullptr && tcp_seq_lt(tcp_seg_seqno(*at), tcp_seg_seqno(s))) at = &(*at)->next;
    s->next = *at;
    *at = s;
    if (s->next == nullptr) pcb->unacked_last = s;
    s = next;
  }
}

}  // namespace

bool tcp_sack_update(tcp_pcb* pcb, const uint32_t (*blocks)[2], int count, bool* timedHeld) {
  bool newlyHeld = markHeld(pcb, pcb->unacked, blocks, count, timedHeld);
  if (markHeld(pcb, pcb->unsent, blocks, count, timedHeld)) {
    newlyHeld = true;
    takeBackHeld(pcb);
  }
  return newlyHeld;
}

uint32_t tcp_sack_held_bytes(const tcp_pcb* pcb) {
  uint32_t held = 0;
  for (const tcp_seg* s = pcb->unacked; s != nullptr; s = s->next)
    if (s->marks & TF_SEG_SACKED) held += s->len;
  return held;
}

void tcp_sack_check_renege(tcp_pcb* pcb) {
  // The first unacknowledged byte lies in a segment the peer said it held: it let go of
  // what it reported (RFC 2018 allows that), so nothing it reported counts any more,
  // and that segment is the hole now.
  tcp_seg* first = pcb->unacked;
  if (first == nullptr || !(first->marks & TF_SEG_SACKED) || tcp_seq_gt(tcp_seg_seqno(first), pcb->lastack)) return;
  clearMarks(pcb, TF_SEG_SACKED);
  putBackForSending(pcb, nullptr, first);
  pcb->rtt_timing = false;
}

void tcp_rexmit(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr) return;
  putBackForSending(pcb, nullptr, pcb->unacked);
  pcb->nrtx++;
  // No round-trip sample from a retransmitted segment.
  pcb->rtt_timing = false;
}

void tcp_rexmit_fast(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr || (pcb->flags & TF_INFR)) return;
  clearMarks(pcb, TF_SEG_RESENT);
  pcb->recover = pcb->snd_nxt;
  pcb->undo_armed = true;
  pcb->undo_resends = 0;
  pcb->undo_seq = tcp_seg_seqno(pcb->unacked);
  pcb->undo_hole = pcb->lastack;
  pcb->undo_hole_twice = false;
  pcb->undo_end = pcb->snd_nxt;
  pcb->undo_cwnd = pcb->cwnd;
  pcb->undo_ssthresh = pcb->ssthresh;
  tcp_rexmit(pcb);
  if (pcb->flags & TF_SACK) resendHoles(pcb);
  const uint32_t window = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
  pcb->ssthresh = window / 2;
  if (pcb->ssthresh < 2u * pcb->mss) pcb->ssthresh = 2u * pcb->mss;
  // With SACK what is in flight is known (tcp_send_window): the window is the threshold.
  pcb->cwnd = (pcb->flags & TF_SACK) ? pcb->ssthresh : pcb->ssthresh + 3u * pcb->mss;
  pcb->flags |= TF_INFR;
}

uint32_t tcp_send_window(const tcp_pcb* pcb) {
  const uint32_t window = pcb->cwnd < pcb->snd_wnd ? pcb->cwnd : pcb->snd_wnd;
  if ((pcb->flags & (TF_INFR | TF_SACK)) != (TF_INFR | TF_SACK)) return window;
  // In a SACK recovery the congestion window bounds the bytes in flight (RFC 6675's
  // pipe), not the span from the ACK: what the peer holds and the holes waiting for
  // their resend are out of the network. Counted in the span, a recovery behind one
  // lost 64 KiB datagram let its resends out a segment per duplicate, and a hole whose
  // turn never came waited for the probe or the time-out.
  uint32_t out = pcb->cwnd + tcp_sack_held_bytes(pcb);
  for (const tcp_seg* s = pcb->unsent; s != nullptr && tcp_seq_lt(tcp_seg_seqno(s), pcb->snd_nxt); s = s->next)
    out += s->len;
  return out < pcb->snd_wnd ? out : pcb->snd_wnd;
}

namespace {

// The first ACK after a probe sent in a recovery: the probe left after every resend of
// the recovery, and the device does not reorder, so a hole it still shows lost its
// resend too (which otherwise waited for the time-out).
void answerProbe(tcp_pcb* pcb) {
  if (!pcb->probe_answer) return;
  pcb->probe_answer = false;
  clearMarks(pcb, TF_SEG_RESENT);
}

}  // namespace

void tcp_recovery_duplicate_ack(tcp_pcb* pcb) {
  if ((pcb->flags & (TF_INFR | TF_SACK)) != (TF_INFR | TF_SACK)) return;
  answerProbe(pcb);
  resendHoles(pcb);
}

void tcp_recovery_partial_ack(tcp_pcb* pcb) {
  answerProbe(pcb);
  // The next hole starts where the peer's ACK stopped (RFC 6582); with SACK it may
  // already be on its way again.
  const tcp_seg* first = pcb->unacked;
  if (first != nullptr && !(first->marks & TF_SEG_RESENT) && tcp_seq_leq(tcp_seg_seqno(first), pcb->lastack))
    tcp_rexmit(pcb);
  if (pcb->flags & TF_SACK) resendHoles(pcb);
}

void tcp_rexmit_rto(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr) return;
  tcp_sack_check_renege(pcb);
  if (pcb->unacked != nullptr && !(pcb->unacked->marks & TF_SEG_SACKED))
    dropAcknowledgedPart(pcb, nullptr, pcb->unacked);
  clearMarks(pcb, TF_SEG_RESENT);
  // What the peer holds stays sent; the rest goes back, merged by sequence number with
  // what waits unsent (resends of a recovery among it).
  tcp_seg* held = nullptr;
  tcp_seg** heldEnd = &held;
  tcp_seg* heldLast = nullptr;
  tcp_seg* back = nullptr;
  tcp_seg** backEnd = &back;
  for (tcp_seg* s = pcb->unacked; s != nullptr;) {
    tcp_seg* next = s->next;
    s->next = nullptr;
    if (s->marks & TF_SEG_SACKED) {
      *heldEnd = s;
      heldEnd = &s->next;
      heldLast = s;
    } else {
      *backEnd = s;
      backEnd = &s->next;
    }
    s = next;
  }
  pcb->unacked = held;
  pcb->unacked_last = heldLast;
  tcp_seg* merged = nullptr;
  tcp_seg** end = &merged;
  tcp_seg* waiting = pcb->unsent;
  while (back != nullptr && waiting != nullptr) {
    tcp_seg** from = tcp_seq_lt(tcp_seg_seqno(back), tcp_seg_seqno(waiting)) ? &back : &waiting;
    *end = *from;
    *from = (*from)->next;
    end = &(*end)->next;
  }
  *end = back != nullptr ? back : waiting;
  pcb->unsent = merged;
  // A time-out ends a recovery: the resends start over from the first hole, and what
  // its blocks show below what was sent before it starts no new one.
  pcb->flags = uint16_t(pcb->flags & ~TF_INFR);
  pcb->recover = pcb->snd_nxt;
  pcb->nrtx++;
  pcb->rtt_timing = false;
  tcp_output(pcb);
}

// ---- the fine timer and the tail-loss probe
//
// A loss at the end of a flight (a whole 64 KiB datagram when the device's queue is
// full) brings no duplicate ACK: before the probe it waited for the time-out. The
// probe (new data when the windows allow, else the last segment again) draws an ACK
// whose SACK blocks or whose duplicate the recovery above repairs.

thread_local constinit tcp_fine_timer_fn tcp_fine_timer = nullptr;

namespace {

thread_local constinit bool gFineAsked = false;
thread_local constinit uint32_t gFineAt = 0;

bool timeBefore(uint32_t a, uint32_t b) {
  return int32_t(a - b) < 0;
}

// Resends of a time-out under way (a fast retransmit counts in nrtx too, but keeps its
// recovery flag); no probe until new data is acknowledged.
bool afterTimeOut(const tcp_pcb* pcb) {
  return pcb->nrtx > 0 && !(pcb->flags & TF_INFR);
}

uint32_t probeTimeout(const tcp_pcb* pcb) {
  if (pcb->srtt_x8 < 0) return tcpip::kProbeBeforeSampleMs;
  uint32_t pto = uint32_t(pcb->srtt_x8 >> 2);
  const uint32_t varied = uint32_t(pcb->srtt_x8 >> 3) + uint32_t(pcb->rttvar_x4);
  if (pto < varied) pto = varied;
  const uint32_t floor = tcpip::kMinProbeMs << pcb->probe_floor_steps;
  if (pto < floor) pto = floor;
  if (pcb->snd_nxt - pcb->lastack <= pcb->mss) pto += tcpip::kDelayedAckAllowanceMs;
  return pto;
}

// Sends what is queued up to `end` now, whatever the congestion window says (a probe
// is one segment beyond it).
void outputUpTo(tcp_pcb* pcb, uint32_t end) {
  const uint32_t saved = pcb->cwnd;
  const uint32_t needed = end - pcb->lastack;
  if (pcb->cwnd < needed) pcb->cwnd = needed;
  tcp_output(pcb);
  pcb->cwnd = saved;
}

void sendProbe(tcp_pcb* pcb) {
  pcb->probes++;
  // The ACK the probe draws may be the first since the timed segment's own was lost:
  // timed by it, every lost ACK of a flight's end added a probe time to the round trip
  // and the variation, and the next probe waited longer (40-130 ms on a link of well
  // under a millisecond that loses 2% of the ACKs).
  pcb->rtt_timing = false;
  tcp_seg* next = pcb->unsent;
  if (next != nullptr && tcp_seq_lt(tcp_seg_seqno(next), pcb->snd_nxt)) {
    // A resend of the recovery waiting for the window goes first.
    outputUpTo(pcb, segmentEnd(next));
  } else if (next != nullptr && tcp_seg_seqno(next) - pcb->lastack + pcb->mss <= pcb->snd_wnd) {
    outputUpTo(pcb, segmentEnd(next));
  }
  if (next == nullptr || pcb->unsent == next) {
    tcp_seg* prev = nullptr;
    tcp_seg* last = pcb->unacked;
    while (last->next != nullptr) {
      prev = last;
      last = last->next;
    }
    const uint32_t end = segmentEnd(last);
    // A window the peer shrank below it would leave it unsent, and nothing in flight
    // for the time-out to resend.
    if (end - pcb->lastack > pcb->snd_wnd) {
      pcb->probes--;
      return;
    }
    last = putBackForSending(pcb, prev, last);
    pcb->rtt_timing = false;
    outputUpTo(pcb, end);
    // In a recovery the last segment is mostly held already: its report says nothing of
    // late ACKs there.
    if (!(pcb->flags & TF_INFR)) {
      pcb->probe_verdict = 1;
      pcb->probe_resent = tcp_seg_seqno(last);
    }
  }
  pcb->probe_end = pcb->snd_nxt;
  pcb->probe_answer = (pcb->flags & TF_INFR) != 0;
  // Probes lost too leave it to the time-out, counted from the first.
  if (pcb->probes == 1) tcp_rtx_restart(pcb);
  if (pcb->probes < tcpip::kProbesPerEpisode) {
    pcb->probe_armed = true;
    pcb->probe_at = sys_now() + probeTimeout(pcb);
  }
}

}  // namespace

void tcp_set_fine_timer(void (*arm)(uint32_t delayMs)) {
  tcp_fine_timer = arm;
  gFineAsked = false;
}

void tcp_fine_timer_wanted(uint32_t at) {
  if (tcp_fine_timer == nullptr || (gFineAsked && !timeBefore(at, gFineAt))) return;
  gFineAsked = true;
  gFineAt = at;
  const uint32_t now = sys_now();
  tcp_fine_timer(timeBefore(now, at) ? at - now : 0);
}

void tcp_send_timers_update(const tcp_pcb* pcb) {
  if (tcp_fine_timer == nullptr || pcb->unacked == nullptr) return;
  bool any = false;
  uint32_t at = 0;
  // A connection out of retransmissions (or probing a zero window) is the slow tick's.
  if (pcb->rtx_running && pcb->persist_backoff == 0 && pcb->nrtx < tcpip::kMaxRetransmissions) {
    at = pcb->rtx_since + pcb->rto;
    any = true;
  }
  if (pcb->probe_armed && (!any || timeBefore(pcb->probe_at, at))) {
    at = pcb->probe_at;
    any = true;
  }
  if (any) tcp_fine_timer_wanted(at);
}

void tcp_probe_rearm(tcp_pcb* pcb) {
  if (pcb->unacked == nullptr) {
    pcb->probe_armed = false;
    return;
  }
  if (tcp_fine_timer == nullptr || pcb->probes >= tcpip::kProbesPerEpisode || afterTimeOut(pcb) ||
      pcb->persist_backoff > 0 || pcb->state < tcp_state::ESTABLISHED || pcb->state == tcp_state::TIME_WAIT)
    return;
  pcb->probe_armed = true;
  pcb->probe_at = sys_now() + probeTimeout(pcb);
}

void tcp_probe_check(tcp_pcb* pcb) {
  if (!pcb->probe_armed || timeBefore(sys_now(), pcb->probe_at)) return;
  pcb->probe_armed = false;
  if (pcb->unacked == nullptr || pcb->probes >= tcpip::kProbesPerEpisode || afterTimeOut(pcb) ||
      pcb->persist_backoff > 0)
    return;
  sendProbe(pcb);
}

void tcp_probe_acked(tcp_pcb* pcb, uint32_t ackno) {
  // The window stays: the ACK that ends the episode is as often the original's, come
  // late (the probe was not needed and its duplicate report follows), as the probe's,
  // and without timestamps the two look alike; taken for a loss, each spurious probe of
  // a busy engine halved the window of a loss-free transfer.
  if (pcb->probes == 0 || tcp_seq_lt(ackno, pcb->probe_end)) return;
  pcb->probes = 0;
  pcb->probe_answer = false;
}

void tcp_probe_judge(tcp_pcb* pcb, uint32_t ackno, const uint32_t* duplicate) {
  if (pcb->probe_verdict == 0) return;
  if (duplicate != nullptr && tcp_seq_leq(duplicate[0], pcb->probe_resent) &&
      tcp_seq_lt(pcb->probe_resent, duplicate[1])) {
    // The original was there: its ACK came late.
    pcb->probe_verdict = 0;
    if (pcb->probe_floor_steps < tcpip::kMostProbeFloorSteps) pcb->probe_floor_steps++;
  } else if (pcb->probe_verdict == 1) {
    // Acknowledged: the report of a needless one comes with this ACK or the next.
    if (tcp_seq_gt(ackno, pcb->probe_resent)) pcb->probe_verdict = 2;
  } else {
    // No report: the probe repaired a loss.
    pcb->probe_verdict = 0;
    pcb->probe_floor_steps = 0;
  }
}

// A path that reorders (a client behind the engine, Wi-Fi) brings the third duplicate
// ACK with nothing lost. Each report of bytes received twice inside the recovery's
// range answers one of its resends; once every resend is answered so, and the first
// byte the peer lacked among them, nothing was lost and the windows it halved come
// back (RFC 2883, section 5).
void tcp_undo_judge(tcp_pcb* pcb, const uint32_t* duplicate) {
  if (!pcb->undo_armed || duplicate == nullptr || tcp_seq_lt(duplicate[0], pcb->undo_seq) ||
      tcp_seq_geq(duplicate[0], pcb->undo_end))
    return;
  // A joined segment resent for one lost piece comes back twice for its other pieces:
  // only a report of the first byte the peer lacked shows that nothing was lost there.
  if (tcp_seq_leq(duplicate[0], pcb->undo_hole) && tcp_seq_lt(pcb->undo_hole, duplicate[1]))
    pcb->undo_hole_twice = true;
  if (pcb->undo_resends > 0) pcb->undo_resends--;
  if (pcb->undo_resends > 0 || !pcb->undo_hole_twice) return;
  pcb->undo_armed = false;
  if (pcb->cwnd < pcb->undo_cwnd) pcb->cwnd = pcb->undo_cwnd;
  if (pcb->ssthresh < pcb->undo_ssthresh) pcb->ssthresh = pcb->undo_ssthresh;
  pcb->flags = uint16_t(pcb->flags & ~TF_INFR);
}

void tcp_fine_tmr() {
  PLM_TCPIP_ON_OWNER();
  PLMTCPIPBusyScope busy(__func__);
  gFineAsked = false;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->unacked == nullptr) continue;
    tcp_rto_check(pcb);
    tcp_probe_check(pcb);
    tcp_send_timers_update(pcb);
  }
}
