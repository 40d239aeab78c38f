// A flow's bytes both ways: device payloads to the parser and the path, with the
// device's window reopened only by what the path wrote; server bytes into the device
// connection as its send buffer frees, one path read at a time.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "outbound/PLMOutboundRelay.h"
#include "platform/PLMLog.h"
#include "socket/PLMReadBuffers.h"
#include "tunnel/PLMDevicePayload.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

// A server block lent to the device connection's buffers: it lives until the last of
// them is freed, on the stack's queue, from the stack's own allocator.
struct LentPayload {
  pbuf_owner owner;
  std::shared_ptr<const PLMData> block;

  static LentPayload* create(std::shared_ptr<const PLMData> block) {
    void* memory = plm_lwip_mem_inner_malloc(sizeof(LentPayload));
    if (memory == nullptr) return nullptr;
    return new (memory) LentPayload{{1, release}, std::move(block)};
  }
  static void release(pbuf_owner* owner) {
    LentPayload* lent = reinterpret_cast<LentPayload*>(owner);
    lent->~LentPayload();
    plm_lwip_mem_inner_free(lent);
  }
};
static_assert(std::is_standard_layout_v<LentPayload> && offsetof(LentPayload, owner) == 0);
static_assert(PLMTCPStack::kTowardDeviceRead >= PLMTCPConnectionRelayLengthPerRead &&
              PLMTCPStack::kTowardDeviceRead >= PLMTCPConnectionMaxTCPLengthPerRead);

// A server block whose buffer goes back to the socket reads of this thread once the
// flow's queue and the device connection's buffers are done with it.
struct ServerBlock {
  PLMData bytes;
  ~ServerBlock() { PLMReadBuffers::giveBack(std::move(bytes)); }
};

// Lent bytes pin the whole block: only a large write from a block mostly filled is
// worth it (a socket read may leave much of its capacity empty).
bool worthLending(const PLMData& block, size_t length) {
  return length >= PLMTCPStack::kReferWriteMinimum && block.size() * 2 >= block.capacity();
}

}  // namespace

err_t PLMTCPStack::receiveHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t err) {
  PLMTCPStack* self = current();
  if (self == nullptr) {
    if (p) pbuf_free(p);
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  return self->receive(self->mapOfArgument(arg), pcb, p, err);
}

err_t PLMTCPStack::receive(PLMTunnelMap* map, tcp_pcb* pcb, pbuf* p, err_t err) {
  if (map == nullptr) {
    // A detached flow's connection is closing: take what still comes and drop it.
    tcp_recv(pcb, nullptr);
    if (p) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  if (map->pcb == nullptr || map->pcb_argument == nullptr) {
    if (p) pbuf_free(p);
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  if (p == nullptr) {
    // After the payloads received before the FIN were handled.
    onQueue([index = map->id()](PLMTCPStack& self) { self.handleLocalClose(index); });
    return ERR_OK;
  }
  map->recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
  map->totalReceivedBytes += p->tot_len;
  map->totalReceivedPackets += 1;
  PLMTunnelMapPtr owner = map->shared_from_this();
  if (tunnelReceivedPayloadPool_) {
    // The read's segments wait for its end, where they are copied once into payloads
    // of the size they fill (flushTunnelReceivedPayloadPool).
    if (map->pendingSegments.empty()) tunnelReceivedPayloadPool_->push_back(owner);
    map->pendingSegments.push_back(p);
    return err;
  }
  PLMData data = payloadOf(p, 0, p->tot_len);
  pbuf_free(p);
  map->totalProcessedReceivedPackets += 1;
  onQueue([owner, data = std::move(data)](PLMTCPStack& self) mutable {
    self.handleTunnelReceivedPayload(std::move(data), owner);
  });
  return err;
}

// Appended buffer by buffer: a vector made at its size would be zeroed first, and a
// 64 KiB segment's zeroing cost as much as its copy.
void PLMTCPStack::appendPayload(PLMData& into, const pbuf* p, size_t offset, size_t length) {
  for (const pbuf* q = p; q != nullptr && length > 0; q = q->next) {
    if (offset >= q->len) {
      offset -= q->len;
      continue;
    }
    const auto* bytes = static_cast<const uint8_t*>(q->payload) + offset;
    const size_t n = std::min<size_t>(q->len - offset, length);
    into.insert(into.end(), bytes, bytes + n);
    length -= n;
    offset = 0;
  }
}

PLMData PLMTCPStack::payloadOf(const pbuf* p, size_t offset, size_t length) {
  PLMData data;
  data.reserve(length);
  appendPayload(data, p, offset, length);
  return data;
}

// A flow's first payloads (the sniffer's and the parser's) go on one by one. A busy
// flow's segments of one read join into blocks of kCoalesceChunk at most, so the path
// writes them in large blocks; each block is made at the size it fills, as the bytes
// of the whole read are known by then. A segment the device read into a block of its
// own goes on as that block, without a copy.
std::vector<PLMData> PLMTCPStack::payloadsOf(std::vector<pbuf*>& segments, bool oneByOne) {
  std::vector<PLMData> payloads;
  if (oneByOne) {
    for (const pbuf* p : segments) payloads.push_back(payloadOf(p, 0, p->tot_len));
  } else {
    size_t segment = 0;
    while (segment < segments.size()) {
      PLMData taken;
      if (PLMDevicePayload::take(segments[segment], taken)) {
        payloads.push_back(std::move(taken));
        segment++;
        continue;
      }
      // The copied run: up to the next segment that can be taken.
      size_t end = segment, left = 0;
      for (; end < segments.size(); end++) {
        if (end > segment && PLMDevicePayload::takeable(segments[end])) break;
        left += segments[end]->tot_len;
      }
      size_t offset = 0;
      while (left > 0) {
        // The block's own size, not its capacity: an allocator may round a reserve up.
        const size_t target = std::min(left, kCoalesceChunk);
        PLMData block;
        block.reserve(target);
        while (block.size() < target && segment < end) {
          const pbuf* p = segments[segment];
          const size_t n = std::min<size_t>(p->tot_len - offset, target - block.size());
          appendPayload(block, p, offset, n);
          offset += n;
          if (offset == p->tot_len) {
            segment++;
            offset = 0;
          }
        }
        left -= block.size();
        payloads.push_back(std::move(block));
      }
      segment = end;
    }
  }
  for (pbuf* p : segments) pbuf_free(p);
  segments.clear();
  return payloads;
}

void PLMTCPStack::flushTunnelReceivedPayloadPool() {
  std::vector<PLMTunnelMapPtr> pool = std::move(*tunnelReceivedPayloadPool_);
  tunnelReceivedPayloadPool_.reset();
  for (const auto& map : pool) {
    std::vector<pbuf*> segments;
    segments.swap(map->pendingSegments);
    std::vector<PLMData> pending = payloadsOf(segments, map->totalProcessedReceivedPackets <= kCoalesceAfterPayloads);
    map->totalProcessedReceivedPackets += pending.size();
    for (auto& data : pending)
      if (!data.empty()) handleTunnelReceivedPayload(std::move(data), map);
  }
}

void PLMTCPStack::handleTunnelReceivedPayload(PLMData data, const PLMTunnelMapPtr& map) {
  if (!map || map->pcb == nullptr || map->mapInfo().empty()) return;
  if (!data.empty()) {
    map->windowLengthArray.push_back(data.size());
    accountTowardServer(*map);
  }
  if (map->remoteCloseEventReceived()) return;
  if (map->isRouted()) {
    if (auto parser = parserOf(*map)) parser->parseRequest(std::move(data));
    return;
  }
  const MitMDecision decision = decideMitM(*map, data);
  createParser(*map, &decision);
  map->moveTo(PLMFlowState::kRouting, "first payload");
  cancelWaitForPayloadTimer(*map);
  askPathForConnection(*map, data, decision);
  if (map->pcb == nullptr) return;
  if (auto parser = parserOf(*map)) parser->parseRequest(std::move(data));
}

void PLMTCPStack::askPathForConnection(PLMTunnelMap& map, const std::optional<PLMData>& peek,
                                       const MitMDecision& decision) {
  if (!outboundPath_) {
    // Nothing can carry the flow: tell the device at once.
    PLMLogWarning("[PLMTCPStack] {} No outbound path: connection reset.", map.id());
    abortPcbForTunnelMap(map.id());
    return;
  }
  std::optional<std::string> source;
  if (map.isForwardingPackets()) source = map.sourceIP();
  // The record goes with the flow: its id is the flow's handle from now on.
  const PLMFlowRef flow(map.remoteInfo(), map.weak_from_this());
  if (!peek) {
    outboundPath_->addOutboundConnection(source, flow, map.destinationIP(), map.destinationPort());
    return;
  }
  outboundPath_->addOutboundConnection(source, flow, map.destinationIP(), map.destinationPort(), peek, decision.inspect,
                                       decision.pattern);
}

// ---- the wait for the first payload

void PLMTCPStack::setupWaitForPayloadTimer(const PLMTunnelMapPtr& map) {
  if (map->mapInfo().empty()) return;
  auto timer = PLMDispatchTimer::create(tcpStackQueue_, [weak = weakSelf(), index = map->id()] {
    if (auto self = weak.lock()) self->waitForPayloadFired(index, "no payload within the wait");
  });
  const auto wait = std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(kFirstPayloadWait));
  timer->schedule(wait, PLMDuration::zero());
  timer->resume();
  map->waitForPayloadTimer = timer;
  map->moveTo(PLMFlowState::kWaitingForFirstPayload, "waits for the device's first payload");
}

void PLMTCPStack::cancelWaitForPayloadTimer(PLMTunnelMap& map) {
  if (!map.waitForPayloadTimer) return;
  auto timer = std::move(map.waitForPayloadTimer);
  map.waitForPayloadTimer.reset();
  timer->cancel();
}

void PLMTCPStack::waitForPayloadFired(PLMFlowId index, std::string_view why) {
  auto map = flowForIndex(index);
  if (!map || map->isRouted()) return;
  map->moveTo(PLMFlowState::kRouting, why);
  cancelWaitForPayloadTimer(*map);
  if (!parserOf(*map)) createParser(*map, nullptr);
  askPathForConnection(*map, std::nullopt, MitMDecision{});
}

// ---- the device's FIN

void PLMTCPStack::handleLocalClose(PLMFlowId index) {
  auto map = flowForIndex(index);
  if (!map || map->pcb == nullptr) return;
  auto parser = parserOf(*map);
  if (parser && !map->remoteCloseEventReceived()) {
    // What the parser still holds of the device's bytes leaves before the end does.
    parser->endRequest();
    map = flowForIndex(index);
    if (!map || map->pcb == nullptr) return;
  }
  const bool inspecting = parser && parser->serverNameIndication();
  if (map->remoteCloseEventReceived() || inspecting) {
    // Nothing more can come from the server side (or an inspected flow, whose TLS
    // ends with the device's): close both directions now.
    closePcbForTunnelMap(index);
    return;
  }
  if (!map->isRouted()) waitForPayloadFired(index, "device FIN before any payload");
  map = flowForIndex(index);
  if (!map || map->pcb == nullptr || !outboundPath_) return;
  map->endDeviceSide("device FIN");
  // Only the device's direction ends: the server's bytes keep flowing until it ends.
  outboundPath_->shutdownWrite(map->id());
}

// ---- window reopening

void PLMTCPStack::accountTowardServer(PLMTunnelMap& map) {
  uint64_t held = 0, credit = 0;
  if (map.pcb != nullptr) {
    for (uint64_t length : map.windowLengthArray) held += length;
    held -= std::min(held, map.writtenCredit);
    credit = held + map.pcb->rcv_wnd;
  }
  map.heldTowardServer = held;
  towardServer_.change(map.creditTowardServer, credit);
  map.creditTowardServer = credit;
}

// The device may have open what the flow's grant leaves beside the bytes it holds
// unwritten. Written bytes whose window is not given back shrink the flow's credit.
void PLMTCPStack::reopenWindow(PLMTunnelMap& map, size_t entries, bool whole) {
  if (map.pcb == nullptr) return;
  entries = std::min(entries, map.windowLengthArray.size());
  map.windowLengthArray.erase(map.windowLengthArray.begin(), map.windowLengthArray.begin() + long(entries));
  const uint64_t before = map.creditTowardServer;
  accountTowardServer(map);
  tcp_pcb* pcb = map.pcb;
  // A close needs the whole window open (unread bytes would turn its FIN into a reset).
  uint64_t give = UINT32_MAX;
  if (!whole) {
    // What left the flow since its credit was last told: the bytes just written.
    const uint64_t written = before > map.creditTowardServer ? before - map.creditTowardServer : 0;
    const uint64_t grant = towardServer_.grant(map.creditTowardServer, written);
    give = grant > map.creditTowardServer ? grant - map.creditTowardServer : 0;
  }
  if (give == 0) return;
  // One opening for all the entries: at most one window update leaves.
  batchOutputDuring([&] { tcp_recved(pcb, uint32_t(std::min<uint64_t>(give, UINT32_MAX))); });
  accountTowardServer(map);
}

// The window follows the path's write reports: each report gives back the length of
// the write it answers, and the oldest entries those bytes cover reopen. Once nothing
// handed over is left unwritten, every entry reopens (an inspecting parser's writes
// need not match the device's payloads byte for byte).
void PLMTCPStack::outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& remoteInfo) {
  auto map = flowOf(remoteInfo);
  if (!map || map->writesInFlight.empty()) return;
  map->moveForwardTo(PLMFlowState::kRelaying, "the first bytes reached the server");
  map->writtenCredit += map->writesInFlight.front();
  map->writesInFlight.pop_front();
  if (map->pcb == nullptr) return;
  size_t entries = 0;
  if (map->writesInFlight.empty()) {
    entries = map->windowLengthArray.size();
    map->writtenCredit = 0;
  } else {
    while (entries < map->windowLengthArray.size() && map->windowLengthArray[entries] <= map->writtenCredit) {
      map->writtenCredit -= map->windowLengthArray[entries];
      entries++;
    }
  }
  reopenWindow(*map, entries);
}

// ---- server -> device

void PLMTCPStack::outboundPathDidConnect(PLMOutboundPath&, const PLMFlowRef& remoteInfo) {
  if (auto map = flowOf(remoteInfo)) map->moveForwardTo(PLMFlowState::kOpening, "outbound socket up");
}

void PLMTCPStack::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const PLMFlowRef& remoteInfo) {
  auto map = flowOf(remoteInfo);
  if (!map) return;
  map->moveForwardTo(PLMFlowState::kRelaying, "the server's first bytes");
  auto parser = parserOf(*map);
  if (!parser) return;
  parser->setStillParsingResponse(true);
  parser->parseResponse(std::move(data));
}

void PLMTCPStack::outboundPathDidReplyPlainRewriteData(PLMOutboundPath&, PLMData data, const PLMFlowRef& remoteInfo) {
  auto map = flowOf(remoteInfo);
  if (!map) return;
  auto parser = parserOf(*map);
  if (!parser) return;
  map->waitingForRewriteBackData = false;
  parser->parseRewriteResponse(std::move(data));
}

void PLMTCPStack::outboundPathDidUpdateRecordIndex(PLMOutboundPath&, uint64_t recordIndex,
                                                   const PLMFlowRef& remoteInfo) {
  if (auto map = flowOf(remoteInfo)) map->recordIndex = recordIndex;
}

void PLMTCPStack::handleResponseData(const PLMTunnelMapPtr& map, std::optional<PLMData> data) {
  if (map->readReservedTowardDevice) {
    map->readReservedTowardDevice = false;
    accountTowardDevice(*map);
  }
  if (data && !data->empty()) {
    auto block = std::make_shared<ServerBlock>();
    block->bytes = std::move(*data);
    map->pcbPayloadArray.push_back(std::shared_ptr<const PLMData>(block, &block->bytes));
    writePayloadToPcb(map);
    return;
  }
  if (map->remoteCloseEventReceived()) {
    writePayloadToPcb(map);
    return;
  }
  if (map->pcb == nullptr) return;
  if (!map->pcbPayloadArray.empty()) {
    map->shouldCallPathToGetMoreData = true;
    return;
  }
  map->shouldCallPathToGetMoreData = false;
  if (outboundPath_) outboundPath_->readData(map->id());
}

uint32_t PLMTCPStack::pendingBufferLengthInPcb(const tcp_pcb* pcb) {
  return tcp_sndbuf_size(pcb) - tcp_sndbuf(pcb);
}

// The flow comes as a record, not a key: a closed connection has let go of its pcb
// (and a new connection of the same addresses is another record).
void PLMTCPStack::writePayloadToPcb(const PLMTunnelMapPtr& map) {
  if (!map || map->pcb == nullptr) return;
  const PLMFlowId index = map->id();
  map->recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
  auto parser = parserOf(*map);
  if (map->pcbPayloadArray.empty() && map->remoteCloseEventReceived() &&
      !(parser && parser->hasCallbackHTTPResponsePendingData())) {
    const bool inspecting = parser && parser->isRunningMitM();
    closePcbForTunnelMap(index);
    // A broken flow stays until the device has its bytes.
    if (inspecting && !flowForIndex(index)) flushFirstQueuedSessionWithChecking(false);
    return;
  }
  tcp_pcb* pcb = map->pcb;
  if (tcp_sndbuf(pcb) == 0) return;
  if (map->pcbPayloadArray.empty()) {
    accountTowardDevice(*map);
    if (map->shouldCallPathToGetMoreData) askForMoreIfRoom(*map);
    return;
  }
  size_t& offset = map->pcbPayloadOffset;
  while (!map->pcbPayloadArray.empty() && tcp_sndbuf(pcb) > 0) {
    const std::shared_ptr<const PLMData>& block = map->pcbPayloadArray.front();
    const PLMData& first = *block;
    LentPayload* lent = nullptr;  // made at the block's first lending write
    err_t written = ERR_OK;
    while (offset < first.size() && tcp_sndbuf(pcb) > 0) {
      const size_t n = std::min<size_t>({first.size() - offset, tcp_sndbuf(pcb), kMaxWriteStep});
      if (lent == nullptr && worthLending(first, n)) {
        lent = LentPayload::create(block);
        auto& lentBlocks = map->lentTowardDevice;
        if (lent != nullptr && (lentBlocks.empty() || lentBlocks.back().lock() != block)) lentBlocks.push_back(block);
      }
      if (lent != nullptr)
        written = tcp_write_owned(pcb, first.data() + offset, uint16_t(n), 0, &lent->owner);
      else
        written = tcp_write(pcb, first.data() + offset, uint16_t(n), TCP_WRITE_FLAG_COPY);
      if (written != ERR_OK) break;
      offset += n;
    }
    // The buffers made hold the block now (the flow's queue still does too).
    if (lent != nullptr) pbuf_owner_unref(&lent->owner);
    if (written != ERR_OK) {
      abortPcbForTunnelMap(index);
      return;
    }
    if (offset < first.size()) break;
    map->pcbPayloadArray.erase(map->pcbPayloadArray.begin());
    offset = 0;
  }
  err_t sent = ERR_OK;
  batchOutputDuring([&] { sent = tcp_output(pcb); });
  if (sent != ERR_OK) {
    abortPcbForTunnelMap(index);
    return;
  }
  accountTowardDevice(*map);
  if (!map->pcbPayloadArray.empty()) return;
  if (parser && parser->SSLLeftSideWriteInBufferLeftLength() != 0) return;
  if (parser && parser->hasCallbackHTTPResponsePendingData()) {
    parser->setStillParsingResponse(true);
    onQueue([parser](PLMTCPStack&) { parser->continueHandleForCallbackHTTPResponsePendingData(); });
    return;
  }
  if (map->remoteCloseEventReceived()) return;
  askForMoreIfRoom(*map);
}

void PLMTCPStack::accountTowardDevice(PLMTunnelMap& map) {
  uint64_t queued = 0, pinned = 0;
  if (map.pcb != nullptr) {
    queued = pendingBufferLengthInPcb(map.pcb);
    for (const auto& payload : map.pcbPayloadArray) queued += payload->size();
    queued -= std::min<uint64_t>(queued, map.pcbPayloadOffset);
    // A lent block's last unacknowledged bytes hold all of it: counted by its bytes, a
    // flow whose block the device had nearly acknowledged read the next one beside it,
    // and under 100 downloads the flows pinned half as many blocks again as the budget.
    std::shared_ptr<const PLMData> front;
    std::erase_if(map.lentTowardDevice, [&](const std::weak_ptr<const PLMData>& weak) {
      auto block = weak.lock();
      if (!block) return true;
      pinned += block->capacity();
      front = std::move(block);
      return false;
    });
    // Queued blocks not lent yet (the front one may be lent in part).
    for (const auto& payload : map.pcbPayloadArray)
      if (payload != front) pinned += payload->capacity();
  } else {
    map.lentTowardDevice.clear();
  }
  // With nothing queued no acknowledgement is to come that would ask again: buffers the
  // device's writer still holds do not keep the flow from reading.
  uint64_t held = queued == 0 ? 0 : std::max(queued, pinned);
  if (map.readReservedTowardDevice) held = std::max(held, kTowardDeviceRead);
  towardDevice_.change(map.heldTowardDevice, held);
  map.heldTowardDevice = held;
  map.queuedTowardDevice = queued;
}

// A flow whose next read would not fit within its share waits with its bytes still
// queued: the device's acknowledgements of them (sent, then writePayloadToPcb) ask again.
// A flow at the ceiling is bounded by its send buffer, which counts bytes: the buffers
// its bytes pin would keep the buffer from filling.
void PLMTCPStack::askForMoreIfRoom(PLMTunnelMap& map) {
  // Each flow's ceiling is its own send buffer (grown with its congestion window).
  const uint64_t ceiling = map.pcb != nullptr ? tcp_sndbuf_size(map.pcb) : lwip_get_default_snd_buff();
  const bool alone = towardDevice_.share(ceiling) >= ceiling;
  if (!towardDevice_.hasRoom(alone ? map.queuedTowardDevice : map.heldTowardDevice, kTowardDeviceRead, ceiling)) {
    map.shouldCallPathToGetMoreData = true;
    return;
  }
  map.shouldCallPathToGetMoreData = false;
  if (map.queuedTowardDevice == 0 && !map.readReservedTowardDevice && map.pcb != nullptr) {
    map.readReservedTowardDevice = true;
    map.reservationTicks = 0;
    accountTowardDevice(map);
  }
  if (outboundPath_) outboundPath_->readData(map.id());
}

void PLMTCPStack::expireReadReservations() {
  for (const auto& [id, map] : flows_) {
    if (!map->readReservedTowardDevice || ++map->reservationTicks < 2) continue;
    map->readReservedTowardDevice = false;
    accountTowardDevice(*map);
  }
}

err_t PLMTCPStack::sentHook(void* arg, tcp_pcb*, uint16_t length) {
  PLMTCPStack* self = current();
  if (self) self->sent(self->mapOfArgument(arg), length);
  return ERR_OK;
}

void PLMTCPStack::sent(PLMTunnelMap* map, uint16_t length) {
  if (length == 0 || map == nullptr) return;
  map->totalSentBytes += length;
  map->totalSentPackets += 1;
  onQueue([flow = map->weak_from_this()](PLMTCPStack& self) { self.writePayloadToPcb(flow.lock()); });
}
