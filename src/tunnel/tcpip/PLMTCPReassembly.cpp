// The out-of-order queue: segments that arrive beyond a hole wait here, inside the
// receive window, until the hole is filled; their blocks are announced in SACK options
// so the peer resends only what is missing.
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

uint32_t endOf(const tcp_ooseg* s) {
  return s->seqno + s->len;
}

void freeOne(tcp_pcb* pcb, tcp_ooseg* s) {
  if (pcb != nullptr) pcb->ooseq_count--;
  if (s->p != nullptr) pbuf_free(s->p);
  plm_lwip_mem_inner_free(s);
}

// Cuts `count` bytes off the front of a queued run.
void cutFront(tcp_ooseg* s, uint32_t count) {
  if (count == 0) return;
  uint32_t left = count;
  pbuf* q = s->p;
  const uint16_t total = uint16_t(s->p->tot_len - count);
  while (q->len < left) {
    left -= q->len;
    q->tot_len = total;
    q->len = 0;
    q = q->next;
  }
  while (left > 0) {
    const uint32_t step = left > 0x7FFF ? 0x7FFF : left;
    pbuf_header(q, int16_t(-int32_t(step)));
    left -= step;
  }
  s->seqno += count;
  s->len = uint16_t(s->len - count);
}

// Cuts the run down to `length` bytes (a FIN beyond is dropped with them).
void cutBack(tcp_ooseg* s, uint16_t length) {
  if (length < s->len) {
    pbuf_realloc(s->p, length);
    s->len = length;
    s->fin = false;
  }
}

}  // namespace

bool tcp_ooseq_insert(tcp_pcb* pcb, pbuf* p, uint32_t seqno, bool fin) {
  PLM_TCPIP_ASSERT("out-of-order segment at rcv_nxt", tcp_seq_gt(seqno, pcb->rcv_nxt));
  const uint32_t windowEnd = pcb->rcv_nxt + pcb->rcv_wnd;
  if (pcb->rcv_wnd == 0 || tcp_seq_geq(seqno, windowEnd)) return false;
  tcp_ooseg probe{nullptr, p, seqno, p->tot_len, fin};
  if (tcp_seq_gt(endOf(&probe), windowEnd)) cutBack(&probe, uint16_t(windowEnd - seqno));
  if (probe.len == 0 && !probe.fin) return false;

  // The first run of its bytes the queue already holds, named once it is known they
  // are still held.
  uint32_t duplicate[2] = {0, 0};
  auto held = [&](uint32_t left, uint32_t right) {
    if (duplicate[0] == duplicate[1]) {
      duplicate[0] = left;
      duplicate[1] = right;
    } else if (duplicate[1] == left) {
      duplicate[1] = right;
    }
  };
  // Past the runs that end before it; the first one that reaches into it may cover its
  // front, or all of it.
  tcp_ooseg** at = &pcb->ooseq;
  while (*at != nullptr && tcp_seq_leq(endOf(*at), probe.seqno)) at = &(*at)->next;
  if (*at != nullptr && tcp_seq_leq((*at)->seqno, probe.seqno)) {
    if (tcp_seq_geq(endOf(*at), endOf(&probe))) {
      if (endOf(*at) == endOf(&probe) && probe.fin) (*at)->fin = true;
      held(probe.seqno, endOf(&probe));
      // The next ACK's second block is then the run holding the copy.
      pcb->sack_recent = probe.seqno;
      tcp_dsack_note(pcb, duplicate[0], duplicate[1]);
      return false;
    }
    held(probe.seqno, endOf(*at));
    cutFront(&probe, endOf(*at) - probe.seqno);
    at = &(*at)->next;
  }
  // Its record first: runs it covers go next, and a failed allocation must not leave
  // announced bytes dropped.
  auto* s = static_cast<tcp_ooseg*>(plm_lwip_mem_inner_malloc(sizeof(tcp_ooseg)));
  if (s == nullptr) return false;
  // Runs it covers wholly are replaced by it; one it reaches into keeps its bytes.
  while (*at != nullptr && tcp_seq_leq(endOf(*at), endOf(&probe))) {
    tcp_ooseg* covered = *at;
    held(covered->seqno, endOf(covered));
    if (covered->fin && endOf(covered) == endOf(&probe)) probe.fin = true;
    *at = covered->next;
    freeOne(pcb, covered);
  }
  if (*at != nullptr && tcp_seq_lt((*at)->seqno, endOf(&probe))) {
    held((*at)->seqno, endOf(&probe));
    cutBack(&probe, uint16_t((*at)->seqno - probe.seqno));
  }
  // A FIN before queued bytes is not believed: nothing lies beyond the end.
  if (probe.fin && *at != nullptr) probe.fin = false;

  if (pcb->ooseq_count >= tcpip::kOutOfOrderMaxSegments) {
    // Full: it waits for a resend. Nothing queued makes room: every run was announced,
    // and a peer takes back a block it was told is held only at a time-out, when it
    // resends its whole flight. Nothing was covered (that would have made room), so a
    // copied front is still held.
    plm_lwip_mem_inner_free(s);
    if (duplicate[0] != duplicate[1]) pcb->sack_recent = duplicate[0];
    tcp_dsack_note(pcb, duplicate[0], duplicate[1]);
    return false;
  }
  *s = probe;
  s->next = *at;
  *at = s;
  pcb->ooseq_count++;
  pcb->sack_recent = s->seqno;
  // The copied bytes join the new ones in one run (adjacent, or replaced by them).
  tcp_dsack_note(pcb, duplicate[0], duplicate[1]);
  return true;
}

tcp_ooseg* tcp_ooseq_take_contiguous(tcp_pcb* pcb, bool* fin) {
  *fin = false;
  tcp_ooseg* taken = nullptr;
  tcp_ooseg** tail = &taken;
  while (pcb->ooseq != nullptr && tcp_seq_leq(pcb->ooseq->seqno, pcb->rcv_nxt)) {
    tcp_ooseg* s = pcb->ooseq;
    pcb->ooseq = s->next;
    pcb->ooseq_count--;
    s->next = nullptr;
    if (tcp_seq_leq(endOf(s), pcb->rcv_nxt) && !(s->fin && endOf(s) == pcb->rcv_nxt)) {
      freeOne(nullptr, s);
      continue;
    }
    cutFront(s, pcb->rcv_nxt - s->seqno);
    // What was queued lay inside the window then; the window's right edge never moves
    // back, so it still does.
    const uint32_t length = s->len + (s->fin ? 1u : 0u);
    PLM_TCPIP_ASSERT("queued data beyond the window", length <= pcb->rcv_wnd);
    pcb->rcv_nxt += length;
    pcb->rcv_wnd -= length;
    *tail = s;
    tail = &s->next;
    if (s->fin) {
      *fin = true;
      // Nothing lies beyond the end of the stream.
      tcp_oosegs_free(pcb->ooseq);
      pcb->ooseq = nullptr;
      pcb->ooseq_count = 0;
      break;
    }
  }
  return taken;
}

int tcp_ooseq_sack_blocks(const tcp_pcb* pcb, uint32_t (*blocks)[2], int max) {
  int count = 0;
  int recent = -1;
  // Adjacent runs make one block.
  uint32_t runs[tcpip::kOutOfOrderMaxSegments][2];
  int runCount = 0;
  for (const tcp_ooseg* s = pcb->ooseq; s != nullptr; s = s->next) {
    if (runCount > 0 && runs[runCount - 1][1] == s->seqno) {
      runs[runCount - 1][1] = endOf(s);
    } else {
      runs[runCount][0] = s->seqno;
      runs[runCount][1] = endOf(s);
      runCount++;
    }
    if (recent < 0 && tcp_seq_between(pcb->sack_recent, s->seqno, endOf(s))) recent = runCount - 1;
  }
  // The block holding the latest segment first, then the others from the hole on.
  if (recent >= 0 && count < max) {
    blocks[count][0] = runs[recent][0];
    blocks[count][1] = runs[recent][1];
    count++;
  }
  for (int i = 0; i < runCount && count < max; i++) {
    if (i == recent) continue;
    blocks[count][0] = runs[i][0];
    blocks[count][1] = runs[i][1];
    count++;
  }
  return count;
}

void tcp_oosegs_free(tcp_ooseg* s) {
  while (s != nullptr) {
    tcp_ooseg* next = s->next;
    freeOne(nullptr, s);
    s = next;
  }
}
