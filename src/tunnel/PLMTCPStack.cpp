// Set-up, packet input and output with batching, connection admission and the
// stack's control operations.
#include "tunnel/PLMTCPStack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "outbound/PLMTCPConnection.h"
#include "outbound/PLMUDPSession.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "routing/PLMURLChecker.h"
#include "socket/PLMReadBuffers.h"
#include "tunnel/PLMHTTPInfo.h"
#include "tunnel/PLMTunnelScriptHooks.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

// The stack of this thread's loop: the TCP/IP stack's C hooks reach it.
thread_local PLMTCPStack* gCurrentStack = nullptr;
thread_local tcp_pcb_listen* gListener = nullptr;

std::string dottedText(const ip_addr_t& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address.addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The TCP key of a device packet too large for the TCP/IP stack, or nothing.
std::optional<std::string> flowKeyOfPacket(const PLMData& packet) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4 || packet[9] != 6) return std::nullopt;
  auto tcp = PLMTCPPacket::initWithIPv4Data(packet.data(), packet.size());
  if (!tcp) return std::nullopt;
  return PLMTunnelMap::TCPMapInfoFromSourceIP(tcp->sourceIP, tcp->sourcePort, tcp->destinationIP, tcp->destinationPort);
}

}  // namespace

PLMTCPStack::Services PLMTCPStack::Services::engine() {
  Services s;
  s.pathFactory = [](std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue) {
    PLMPathServices services = PLMPathServices::standard();
    services.sniffFirstPayload = PLMHTTPInfo::firstPayloadFacts;
    // The path, its relays and their sockets run on the stack's loop: a segment's
    // bytes go from the device to the socket (and back) with no queue crossed.
    services.queue = queue;
    return PLMTCPPath::initWithPathType(kPLMOutboundPathTypeTCP, std::move(delegate), std::move(queue),
                                        std::move(services));
  };
  s.domainForTunnelIP = [](const std::string& address) {
    return PLMTunnelAddressPool::defaultPool().domainForTunnelIP(address);
  };
  s.everySecond = {[] { PLMUDPSession::calculateSpeed(); }, [] { PLMTCPConnection::calculateSpeed(); },
                   [] { PLMMEMHelper::releaseIdlePages(); },
                   [] {
                     if (const auto& checkout = PLMTunnelScriptHooks::hooks().everySecond) checkout();
                   }};
  s.checkerRequestInfo = [](std::function<void(bool, PLMDictionary)> completion) {
    PLMURLChecker::sharedChecker()->getRequestInfoWithCompletionHandler(
        [completion = std::move(completion)](bool ok, std::map<uint64_t, std::shared_ptr<PLMRequestInfo>> requests) {
          PLMDictionary info;
          for (auto& [index, record] : requests) addRequestInfo(info, index, std::move(record));
          completion(ok, std::move(info));
        });
  };
  return s;
}

const PLMDispatchQueuePtr& PLMTCPStack::defaultParserQueue() {
  static const PLMDispatchQueuePtr& queue =
      *new PLMDispatchQueuePtr(PLMDispatchQueue::loop("com.ambrelio.pellumo.data-parser.parser-queue"));
  return queue;
}

std::shared_ptr<PLMTCPStack> PLMTCPStack::stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                            PLMDispatchQueuePtr delegateQueue, Services services) {
  auto stack = std::make_shared<PLMTCPStack>(std::move(delegate), std::move(delegateQueue), std::move(services));
  auto& self = *stack;
  if (!self.services_.inspection) PLMLogError("[PLMTCPStack] No inspection engine: TCP flows get no parser.");
  if (self.services_.pathFactory)
    self.outboundPath_ =
        self.services_.pathFactory(std::static_pointer_cast<PLMOutboundPathDelegate>(stack), self.tcpStackQueue_);
  self.tcpStackQueue_->sync([&self] {
    self.readSettings();
    self.lastResetTimeOfRejectedDestinations_ = unixSeconds();
    self.setUpLightweightStack();
  });
  PLMLogDebug("[PLMTCPStack] Stack created.");
  return stack;
}

PLMTCPStack::PLMTCPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                         Services services)
    : PLMProtocolStack(std::move(delegate), std::move(delegateQueue), PLMProtocolStackProtocolTCP),
      services_(std::move(services)),
      tcpStackQueue_(services_.queue ? services_.queue : defaultParserQueue()),
      towardDevice_(services_.towardDeviceBudget, kTowardDeviceFloor, tcpip::kSendBufferMost),
      towardServer_(services_.towardServerBudget, kTowardServerFloor, tcpip::kWindowScaledMost) {}

PLMTCPStack::~PLMTCPStack() {
  if (lwipTimer_) lwipTimer_->cancel();
  if (fineTimer_) fineTimer_->cancel();
  if (!lightweightStackUp_) return;
  tcpStackQueue_->sync([this] {
    for (auto& [id, map] : flows_) {
      map->pcb = nullptr;
      map->pcb_argument = nullptr;
    }
    if (gCurrentStack != this) return;
    // The device's writer may still write from the connections' segments.
    if (device_) device_->releaseKeptBuffers(true);
    tcp_set_segment_keeper(nullptr);
    lwip_deinit();
    gCurrentStack = nullptr;
    gListener = nullptr;
  });
}

std::weak_ptr<PLMTCPStack> PLMTCPStack::weakSelf() {
  return std::static_pointer_cast<PLMTCPStack>(shared_from_this());
}

void PLMTCPStack::onQueue(std::function<void(PLMTCPStack&)> work) {
  tcpStackQueue_->async([weak = weakSelf(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void PLMTCPStack::afterOnQueue(double seconds, std::function<void(PLMTCPStack&)> work) {
  const auto delay = std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(seconds));
  tcpStackQueue_->after(delay, [weak = weakSelf(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

PLMTCPStack* PLMTCPStack::current() {
  return gCurrentStack;
}

void PLMTCPStack::setUpLightweightStack() {
  gCurrentStack = this;
  static const bool allocatorSet = [] {
    plm_lwip_set_mem_callback(plm_mem_malloc, plm_mem_free);
    return true;
  }();
  (void)allocatorSet;
  lwip_init();
  // On a loop the ACKs and window updates of one turn leave together at its end.
  if (tcpStackQueue_->isLoop()) tcp_set_ack_scheduler(scheduleAckFlush);
  // A device may still write from a freed segment's buffers (its writer thread).
  tcp_set_segment_keeper([](pbuf* chain) {
    PLMTCPStack* self = current();
    return self != nullptr && self->device_ && self->device_->keepSegmentBuffers(chain);
  });
  netif_list->output = netifOutput;
  tcp_pcb* pcb = tcp_new();
  if (pcb) tcp_bind(pcb, nullptr, 0);
  gListener = pcb ? tcp_listen_with_backlog(pcb, 64) : nullptr;
  if (gListener) {
    tcp_accept(gListener, acceptHook);
    tcp_syn_rcvd_timout(gListener, synTimeoutHook);
    tcp_syn_rcvd_check(gListener, synCheckHook);
  } else {
    PLMLogError("[PLMTCPStack] The TCP/IP stack has no listener: TCP connections cannot be taken.");
  }
  lightweightStackUp_ = true;
  sys_restart_timeouts();
  if (!services_.startTimer) return;
  lwipTimer_ = PLMDispatchTimer::create(tcpStackQueue_, [weak = weakSelf()] {
    if (auto self = weak.lock()) self->tick();
  });
  lwipTimer_->schedule(PLMDuration::zero(), std::chrono::milliseconds(250), std::chrono::milliseconds(50));
  lwipTimer_->resume();
  // The stack's one-shot for probes and time-outs: armed only while data is in flight.
  fineTimer_ = PLMDispatchTimer::create(tcpStackQueue_, [weak = weakSelf()] {
    auto self = weak.lock();
    if (self && gCurrentStack == self.get()) self->batchOutputDuring([] { tcp_fine_tmr(); });
  });
  fineTimer_->resume();
  tcp_set_fine_timer(armFineTimer);
}

void PLMTCPStack::armFineTimer(uint32_t delayMs) {
  PLMTCPStack* self = current();
  if (self == nullptr || !self->fineTimer_) return;
  // The stack asks only for sooner calls, so the last ask is the one to keep: all the
  // asks of a turn go to the timer once, at its end.
  self->fineDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  if (self->fineArmAsked_) return;
  self->fineArmAsked_ = true;
  self->tcpStackQueue_->atTurnEnd([weak = self->weakSelf()] {
    auto self = weak.lock();
    if (!self) return;
    self->fineArmAsked_ = false;
    const auto now = std::chrono::steady_clock::now();
    const auto delay = self->fineDue_ > now ? self->fineDue_ - now : std::chrono::steady_clock::duration::zero();
    self->fineTimer_->schedule(std::chrono::duration_cast<PLMDuration>(delay), PLMDuration::zero());
  });
}

void PLMTCPStack::scheduleAckFlush() {
  PLMTCPStack* self = current();
  if (self == nullptr) return;
  self->tcpStackQueue_->atTurnEnd([weak = self->weakSelf()] {
    auto self = weak.lock();
    if (self && gCurrentStack == self.get()) self->batchOutputDuring([] { tcp_flush_delayed_acks(); });
  });
}

void PLMTCPStack::tick() {
  if (gCurrentStack != this) return;
  sys_check_timeouts();
  if (device_) device_->releaseKeptBuffers(false);
  expireReadReservations();
  // Read buffers and device blocks this loop kept but did not use since the last tick.
  PLMReadBuffers::trimUnused();
  if (calculationTimerMultiplierFor1Seconds_++ == 3) {
    calculationTimerMultiplierFor1Seconds_ = 0;
    for (const auto& duty : services_.everySecond) duty();
    clearThenFlushQueuedSessions();
  }
  if (calculationTimerMultiplierFor5Seconds_++ == 19) {
    calculationTimerMultiplierFor5Seconds_ = 0;
    for (const auto& duty : services_.everyFiveSeconds) duty();
  }
}

// ---- packet input

void PLMTCPStack::writeIPPackets(std::vector<PLMData> packets) {
  auto work = [packets = std::move(packets)](PLMTCPStack& self) {
    if (gCurrentStack != &self) return;
    self.beginInputBatch();
    for (const auto& packet : packets) self.doWriteIPData(packet);
    self.endInputBatch();
  };
  if (tcpStackQueue_->isCurrent()) return work(*this);
  onQueue(std::move(work));
}

void PLMTCPStack::beginInputBatch() {
  if (!outputNEPackets_) outputNEPackets_.emplace();
  if (!tunnelReceivedPayloadPool_) tunnelReceivedPayloadPool_.emplace();
}

void PLMTCPStack::inputDatagram(pbuf* datagram) {
  if (gCurrentStack != this) {
    pbuf_free(datagram);
    return;
  }
  // The input always takes the chain, whatever it answers.
  netif_list->input(datagram, netif_list);
}

void PLMTCPStack::endInputBatch() {
  if (tunnelReceivedPayloadPool_) flushTunnelReceivedPayloadPool();
  // The read's segments are acknowledged together (at the end of the loop's turn, with
  // the windows the path's writes reopen meanwhile), not on the next timer tick.
  if (gCurrentStack == this) tcp_flush_delayed_acks_soon();
  if (outputNEPackets_) {
    std::vector<PLMData> out = std::move(*outputNEPackets_);
    outputNEPackets_.reset();
    if (!out.empty()) deliverOutputBatch(std::move(out));
  }
}

void PLMTCPStack::setPacketDevice(std::shared_ptr<PLMTunnelPacketDevice> device) {
  auto work = [device = std::move(device)](PLMTCPStack& self) {
    self.device_ = device;
    // 65,535: the largest datagram IPv4 carries.
    if (gCurrentStack == &self) tcp_set_offloads(device && device->hasOffloads(), device ? 0xFFFF : 0);
  };
  if (tcpStackQueue_->isCurrent()) return work(*this);
  onQueue(std::move(work));
}

void PLMTCPStack::writeIPData(PLMData packet) {
  auto work = [packet = std::move(packet)](PLMTCPStack& self) {
    if (gCurrentStack == &self) self.doWriteIPData(packet);
  };
  if (tcpStackQueue_->isCurrent()) return work(*this);
  onQueue(std::move(work));
}

void PLMTCPStack::doWriteIPData(const PLMData& packet) {
  if (packet.size() > kLargestDevicePacket) {
    dropped_++;
    // The flow cannot get these bytes: end its server side rather than stall it.
    if (auto key = flowKeyOfPacket(packet)) {
      if (auto flow = flowForMapInfo(*key))
        flow->endServerSide(PLMFlowServerEnd::kClosed, "a packet too large for the device");
    }
    return;
  }
  pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(packet.size()), PBUF_RAM);
  if (p == nullptr) {
    dropped_++;
    return;
  }
  if (pbuf_take(p, packet.data(), uint16_t(packet.size())) != ERR_OK) {
    pbuf_free(p);
    dropped_++;
    return;
  }
  // The input always takes the chain, whatever it answers.
  netif_list->input(p, netif_list);
}

// ---- packet output

err_t PLMTCPStack::netifOutput(netif*, pbuf* p, const ip_addr_t*) {
  PLMTCPStack* self = current();
  if (self == nullptr || p->tot_len == 0) return ERR_ABRT;
  if (self->device_) {
    // Straight from the stack's buffers; a joined datagram is cut by the device.
    if ((p->tot_len > kTunnelMTU && p->gso_size == 0) || !self->device_->writeDatagram(p)) self->dropped_++;
    return ERR_OK;
  }
  if (p->tot_len > kTunnelMTU) {
    self->dropped_++;
    return ERR_OK;
  }
  PLMData packet(p->tot_len);
  pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  if (self->outputNEPackets_)
    self->outputNEPackets_->push_back(std::move(packet));
  else
    self->deliverIPData(std::move(packet));
  return ERR_OK;
}

void PLMTCPStack::deliverOutputBatch(std::vector<PLMData> packets) {
  deliverIPPackets(std::move(packets));
}

void PLMTCPStack::batchOutputDuring(const std::function<void()>& work) {
  if (!outputNEPackets_) outputNEPackets_.emplace();
  work();
  if (!outputNEPackets_) return;
  std::vector<PLMData> out = std::move(*outputNEPackets_);
  outputNEPackets_.reset();
  if (!out.empty()) deliverOutputBatch(std::move(out));
}

// ---- admission

err_t PLMTCPStack::synCheckHook(const ip_addr_t*, const ip_addr_t* destination, uint16_t, uint16_t destinationPort) {
  PLMTCPStack* self = current();
  return self ? self->checkSyn(destination, destinationPort) : err_t(ERR_OK);
}

err_t PLMTCPStack::checkSyn(const ip_addr_t* destination, uint16_t destinationPort) {
  const int64_t now = unixSeconds();
  if (now - lastResetTimeOfRejectedDestinations_ >= kRefusalWindowSeconds) {
    lastResetTimeOfRejectedDestinations_ = now;
    rejectedDestinations_.clear();
    return ERR_OK;
  }
  const std::string key = PLMTunnelMap::TCPDestinationInfoFromDestinationIP(dottedText(*destination), destinationPort);
  auto it = rejectedDestinations_.find(key);
  if (it == rejectedDestinations_.end() || it->second == 0) return ERR_OK;
  const uint64_t count = it->second++;
  return count < kSilentRefusalCount ? err_t(ERR_RST) : err_t(ERR_CLSD);
}

err_t PLMTCPStack::synTimeoutHook(tcp_pcb*) {
  return ERR_OK;
}

err_t PLMTCPStack::acceptHook(void*, tcp_pcb* pcb, err_t err) {
  PLMTCPStack* self = current();
  return self ? self->accept(pcb, err) : err_t(ERR_RST);
}

err_t PLMTCPStack::accept(tcp_pcb* pcb, err_t err) {
  const std::string sourceIP = dottedText(pcb->remote_ip);
  const std::string destinationIP = dottedText(pcb->local_ip);
  if (destinationIP.empty() || sourceIP.empty()) return ERR_RST;
  // DNS over TCP at the engine's own address is answered here (PLMTCPStackDNS.cpp).
  if (destinationIP == kDNSAddress && pcb->local_port == kDNSPort) return acceptDNS(pcb, err, sourceIP);
  const std::string key =
      PLMTunnelMap::TCPMapInfoFromSourceIP(sourceIP, pcb->remote_port, destinationIP, pcb->local_port);
  if (flowIdsByKey_.count(key)) return ERR_RST;
  checkThenClearMaps();
  flowCounter_++;
  auto map = std::make_shared<PLMTunnelMap>(key, PLMFlowId::next(), sourceIP, pcb->remote_port, destinationIP,
                                            pcb->local_port, PLMTunnelMapTypeTCP);
  flows_[map->id()] = map;
  flowIdsByKey_[map->mapInfo()] = map->id();
  map->pcb = pcb;
  map->pcb_argument = argumentOf(map->id());
  map->windowLengthArray.clear();
  // A flow starts at the floor and grows its window as it writes: flows opened in a
  // burst must not each get a full window the device could fill at once.
  tcp_start_window(pcb, uint32_t(towardServer_.start()));
  accountTowardServer(*map);
  tcp_accepted_c(gListener);
  tcp_arg(pcb, map->pcb_argument);
  tcp_recv(pcb, receiveHook);
  tcp_sent(pcb, sentHook);
  tcp_err(pcb, errorHook);
  tcp_nagle_disable(pcb);
  setupWaitForPayloadTimer(map);
  return err;
}

// A connection's hooks carry its flow's id (zero names no flow).
void* PLMTCPStack::argumentOf(PLMFlowId id) {
  return reinterpret_cast<void*>(uintptr_t(id.value));
}

PLMTunnelMap* PLMTCPStack::mapOfArgument(void* arg) const {
  auto it = flows_.find(PLMFlowId{uint64_t(reinterpret_cast<uintptr_t>(arg))});
  return it == flows_.end() ? nullptr : it->second.get();
}

// ---- control operations

void PLMTCPStack::resetLwipTimeout() {
  for (const auto& shard : shards_) shard->resetLwipTimeout();
  onQueue([](PLMTCPStack& self) {
    if (gCurrentStack == &self) sys_restart_timeouts();
  });
}

void PLMTCPStack::closeAllConnections() {
  for (const auto& shard : shards_) shard->closeAllConnections();
  onQueue([](PLMTCPStack& self) { self.abortLiveConnections(kOutboundModeChangedReason); });
  // The local ports' flows ride the same path and went over the old mode too.
  if (outboundPath_) outboundPath_->closeLocalPortConnectionsWithReason(kOutboundModeChangedReason);
}

void PLMTCPStack::abortLiveConnections(const char* reason) {
  std::vector<PLMFlowId> indices;
  auto& log = PLMRequestLogManager::sharedManager();
  for (const auto& [index, map] : flows_) {
    if (!isLive(*map)) continue;
    indices.push_back(index);
    // The device's side is reset here and nothing else would say why.
    if (reason && map->recordIndex != 0) log.updateTCPRecordClosedReason(map->recordIndex, std::string(reason));
  }
  for (PLMFlowId index : indices) abortPcbForTunnelMap(index);
}

void PLMTCPStack::resetConnectionsForStop(std::function<void()> done) {
  tcpStackQueue_->async([weak = weakSelf(), done = std::move(done)] {
    // The stop's reason reaches the rows through the path.
    if (auto self = weak.lock()) self->abortLiveConnections(nullptr);
    if (done) done();
  });
}

void PLMTCPStack::closeAllConnectionsForNetworkChangedToCellular(bool cellular) {
  for (const auto& shard : shards_) shard->closeAllConnectionsForNetworkChangedToCellular(cellular);
  if (outboundPath_) outboundPath_->closeAllOutboundConnectionsForNetworkChangedToCellular(cellular);
}

void PLMTCPStack::checkTCPConnectionForInterruption() {
  for (const auto& shard : shards_) shard->checkTCPConnectionForInterruption();
  if (outboundPath_) outboundPath_->checkConnectionForInterruption();
}

void PLMTCPStack::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  if (!outboundPath_) return completion(true, {});
  outboundPath_->getTrafficWithCompletionHandler(std::move(completion));
}

// The path's flows, then the latency checker's checks, in one dictionary; the
// checker's answer decides the success.
void PLMTCPStack::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  auto withChecks = [checks = services_.checkerRequestInfo, completion = std::move(completion)](
                        bool pathOK,
                        std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries) mutable {
    auto merged = std::make_shared<PLMDictionary>();
    for (auto& [index, record] : entries) addRequestInfo(*merged, index, std::move(record));
    if (!checks) return completion(pathOK, std::move(*merged));
    checks([merged, completion = std::move(completion)](bool ok, PLMDictionary records) {
      for (auto& [key, record] : records) (*merged)[key] = std::move(record);
      completion(ok, std::move(*merged));
    });
  };
  // Every shard's path in turn, its entries added to those before.
  using Entries = std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>>;
  std::vector<std::shared_ptr<PLMOutboundPath>> paths;
  if (outboundPath_) paths.push_back(outboundPath_);
  for (const auto& shard : shards_)
    if (shard->outboundPath_) paths.push_back(shard->outboundPath_);
  auto step = std::make_shared<std::function<void(size_t, bool, Entries)>>();
  *step = [paths, weakStep = std::weak_ptr(step), withChecks = std::move(withChecks)](size_t next, bool ok,
                                                                                      Entries entries) mutable {
    if (next == paths.size()) return withChecks(ok, std::move(entries));
    auto again = weakStep.lock();
    paths[next]->getRequestInfoWithCompletionHandler(
        [again, next, ok, entries = std::move(entries)](bool pathOK, Entries more) mutable {
          entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
          (*again)(next + 1, ok && pathOK, std::move(entries));
        });
  };
  (*step)(0, true, {});
}

// ---- reads

void PLMTCPStack::logCounts() {
  // One line for all shards: each is read on its own loop, the sum logged by the last.
  struct Counts {
    size_t flows = 0, connected = 0, active = 0, timeWait = 0;
    uint64_t accepted = 0, dropped = 0, refusalsNotKept = 0;
  };
  std::vector<std::weak_ptr<PLMTCPStack>> all{weakSelf()};
  for (const auto& shard : shards_) all.push_back(shard->weakSelf());
  auto step = std::make_shared<std::function<void(size_t, Counts)>>();
  *step = [all, weakStep = std::weak_ptr(step)](size_t next, Counts sum) {
    if (next == all.size()) {
      PLMLogConsole(
          "[PLMTCPStack] Flows {}, connected {}, control blocks {} (time-wait {}), accepted {}, dropped {}, "
          "refusals not kept {}",
          sum.flows, sum.connected, sum.active, sum.timeWait, sum.accepted, sum.dropped, sum.refusalsNotKept);
      return;
    }
    auto again = weakStep.lock();
    if (!again) return;
    auto stack = all[next].lock();
    if (!stack) return (*again)(next + 1, sum);
    stack->onQueue([again, next, sum](PLMTCPStack& stack) mutable {
      size_t active = 0, timeWait = 0;
      if (stack.lightweightStackUp_ && gCurrentStack == &stack) tcp_pcb_counts(&active, &timeWait);
      sum.flows += stack.flowCount();
      sum.connected += stack.connectedFlowCount();
      sum.active += active;
      sum.timeWait += timeWait;
      sum.accepted += stack.acceptedFlows();
      sum.dropped += stack.droppedPackets();
      sum.refusalsNotKept += stack.refusalsNotKept();
      (*again)(next + 1, sum);
    });
  };
  (*step)(0, {});
}

PLMTunnelMapPtr PLMTCPStack::flowForMapInfo(const std::string& mapInfo) const {
  auto it = flowIdsByKey_.find(mapInfo);
  return it == flowIdsByKey_.end() ? nullptr : flowForIndex(it->second);
}

PLMTunnelMapPtr PLMTCPStack::flowForIndex(PLMFlowId index) const {
  auto it = flows_.find(index);
  return it == flows_.end() || !isLive(*it->second) ? nullptr : it->second;
}

size_t PLMTCPStack::flowCount() const {
  return size_t(std::count_if(flows_.begin(), flows_.end(), [](const auto& entry) { return isLive(*entry.second); }));
}

PLMTunnelMapPtr PLMTCPStack::flowOf(const PLMFlowRef& ref) {
  // Only the stack hands its path records, and only its own: the cast is sound.
  auto flow = std::static_pointer_cast<PLMTunnelMap>(ref.context.lock());
  if (!flow || flow->state() == PLMFlowState::kClosed) return nullptr;
  return flow;
}

std::vector<PLMTunnelMapPtr> PLMTCPStack::flows() const {
  std::vector<PLMTunnelMapPtr> out;
  for (const auto& [id, map] : flows_)
    if (isLive(*map)) out.push_back(map);
  // Table order is the order of acceptance.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
  return out;
}

const std::shared_ptr<PLMTCPFlowParser>& PLMTCPStack::parserOf(const PLMTunnelMap& map) const {
  return map.parser;
}

uint64_t PLMTCPStack::refusalCount(const std::string& destinationKey) const {
  auto it = rejectedDestinations_.find(destinationKey);
  return it == rejectedDestinations_.end() ? 0 : it->second;
}
