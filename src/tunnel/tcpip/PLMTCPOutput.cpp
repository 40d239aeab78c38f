// The sending side: written bytes become segments, segments leave as the windows
// allow, and acknowledgements, resets, probes and retransmissions are built here.
#include <algorithm>
#include <cstring>

#include "tunnel/tcpip/PLMInetChecksum.h"
#include "tunnel/tcpip/PLMNetif.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

thread_local constinit bool tcp_checksum_offload = false;
thread_local constinit uint16_t tcp_largest_datagram = 0;

void tcp_set_offloads(bool checksum, uint16_t largestDatagram) {
  tcp_checksum_offload = checksum;
  // Joined segments need the device to sum them: without it each leaves alone.
  tcp_largest_datagram = checksum ? largestDatagram : 0;
}

namespace {

constexpr uint32_t kHeaderWords = tcpip::kTCPHeaderLength / 4;
// Segments of one joined datagram: 64 KiB of the smallest MSS worth joining.
constexpr int kMaxJoined = 64;
// Buffers of one joined datagram (the first segment's chain, then the data of the
// others): each becomes one piece of the device's write.
constexpr int kMaxJoinedBuffers = 2 * kMaxJoined;
// Buffers of one queued segment: every small write joined onto the last unsent segment
// adds one, and past this a write starts a segment of its own.
constexpr uint8_t kMaxSegmentBuffers = 32;
static_assert(kMaxSegmentBuffers < kMaxJoinedBuffers);
// SACK blocks in one ACK: four fit the 40 bytes of options when no timestamps ride along.
constexpr int kMaxSackBlocks = 4;

// A segment record over a chain whose payload starts with room for the TCP header.
tcp_seg* createSegment(tcp_pcb* pcb, pbuf* p, uint8_t flags, uint32_t seqno, uint8_t optflags) {
  tcp_seg* seg = static_cast<tcp_seg*>(plm_lwip_mem_inner_malloc(sizeof(tcp_seg)));
  if (seg == nullptr) {
    pbuf_free(p);
    return nullptr;
  }
  const uint8_t optlen = tcp_options_length(optflags);
  seg->flags = optflags;
  seg->marks = 0;
  seg->next = nullptr;
  seg->p = p;
  seg->len = uint16_t(p->tot_len - optlen);
  if (pbuf_header(p, int16_t(tcpip::kTCPHeaderLength))) {
    tcp_seg_free(seg);
    return nullptr;
  }
  PLM_TCPIP_ASSERT("check that first pbuf can hold struct tcp_hdr", p->len >= tcpip::kTCPHeaderLength + optlen);
  seg->tcphdr = static_cast<tcp_hdr*>(p->payload);
  seg->tcphdr->src = lwip_htons(pcb->local_port);
  seg->tcphdr->dest = lwip_htons(pcb->remote_port);
  seg->tcphdr->seqno = lwip_htonl(seqno);
  seg->tcphdr->ackno = 0;
  tcph_set_hdrlen_flags(seg->tcphdr, uint8_t(kHeaderWords + optlen / 4), flags);
  seg->tcphdr->wnd = 0;
  seg->tcphdr->chksum = 0;
  seg->tcphdr->urgp = 0;
  return seg;
}

// The window field: scaled by our shift, except in a segment that carries the
// window-scale option (a SYN, whose window is never scaled).
uint16_t windowField(const tcp_pcb* pcb, bool carriesScaleOption) {
  const uint32_t w = carriesScaleOption ? pcb->rcv_ann_wnd : (pcb->rcv_ann_wnd >> pcb->rcv_scale);
  return uint16_t(w > 0xFFFF ? 0xFFFF : w);
}

// A header-only (or header plus `datalen` bytes) segment with the current ACK and
// window, ready for checksum and output.
pbuf* allocHeader(tcp_pcb* pcb, uint16_t datalen, uint32_t seqnoNetworkOrder) {
  pbuf* p = pbuf_alloc(PBUF_IP, uint16_t(tcpip::kTCPHeaderLength + datalen), PBUF_RAM);
  if (p == nullptr) return nullptr;
  tcp_hdr* h = static_cast<tcp_hdr*>(p->payload);
  h->src = lwip_htons(pcb->local_port);
  h->dest = lwip_htons(pcb->remote_port);
  h->seqno = seqnoNetworkOrder;
  h->ackno = lwip_htonl(pcb->rcv_nxt);
  tcph_set_hdrlen_flags(h, uint8_t(kHeaderWords), TCP_ACK);
  h->wnd = lwip_htons(windowField(pcb, false));
  h->chksum = 0;
  h->urgp = 0;
  pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
  return p;
}

void sendWithChecksum(pbuf* p, const ip_addr_t* local, const ip_addr_t* remote, uint8_t ttl, uint8_t tos) {
  tcp_hdr* h = static_cast<tcp_hdr*>(p->payload);
  if (tcp_checksum_offload) {
    h->chksum = inet_chksum_pseudo_partial(local, remote, IP_PROTO_TCP, p->tot_len);
    p->flags |= PBUF_FLAG_CSUM_PARTIAL;
  } else {
    h->chksum = inet_chksum_pseudo(p, local, remote, IP_PROTO_TCP, p->tot_len);
    p->flags = uint8_t(p->flags & ~PBUF_FLAG_CSUM_PARTIAL);
  }
  ip_output(p, local, remote, ttl, tos, IP_PROTO_TCP);
}

void sendReset(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip,
               uint16_t local_port, uint16_t remote_port, uint16_t window) {
  pbuf* p = pbuf_alloc(PBUF_IP, tcpip::kTCPHeaderLength, PBUF_RAM);
  if (p == nullptr) return;
  tcp_hdr* h = static_cast<tcp_hdr*>(p->payload);
  h->src = lwip_htons(local_port);
  h->dest = lwip_htons(remote_port);
  h->seqno = lwip_htonl(seqno);
  h->ackno = lwip_htonl(ackno);
  tcph_set_hdrlen_flags(h, uint8_t(kHeaderWords), TCP_RST | TCP_ACK);
  h->wnd = lwip_htons(window);
  h->chksum = 0;
  h->urgp = 0;
  sendWithChecksum(p, local_ip, remote_ip, tcpip::kTimeToLive, 0);
  pbuf_free(p);
}

// `payload`: the datagram's TCP payload, more than the segment's own when segments
// joined it (outputJoined).
void outputSegment(tcp_seg* seg, tcp_pcb* pcb, uint32_t payload) {
  const bool scaleOption = seg->flags & TF_SEG_OPTS_WND_SCALE;
  seg->tcphdr->ackno = lwip_htonl(pcb->rcv_nxt);
  seg->tcphdr->wnd = lwip_htons(windowField(pcb, scaleOption));
  pcb->rcv_ann_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
  uint8_t* opts = reinterpret_cast<uint8_t*>(seg->tcphdr + 1);
  if (seg->flags & TF_SEG_OPTS_MSS) {
    const uint8_t mss[4] = {2, 4, uint8_t(tcpip::kMss >> 8), uint8_t(tcpip::kMss & 0xFF)};
    std::memcpy(opts, mss, 4);
    opts += 4;
  }
  if (seg->flags & TF_SEG_OPTS_SACK_PERM) {
    const uint8_t sackPermitted[4] = {1, 1, 4, 2};
    std::memcpy(opts, sackPermitted, 4);
    opts += 4;
  }
  if (scaleOption) {
    const uint8_t scale[4] = {1, 3, 3, tcpip::kOwnWindowScale};
    std::memcpy(opts, scale, 4);
  }
  if (!pcb->rtx_running) tcp_rtx_restart(pcb);
  if (pcb->local_ip.addr == 0) {
    netif* n = ip_route(&pcb->remote_ip);
    if (n == nullptr) return;
    pcb->local_ip = n->ip_addr;
  }
  // Only a first transmission is timed: the ACK of a resent one may answer either.
  if (!pcb->rtt_timing && tcp_seq_geq(lwip_ntohl(seg->tcphdr->seqno), pcb->snd_nxt)) {
    pcb->rtt_timing = true;
    pcb->rttest = sys_now();
    pcb->rtseq = lwip_ntohl(seg->tcphdr->seqno);
  }
  // A retransmission still carries the IP header of its last trip: start at TCP again.
  const uint16_t before = uint16_t(reinterpret_cast<uint8_t*>(seg->tcphdr) - static_cast<uint8_t*>(seg->p->payload));
  seg->p->len = uint16_t(seg->p->len - before);
  seg->p->tot_len = uint16_t(seg->p->tot_len - before);
  seg->p->payload = seg->tcphdr;
  seg->tcphdr->chksum = 0;
  // More than one of the peer's segments: the device cuts the datagram.
  seg->p->gso_size = payload > pcb->mss ? pcb->mss : 0;
  sendWithChecksum(seg->p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, pcb->tos);
  seg->p->gso_size = 0;
}

// The buffers of a segment's chain that carry data: the chain starts with its header
// (and, for copied data, the data behind it in the same buffer).
template <typename Visit>
void forEachDataBuffer(const tcp_seg* seg, Visit visit) {
  uint16_t skip = uint16_t(seg->p->tot_len - seg->len);
  for (const pbuf* q = seg->p; q != nullptr; q = q->next) {
    if (skip >= q->len) {
      skip = uint16_t(skip - q->len);
      continue;
    }
    visit(q, skip);
    skip = 0;
  }
}

int dataBufferCount(const tcp_seg* seg) {
  int count = 0;
  forEachDataBuffer(seg, [&](const pbuf*, uint16_t) { count++; });
  return count;
}

// The data of the segments after `first` in a joined run, as buffers that refer to
// it (joinableAfter keeps a run within kMaxJoinedBuffers).
struct JoinedTail {
  pbuf pieces[kMaxJoinedBuffers];
  int count = 0;
  uint16_t bytes = 0;

  void add(const tcp_seg* seg) {
    forEachDataBuffer(seg, [&](const pbuf* q, uint16_t skip) {
      PLM_TCPIP_ASSERT("JoinedTail: within kMaxJoinedBuffers", count < kMaxJoinedBuffers);
      pbuf& piece = pieces[count++];
      piece = pbuf{};
      piece.payload = static_cast<uint8_t*>(q->payload) + skip;
      piece.len = uint16_t(q->len - skip);
      piece.type = PBUF_REF;
      piece.ref = 1;
      bytes = uint16_t(bytes + piece.len);
    });
  }
  // Chains the pieces and sets their totals.
  pbuf* link() {
    uint16_t total = 0;
    for (int i = count - 1; i >= 0; i--) {
      total = uint16_t(total + pieces[i].len);
      pieces[i].tot_len = total;
      pieces[i].next = i + 1 < count ? &pieces[i + 1] : nullptr;
    }
    return count > 0 ? &pieces[0] : nullptr;
  }
};

// Sends `first` and the `joined` segments after it as one datagram: the first
// segment's header with the last one's FIN and PSH, then every segment's data. The
// segments stay as they were (each is acknowledged and retransmitted on its own).
void outputJoined(tcp_seg* first, int joined, tcp_pcb* pcb) {
  JoinedTail tail;
  const tcp_seg* last = first;
  for (int i = 0; i < joined; i++) {
    last = last->next;
    tail.add(last);
  }
  pbuf* lastOwn = first->p;
  while (lastOwn->next != nullptr) lastOwn = lastOwn->next;
  for (pbuf* q = first->p;; q = q->next) {
    q->tot_len = uint16_t(q->tot_len + tail.bytes);
    if (q == lastOwn) break;
  }
  lastOwn->next = tail.link();
  const uint16_t ownFlags = first->tcphdr->hdrlen_rsvd_flags;
  tcph_set_flag(first->tcphdr, uint8_t(tcph_flags(last->tcphdr) & (TCP_FIN | TCP_PSH)));
  outputSegment(first, pcb, uint32_t(first->len) + tail.bytes);
  first->tcphdr->hdrlen_rsvd_flags = ownFlags;
  lastOwn->next = nullptr;
  for (pbuf* q = first->p;; q = q->next) {
    q->tot_len = uint16_t(q->tot_len - tail.bytes);
    if (q == lastOwn) break;
  }
}

// How many segments after `seg` can leave with it in one datagram: data segments in
// sequence, inside `window`, up to the largest datagram and kMaxJoinedBuffers; a FIN
// ends the run.
int joinableAfter(const tcp_seg* seg, const tcp_pcb* pcb, uint32_t window) {
  if (tcp_largest_datagram == 0 || seg->len == 0 || seg->flags != 0 ||
      (tcph_flags(seg->tcphdr) & (TCP_SYN | TCP_RST | TCP_FIN)))
    return 0;
  const uint32_t room = uint32_t(tcp_largest_datagram) - tcpip::kIPHeaderLength - tcpip::kTCPHeaderLength;
  uint32_t bytes = seg->len;
  int buffers = pbuf_clen(seg->p);
  int joined = 0;
  for (const tcp_seg* n = seg->next; n != nullptr && joined + 1 < kMaxJoined; n = n->next) {
    const uint8_t flags = tcph_flags(n->tcphdr);
    if (n->len == 0 || n->flags != 0 || (flags & (TCP_SYN | TCP_RST))) break;
    if (tcp_seg_seqno(n) != tcp_seg_seqno(seg) + bytes) break;
    if (tcp_seg_seqno(n) - pcb->lastack + n->len > window || bytes + n->len > room) break;
    const int more = dataBufferCount(n);
    if (buffers + more > kMaxJoinedBuffers) break;
    buffers += more;
    bytes += n->len;
    joined++;
    if (flags & TCP_FIN) break;
  }
  return joined;
}

// The largest segment a write makes. With a device that cuts datagrams (offloads on) a
// segment carries as many whole segments of the peer as one datagram does: the queue,
// the acknowledgements and the device's write then handle one record where they
// handled up to sixteen. Either way at most half the largest window the peer offered,
// so that it can ACK every other.
uint16_t segmentSize(const tcp_pcb* pcb) {
  if (tcp_largest_datagram != 0 && pcb->mss > 0) {
    const uint32_t room = uint32_t(tcp_largest_datagram) - tcpip::kIPHeaderLength - tcpip::kTCPHeaderLength;
    const uint32_t size = std::min(room, pcb->snd_wnd_max / 2) / pcb->mss * pcb->mss;
    if (size > pcb->mss) return uint16_t(size);
  }
  const uint32_t windowMax = pcb->snd_wnd_max > 0xFFFF ? 0xFFFF : pcb->snd_wnd_max;
  const uint16_t size = uint16_t(std::min<uint32_t>(pcb->mss, windowMax / 2));
  return size == 0 ? pcb->mss : size;
}

}  // namespace

bool tcp_split_segment(tcp_pcb* pcb, tcp_seg* seg, uint16_t keep) {
  PLM_TCPIP_ASSERT("tcp_split_segment: cut inside the data", keep > 0 && keep < seg->len);
  const uint8_t flags = tcph_flags(seg->tcphdr);
  pbuf* head = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_RAM);
  if (head == nullptr) return false;
  tcp_seg* rest = createSegment(pcb, head, uint8_t(flags & (TCP_PSH | TCP_FIN)), tcp_seg_seqno(seg) + keep, 0);
  if (rest == nullptr) return false;
  // The buffer that holds the cut, and where in it.
  const uint32_t cut = uint32_t(seg->p->tot_len - seg->len) + keep;
  uint32_t before = 0;
  pbuf* q = seg->p;
  while (before + q->len <= cut) {
    before += q->len;
    q = q->next;
  }
  const uint16_t within = uint16_t(cut - before);
  const uint8_t buffersBefore = pbuf_clen(seg->p);
  pbuf* moved;
  if (within > 0) {
    moved = pbuf_tail_of(q, within);
    if (moved == nullptr) {
      tcp_seg_free(rest);
      return false;
    }
    moved->next = q->next;
    moved->tot_len = uint16_t(moved->len + (q->next != nullptr ? q->next->tot_len : 0));
    q->next = nullptr;
    q->len = within;
  } else {
    moved = q;
    pbuf* last = seg->p;
    while (last->next != q) last = last->next;
    last->next = nullptr;
  }
  const uint16_t removed = uint16_t(seg->len - keep);
  for (pbuf* r = seg->p; r != nullptr; r = r->next) r->tot_len = uint16_t(r->tot_len - removed);
  pbuf_cat(rest->p, moved);
  rest->len = removed;
  rest->marks = seg->marks;
  seg->len = keep;
  seg->tcphdr->hdrlen_rsvd_flags = uint16_t(seg->tcphdr->hdrlen_rsvd_flags & ~lwip_htons(TCP_PSH | TCP_FIN));
  rest->next = seg->next;
  seg->next = rest;
  // A copied tail has no spare room behind it for the next small write.
  if (rest->next == nullptr && within > 0) pcb->unsent_oversize = 0;
  if (pcb->unacked_last == seg) pcb->unacked_last = rest;
  const uint32_t buffers = uint32_t(pcb->snd_queuelen) + pbuf_clen(seg->p) + pbuf_clen(rest->p) - buffersBefore;
  pcb->snd_queuelen = uint16_t(std::min<uint32_t>(buffers, 0xFFFF));
  return true;
}

namespace {

// Whether `seg` fits in the window now; a segment of several of the peer's segments
// that fits only in part is cut after the whole ones that fit.
bool fitsWindow(tcp_pcb* pcb, tcp_seg* seg, uint32_t window) {
  if (tcp_seg_seqno(seg) - pcb->lastack + seg->len <= window) return true;
  const int32_t room = int32_t(pcb->lastack + window - tcp_seg_seqno(seg));
  if (room < int32_t(pcb->mss) || seg->len <= pcb->mss) return false;
  const uint32_t keep = uint32_t(room) / pcb->mss * pcb->mss;
  return keep < seg->len && tcp_split_segment(pcb, seg, uint16_t(keep));
}

bool nagleAllowsOutput(const tcp_pcb* pcb) {
  return pcb->unacked == nullptr || (pcb->flags & (TF_NODELAY | TF_INFR)) ||
         (pcb->unsent != nullptr && (pcb->unsent->next != nullptr || pcb->unsent->len >= pcb->mss)) ||
         pcb->snd_buf == 0 || pcb->snd_queuelen >= tcpip::kSendQueueLength;
}

tcp_seg* lastOf(tcp_seg* seg) {
  if (seg == nullptr) return nullptr;
  while (seg->next != nullptr) seg = seg->next;
  return seg;
}

// The last unsent segment when the next byte written follows it: a resend waiting in
// the unsent queue ends below that (the peer holds what follows it), and bytes or a FIN
// joined to it would go out at the wrong sequence numbers.
tcp_seg* extendableTail(const tcp_pcb* pcb, tcp_seg* tail) {
  return tail != nullptr && tcp_seg_seqno(tail) + tcp_tcplen(tail) == pcb->snd_lbb ? tail : nullptr;
}

// A write being prepared: nothing in it touches the connection until commitWrite.
struct PendingWrite {
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;
  uint8_t apiflags = 0;
  bool copy = false;
  pbuf_owner* owner = nullptr;  // referred bytes: each buffer over them holds the owner
  uint16_t mssLocal = 0;
  uint32_t queuelen = 0;
  uint16_t pos = 0;
  uint16_t oversizeUsed = 0;
  uint16_t oversize = 0;
  uint16_t newOversize = 0;
  pbuf* concat = nullptr;    // appended to the last unsent segment on success
  tcp_seg* queue = nullptr;  // new segments
  tcp_seg* lastNew = nullptr;
  tcp_seg* tail = nullptr;        // the unsent queue's last segment: new ones follow it
  tcp_seg* lastUnsent = nullptr;  // the same when it takes more bytes (extendableTail)
  uint16_t extendedLength = 0;
};

err_t failWrite(tcp_pcb* pcb, PendingWrite& w) {
  pbuf_free(w.concat);
  tcp_segs_free(w.queue);
  pcb->flags |= TF_NAGLEMEMERR;
  return ERR_MEM;
}

// ERR_CONN in a state that sends no data; ERR_MEM when the send buffer or queue is full.
err_t admitWrite(tcp_pcb* pcb, uint16_t length) {
  if (pcb->state != tcp_state::ESTABLISHED && pcb->state != tcp_state::CLOSE_WAIT &&
      pcb->state != tcp_state::SYN_SENT && pcb->state != tcp_state::SYN_RCVD)
    return ERR_CONN;
  if (length == 0) return ERR_OK;
  if (length > pcb->snd_buf || pcb->snd_queuelen >= tcpip::kSendQueueLength) {
    pcb->flags |= TF_NAGLEMEMERR;
    return ERR_MEM;
  }
  if (pcb->snd_queuelen != 0) {
    PLM_TCPIP_ASSERT("tcp_write: pbufs on queue => at least one queue non-empty",
                     pcb->unacked != nullptr || pcb->unsent != nullptr);
  } else {
    PLM_TCPIP_ASSERT("tcp_write: no pbufs on queue => both queues empty",
                     pcb->unacked == nullptr && pcb->unsent == nullptr);
  }
  return ERR_OK;
}

// A buffer over the caller's next `length` bytes: holding their owner when they are lent,
// bare when the caller keeps them until acknowledged.
pbuf* referringBuffer(const PendingWrite& w, uint16_t length) {
  if (w.owner != nullptr) return pbuf_alloc_owned(w.bytes + w.pos, length, w.owner);
  pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_ROM);
  if (p != nullptr) p->payload = const_cast<uint8_t*>(w.bytes + w.pos);
  return p;
}

// Steps 1 and 2: the bytes the last unsent segment still takes below the segment size
// (which shrinks when the peer announces a smaller MSS). False when memory ran out.
bool fillLastUnsent(tcp_pcb* pcb, PendingWrite& w) {
  if (w.lastUnsent == nullptr) {
    PLM_TCPIP_ASSERT("unsent_oversize mismatch (pcb->unsent is NULL)", w.tail != nullptr || pcb->unsent_oversize == 0);
    return true;
  }
  const uint32_t space = w.lastUnsent->len < w.mssLocal ? uint32_t(w.mssLocal - w.lastUnsent->len) : 0;
  // 1: the spare room after its data (only copied bytes fit there).
  if (w.oversize > 0 && w.copy) {
    w.oversizeUsed = uint16_t(std::min<uint32_t>({w.oversize, w.length, space}));
    w.pos = w.oversizeUsed;
    w.oversize = uint16_t(w.oversize - w.oversizeUsed);
  }
  // 2: a new buffer chained to it while it has room and its chain is not too long.
  if (w.pos < w.length && space > w.oversizeUsed && w.lastUnsent->len > 0 &&
      pbuf_clen(w.lastUnsent->p) < kMaxSegmentBuffers) {
    const uint16_t piece = uint16_t(std::min<uint32_t>(space - w.oversizeUsed, uint32_t(w.length - w.pos)));
    if (w.copy) {
      w.concat = pbuf_alloc(PBUF_RAW, piece, PBUF_RAM);
      if (w.concat == nullptr) return false;
      std::memcpy(w.concat->payload, w.bytes + w.pos, piece);
    } else {
      w.concat = referringBuffer(w, piece);
      if (w.concat == nullptr) return false;
    }
    w.extendedLength = piece;
    w.pos = uint16_t(w.pos + piece);
    w.queuelen += pbuf_clen(w.concat);
    if (w.queuelen > tcpip::kSendQueueLength) return false;
  }
  return true;
}

// One new segment's buffer: a copy with spare room behind it when later small writes
// will follow (Nagle or more-data), or a reference to the caller's bytes.
pbuf* segmentBuffer(tcp_pcb* pcb, PendingWrite& w, uint16_t seglen) {
  if (w.copy) {
    uint16_t extra = 0;
    if ((w.apiflags & TCP_WRITE_FLAG_MORE) ||
        (!(pcb->flags & TF_NODELAY) && (w.queue != nullptr || pcb->unsent != nullptr || pcb->unacked != nullptr)))
      extra = uint16_t(std::min<uint32_t>(tcpip::kOversize, uint32_t(w.mssLocal - seglen)));
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, uint16_t(seglen + extra), PBUF_RAM);
    if (p == nullptr) return nullptr;
    PLM_TCPIP_ASSERT("tcp_write: check that first pbuf can hold the complete seglen", p->len >= seglen);
    std::memcpy(p->payload, w.bytes + w.pos, seglen);
    pbuf_realloc(p, seglen);  // the extra room stays allocated behind the data
    w.newOversize = extra;
    return p;
  }
  pbuf* ref = referringBuffer(w, seglen);
  if (ref == nullptr) return nullptr;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_RAM);
  if (p == nullptr) {
    pbuf_free(ref);
    return nullptr;
  }
  pbuf_cat(p, ref);
  w.newOversize = 0;
  return p;
}

// Step 3: the rest as new segments of at most the segment size. False when memory ran out.
bool queueNewSegments(tcp_pcb* pcb, PendingWrite& w) {
  w.newOversize = w.oversize;
  while (w.pos < w.length) {
    const uint16_t seglen = uint16_t(std::min<uint32_t>(uint32_t(w.length - w.pos), w.mssLocal));
    pbuf* p = segmentBuffer(pcb, w, seglen);
    if (p == nullptr) return false;
    w.queuelen += pbuf_clen(p);
    if (w.queuelen > tcpip::kSendQueueLength) {
      pbuf_free(p);
      return false;
    }
    tcp_seg* seg = createSegment(pcb, p, 0, pcb->snd_lbb + w.pos, 0);
    if (seg == nullptr) return false;
    if (w.queue == nullptr)
      w.queue = seg;
    else
      w.lastNew->next = seg;
    w.lastNew = seg;
    w.pos = uint16_t(w.pos + seglen);
  }
  return true;
}

void commitWrite(tcp_pcb* pcb, const PendingWrite& w) {
  tcp_seg* lastUnsent = w.lastUnsent;
  if (w.oversizeUsed > 0) {
    pbuf* last = lastUnsent->p;
    while (last->next != nullptr) last = last->next;
    // The spare room lies right behind the last buffer's data.
    std::memcpy(static_cast<uint8_t*>(last->payload) + last->len, w.bytes, w.oversizeUsed);
    for (pbuf* q = lastUnsent->p; q != nullptr; q = q->next) q->tot_len = uint16_t(q->tot_len + w.oversizeUsed);
    last->len = uint16_t(last->len + w.oversizeUsed);
    lastUnsent->len = uint16_t(lastUnsent->len + w.oversizeUsed);
  }
  // Spare room behind the old last buffer is unusable once anything follows it.
  pcb->unsent_oversize = (w.queue != nullptr || w.concat != nullptr) ? w.newOversize : w.oversize;
  if (w.concat != nullptr) {
    PLM_TCPIP_ASSERT("tcp_write: cannot concatenate when pcb->unsent is empty", lastUnsent != nullptr);
    pbuf_cat(lastUnsent->p, w.concat);
    lastUnsent->len = uint16_t(lastUnsent->len + w.extendedLength);
    if (w.queue == nullptr) pcb->unsent_oversize = 0;
  }
  if (w.tail == nullptr)
    pcb->unsent = w.queue;
  else
    w.tail->next = w.queue;
  pcb->snd_lbb += w.length;
  pcb->snd_buf -= w.length;
  pcb->snd_queuelen = uint16_t(w.queuelen);
  PLM_TCPIP_ASSERT("tcp_write: valid queue length", pcb->snd_queuelen == 0 || pcb->unacked || pcb->unsent);
  tcp_seg* last = w.lastNew ? w.lastNew : lastUnsent;
  if (last != nullptr && !(w.apiflags & TCP_WRITE_FLAG_MORE)) tcph_set_flag(last->tcphdr, TCP_PSH);
}

err_t writeBytes(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t apiflags, pbuf_owner* owner) {
  PLM_TCPIP_ASSERT("tcp_write: arg == NULL (programmer violates API)", data != nullptr || length == 0);
  PendingWrite w;
  w.mssLocal = segmentSize(pcb);
  const err_t admitted = admitWrite(pcb, length);
  if (admitted != ERR_OK || length == 0) return admitted;

  w.bytes = static_cast<const uint8_t*>(data);
  w.length = length;
  w.apiflags = apiflags;
  w.owner = owner;
  w.copy = owner == nullptr && (apiflags & TCP_WRITE_FLAG_COPY);
  w.queuelen = pcb->snd_queuelen;
  w.tail = lastOf(pcb->unsent);
  w.lastUnsent = extendableTail(pcb, w.tail);
  w.oversize = w.lastUnsent != nullptr ? pcb->unsent_oversize : 0;
  if (!fillLastUnsent(pcb, w) || !queueNewSegments(pcb, w)) return failWrite(pcb, w);
  commitWrite(pcb, w);
  return ERR_OK;
}

}  // namespace

err_t tcp_write(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t apiflags) {
  PLM_TCPIP_ON_OWNER();
  return writeBytes(pcb, data, length, apiflags, nullptr);
}

err_t tcp_write_owned(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t apiflags, pbuf_owner* owner) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("tcp_write_owned: owner held (programmer violates API)", owner != nullptr && owner->references > 0);
  return writeBytes(pcb, data, length, uint8_t(apiflags & ~TCP_WRITE_FLAG_COPY), owner);
}

err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags) {
  PLM_TCPIP_ASSERT("tcp_enqueue_flags: need either TCP_SYN or TCP_FIN in flags (programmer violates API)",
                   (flags & (TCP_SYN | TCP_FIN)) != 0);
  if (pcb->snd_queuelen >= tcpip::kSendQueueLength && !(flags & TCP_FIN)) {
    pcb->flags |= TF_NAGLEMEMERR;
    return ERR_MEM;
  }
  uint8_t optflags = 0;
  if (flags & TCP_SYN) {
    optflags = TF_SEG_OPTS_MSS;
    if (pcb->state != tcp_state::SYN_RCVD || (pcb->flags & TF_WND_SCALE)) optflags |= TF_SEG_OPTS_WND_SCALE;
    if (pcb->flags & TF_SACK) optflags |= TF_SEG_OPTS_SACK_PERM;
  }
  const uint8_t optlen = tcp_options_length(optflags);
  // A FIN takes no room: a close with the whole buffer in flight still ends in order.
  if (pcb->snd_buf == 0 && !(flags & TCP_FIN)) {
    pcb->flags |= TF_NAGLEMEMERR;
    return ERR_MEM;
  }
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, optlen, PBUF_RAM);
  if (p == nullptr) {
    pcb->flags |= TF_NAGLEMEMERR;
    return ERR_MEM;
  }
  PLM_TCPIP_ASSERT("tcp_enqueue_flags: check that first pbuf can hold optlen", p->len >= optlen);
  tcp_seg* seg = createSegment(pcb, p, flags, pcb->snd_lbb, optflags);
  if (seg == nullptr) {
    pcb->flags |= TF_NAGLEMEMERR;
    return ERR_MEM;
  }
  PLM_TCPIP_ASSERT("tcp_enqueue_flags: invalid segment length", seg->len == 0);
  tcp_seg* last = lastOf(pcb->unsent);
  if (last == nullptr)
    pcb->unsent = seg;
  else
    last->next = seg;
  pcb->unsent_oversize = 0;
  pcb->snd_lbb++;
  if (pcb->snd_buf > 0) pcb->snd_buf--;
  if (flags & TCP_FIN) pcb->flags |= TF_FIN;
  pcb->snd_queuelen = uint16_t(pcb->snd_queuelen + pbuf_clen(seg->p));
  PLM_TCPIP_ASSERT("tcp_enqueue_flags: invalid queue length", pcb->snd_queuelen != 0);
  return ERR_OK;
}

err_t tcp_send_fin(tcp_pcb* pcb) {
  tcp_seg* last = extendableTail(pcb, lastOf(pcb->unsent));
  if (last != nullptr && (tcph_flags(last->tcphdr) & (TCP_SYN | TCP_FIN | TCP_RST)) == 0) {
    // The FIN rides on the last data segment; it takes one sequence number.
    tcph_set_flag(last->tcphdr, TCP_FIN);
    pcb->flags |= TF_FIN;
    pcb->snd_lbb++;
    if (pcb->snd_buf > 0) pcb->snd_buf--;
    return ERR_OK;
  }
  return tcp_enqueue_flags(pcb, TCP_FIN);
}

err_t tcp_output(tcp_pcb* pcb) {
  PLM_TCPIP_ON_OWNER();
  PLM_TCPIP_ASSERT("don't call tcp_output for listen-pcbs", pcb->state != tcp_state::LISTEN);
  // Input processing sends once it is done with this connection.
  if (tcp_input_pcb == pcb) return ERR_OK;
  const uint32_t window = tcp_send_window(pcb);
  tcp_seg* seg = pcb->unsent;
  if ((pcb->flags & TF_ACK_NOW) && (seg == nullptr || !fitsWindow(pcb, seg, window))) {
    return tcp_send_empty_ack(pcb);
  }
  // Data segments carry no SACK blocks: a duplicate's report goes on an ACK of its own.
  if (pcb->dsack_pending) tcp_send_empty_ack(pcb);
  tcp_seg* useg = pcb->unacked_last;
  const uint32_t sentBefore = pcb->snd_nxt;
  while (seg != nullptr && fitsWindow(pcb, seg, window)) {
    PLM_TCPIP_ASSERT("RST not expected here!", (tcph_flags(seg->tcphdr) & TCP_RST) == 0);
    // A resend never waits for Nagle: what is in flight may be held data the peer
    // cannot acknowledge before it.
    if (!nagleAllowsOutput(pcb) && !(pcb->flags & (TF_NAGLEMEMERR | TF_FIN)) &&
        !tcp_seq_lt(tcp_seg_seqno(seg), pcb->snd_nxt))
      break;
    const int joined = joinableAfter(seg, pcb, window);
    if (pcb->state != tcp_state::SYN_SENT) {
      tcp_seg* s = seg;
      for (int i = 0; i <= joined; i++, s = s->next) tcph_set_flag(s->tcphdr, TCP_ACK);
      pcb->flags = uint16_t(pcb->flags & ~(TF_ACK_DELAY | TF_ACK_NOW));
    }
    if (joined > 0)
      outputJoined(seg, joined, pcb);
    else
      outputSegment(seg, pcb, seg->len);
    // Each segment sent moves to the unacknowledged queue, in sequence order.
    for (int i = 0; i <= joined; i++) {
      pcb->unsent = seg->next;
      const uint32_t end = tcp_seg_seqno(seg) + tcp_tcplen(seg);
      if (tcp_seq_lt(pcb->snd_nxt, end)) pcb->snd_nxt = end;
      if (tcp_tcplen(seg) > 0) {
        seg->next = nullptr;
        if (pcb->unacked == nullptr) {
          pcb->unacked = seg;
          useg = seg;
        } else if (tcp_seq_lt(tcp_seg_seqno(seg), tcp_seg_seqno(useg))) {
          // A retransmission: keep the queue in sequence order.
          tcp_seg** at = &pcb->unacked;
          while (*at != nullptr && tcp_seq_lt(tcp_seg_seqno(*at), tcp_seg_seqno(seg))) at = &(*at)->next;
          seg->next = *at;
          *at = seg;
        } else {
          useg->next = seg;
          useg = seg;
        }
      } else {
        tcp_seg_free(seg);
      }
      seg = pcb->unsent;
    }
  }
  pcb->unacked_last = useg;
  if (pcb->unsent == nullptr) pcb->unsent_oversize = 0;
  pcb->flags = uint16_t(pcb->flags & ~TF_NAGLEMEMERR);
  if (pcb->snd_nxt != sentBefore) {
    tcp_probe_rearm(pcb);
    tcp_send_timers_update(pcb);
  }
  return ERR_OK;
}

err_t tcp_send_empty_ack(tcp_pcb* pcb) {
  // With segments held beyond a hole, the ACK names them (NOP, NOP, then the blocks):
  // the peer resends only what is missing. Data received twice goes first, once.
  uint32_t blocks[kMaxSackBlocks][2];
  int count = 0;
  if (pcb->flags & TF_SACK) {
    if (pcb->dsack_pending) {
      blocks[0][0] = pcb->dsack[0];
      blocks[0][1] = pcb->dsack[1];
      count = 1;
    }
    count += tcp_ooseq_sack_blocks(pcb, blocks + count, kMaxSackBlocks - count);
  }
  const uint16_t optlen = count > 0 ? uint16_t(4 + 8 * count) : 0;
  pbuf* p = allocHeader(pcb, optlen, lwip_htonl(pcb->snd_nxt));
  if (p == nullptr) return ERR_BUF;
  if (count > 0) {
    tcp_hdr* h = static_cast<tcp_hdr*>(p->payload);
    tcph_set_hdrlen_flags(h, uint8_t(kHeaderWords + optlen / 4), TCP_ACK);
    uint8_t* o = reinterpret_cast<uint8_t*>(h + 1);
    *o++ = 1;
    *o++ = 1;
    *o++ = 5;
    *o++ = uint8_t(2 + 8 * count);
    for (int i = 0; i < count; i++) {
      const uint32_t edges[2] = {lwip_htonl(blocks[i][0]), lwip_htonl(blocks[i][1])};
      std::memcpy(o, edges, 8);
      o += 8;
    }
  }
  pcb->flags = uint16_t(pcb->flags & ~(TF_ACK_DELAY | TF_ACK_NOW));
  pcb->dsack_pending = false;
  sendWithChecksum(p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, pcb->tos);
  pbuf_free(p);
  return ERR_OK;
}

void tcp_rst(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip, uint16_t local_port,
             uint16_t remote_port) {
  // The full receive window shifted by our scale.
  sendReset(seqno, ackno, local_ip, remote_ip, local_port, remote_port,
            uint16_t(tcpip::kWindowScaled >> tcpip::kOwnWindowScale));
}

void tcp_rst_zero_window(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip,
                         uint16_t local_port, uint16_t remote_port) {
  sendReset(seqno, ackno, local_ip, remote_ip, local_port, remote_port, 0);
}

void tcp_keepalive(tcp_pcb* pcb) {
  pbuf* p = allocHeader(pcb, 0, lwip_htonl(pcb->snd_nxt - 1));
  if (p == nullptr) return;
  sendWithChecksum(p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, 0);
  pbuf_free(p);
}

void tcp_zero_window_probe(tcp_pcb* pcb) {
  tcp_seg* seg = pcb->unacked ? pcb->unacked : pcb->unsent;
  if (seg == nullptr) return;
  const bool bareFin = (tcph_flags(seg->tcphdr) & TCP_FIN) && seg->len == 0;
  pbuf* p = allocHeader(pcb, bareFin ? 0 : 1, seg->tcphdr->seqno);
  if (p == nullptr) return;
  tcp_hdr* h = static_cast<tcp_hdr*>(p->payload);
  if (bareFin) {
    tcph_set_hdrlen_flags(h, uint8_t(kHeaderWords), TCP_ACK | TCP_FIN);
  } else {
    // The segment's first data byte, wherever its headers end.
    pbuf_copy_partial(seg->p, reinterpret_cast<uint8_t*>(h + 1), 1, uint16_t(seg->p->tot_len - seg->len));
  }
  sendWithChecksum(p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, 0);
  pbuf_free(p);
}
