#include "tunnel/PLMUDPStack.h"

#include "config/PLMConfigurationManager.h"
#include "dns/PLMDomainResolver.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMHTTPBackend.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "paths/PLMUDPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "socket/PLMUDPSocket.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMUDPPacket.h"

namespace {

std::string describePorts(const std::vector<PLMPort>& ports) {
  std::vector<std::string> items;
  for (const auto& p : ports) items.push_back(p.description());
  return "(" + plm_join(items, ", ") + ")";
}

}  // namespace

PLMUDPStack::Services PLMUDPStack::Services::engine() {
  Services s;
  s.resolver = [] { return PLMDomainResolver::defaultResolver(); };
  s.addressPool = []() -> PLMTunnelAddressPool& { return PLMTunnelAddressPool::defaultPool(); };
  s.rejectCheck = PLMRoutingServices::rejectCheck();
  s.recordRejection = [](const std::string& filter, const PLMData& route, const std::string& domain) {
    PLMRequestLogManager::sharedManager().addDomainRejectedRecordWithFilter(filter, route, domain);
  };
  // The path and its sockets run on the stack's own queue.
  s.pathFactory = [](std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue) {
    PLMPathServices services = PLMPathServices::standard();
    services.queue = queue;
    return PLMUDPPath::initWithPathType(kPLMOutboundPathTypeUDP, std::move(delegate), std::move(queue),
                                        std::move(services));
  };
  return s;
}

std::shared_ptr<PLMUDPStack> PLMUDPStack::stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                            PLMDispatchQueuePtr delegateQueue, Services services) {
  auto stack = std::make_shared<PLMUDPStack>(std::move(delegate), std::move(delegateQueue), std::move(services));
  stack->setUp();
  return stack;
}

PLMUDPStack::PLMUDPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                         Services services)
    : PLMProtocolStack(std::move(delegate), std::move(delegateQueue), PLMProtocolStackProtocolUDP),
      services_(std::move(services)),
      udpStackQueue_(PLMDispatchQueue::loop("com.ambrelio.pellumo.udp-stack.udp-stack-queue")) {}

PLMUDPStack::~PLMUDPStack() = default;

void PLMUDPStack::setUp() {
  auto& configuration = PLMConfigurationManager::sharedManager();
  dnsDomainRejectBehavior_ = configuration.general().dnsDomainRejectBehavior();
  udpWhiteList_ = configuration.general().udpWhiteList();
  udpDropList_ = configuration.general().udpDropList();
  std::shared_ptr<PLMUDPStack> self = std::static_pointer_cast<PLMUDPStack>(shared_from_this());
  if (services_.pathFactory) outboundPath_ = services_.pathFactory(self, udpStackQueue_);
  mitmDomains_ = configuration.mitm().mitmDomains();
  mitmSkipSourceIPList_ = configuration.mitm().mitmSkipSourceIPList();
  mitmSkipDestinationIPList_ = configuration.mitm().mitmSkipDestinationIPList();
  readExtraHostnames();
  readSettings();
  PLMLogInfo("[PLMUDPStack] Loaded UDP whitelist {}", describePorts(udpWhiteList_));
  PLMLogInfo("[PLMUDPStack] Loaded UDP drop list {}", describePorts(udpDropList_));
  logRejectBehavior();
  PLMLogDebug("[PLMUDPStack] Stack created.");
}

std::weak_ptr<PLMUDPStack> PLMUDPStack::weakSelf() {
  return std::static_pointer_cast<PLMUDPStack>(shared_from_this());
}

void PLMUDPStack::onQueue(std::function<void(PLMUDPStack&)> work) {
  udpStackQueue_->async([weak = weakSelf(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// The settings both creation and reload compute from the configuration.
void PLMUDPStack::readSettings() {
  combinedDomains_ = extraDomains_;
  combinedDomains_.insert(combinedDomains_.end(), mitmDomains_.begin(), mitmDomains_.end());
  httpBackendHosts_.clear();
  if (auto backends = PLMConfigurationManager::sharedManager().entries().backends()) {
    for (const auto& backend : *backends)
      if (backend->enabled() && backend->host() && !backend->host()->empty())
        httpBackendHosts_.insert(*backend->host());
  }
}

void PLMUDPStack::readExtraHostnames() {
  extraDomains_.clear();
  auto text = PLMUserDefaults::group()->stringForKey(kPLMExtraMitMHostnames);
  if (!text) return;
  for (const auto& piece : plm_split(plm_trimBlanks(*text), ",")) {
    std::string item = plm_trimBlanks(piece);
    if (item.empty()) continue;
    if (std::find(extraDomains_.begin(), extraDomains_.end(), item) == extraDomains_.end())
      extraDomains_.push_back(std::move(item));
  }
}

void PLMUDPStack::logRejectBehavior() const {
  switch (dnsDomainRejectBehavior_) {
    case PLMDNSRejectBehaviorNoErrorNoAnswer:
      PLMLogInfo("[PLMUDPStack] DNS reject domain behavior NOERROR NOANSWER response.");
      break;
    case PLMDNSRejectBehaviorNXDomain:
      PLMLogInfo("[PLMUDPStack] DNS reject domain behavior NXDOMAIN response.");
      break;
    case PLMDNSRejectBehaviorNone:
      PLMLogInfo("[PLMUDPStack] DNS reject domain disabled.");
      break;
    default:
      PLMLogInfo("[PLMUDPStack] DNS reject domain behavior loopback IP response.");
  }
}

// ---- settings

void PLMUDPStack::updateTunnelMTU(int32_t mtu) {
  onQueue([mtu](PLMUDPStack& self) {
    if (mtu > 28) self.maxPayloadSize_ = mtu - 28;
  });
}

void PLMUDPStack::updateExtraHostnames() {
  onQueue([](PLMUDPStack& self) {
    self.readExtraHostnames();
    self.combinedDomains_ = self.extraDomains_;
    self.combinedDomains_.insert(self.combinedDomains_.end(), self.mitmDomains_.begin(), self.mitmDomains_.end());
  });
}

void PLMUDPStack::enableMitM(bool enabled, std::function<void(bool)> completion) {
  onQueue([enabled, completion = std::move(completion)](PLMUDPStack& self) {
    self.MitMEnabled_ = enabled;
    if (completion) completion(true);
  });
}

void PLMUDPStack::updateHTTPAnalyzerState(int64_t level) {
  onQueue([level](PLMUDPStack& self) { self.dumpEnabled_ = level != 0; });
}

void PLMUDPStack::reloadStackWithCompletionHandler(std::function<void(bool)> completion) {
  PLMLogInfo("[PLMUDPStack] Reload");
  onQueue([completion = std::move(completion)](PLMUDPStack& self) {
    auto defaults = PLMUserDefaults::group();
    auto& configuration = PLMConfigurationManager::sharedManager();
    self.dumpEnabled_ = defaults->integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
    self.udpWhiteList_ = configuration.general().udpWhiteList();
    self.udpDropList_ = configuration.general().udpDropList();
    self.whitelistPortsCacheM_.clear();
    self.blacklistPortsCacheM_.clear();
    self.dropListPortsCacheM_.clear();
    self.dropListProtocolsCacheM_.clear();
    self.dnsDomainRejectBehavior_ = configuration.general().dnsDomainRejectBehavior();
    self.mitmDomains_ = configuration.mitm().mitmDomains();
    self.mitmSkipSourceIPList_ = configuration.mitm().mitmSkipSourceIPList();
    self.mitmSkipDestinationIPList_ = configuration.mitm().mitmSkipDestinationIPList();
    self.MitMEnabled_ = defaults->boolForKey(kPLMSettingsMitMEnabled);
    self.readSettings();
    PLMLogInfo("[PLMUDPStack] Reload UDP whitelist {}", describePorts(self.udpWhiteList_));
    PLMLogInfo("[PLMUDPStack] Reload UDP drop list {}", describePorts(self.udpDropList_));
    self.logRejectBehavior();
    if (!self.outboundPath_) {
      if (completion) completion(true);
      return;
    }
    self.outboundPath_->reloadWithCompletionHandler([completion](bool success) {
      if (completion) completion(success);
    });
  });
}

void PLMUDPStack::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  if (!outboundPath_) return completion(true, {});
  outboundPath_->getTrafficWithCompletionHandler(std::move(completion));
}

void PLMUDPStack::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  if (!outboundPath_) return completion(true, std::nullopt);
  outboundPath_->getRequestInfoWithCompletionHandler(
      [completion = std::move(completion)](bool ok,
                                           std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries) {
        PLMDictionary info;
        for (auto& [index, record] : entries) addRequestInfo(info, index, std::move(record));
        completion(ok, std::move(info));
      });
}

size_t PLMUDPStack::mappingCount() {
  return udpStackQueue_->syncValue([this] { return tunnelMapPool_.size(); });
}

int32_t PLMUDPStack::maxPayloadSize() {
  return udpStackQueue_->syncValue([this] { return maxPayloadSize_; });
}

// ---- datagrams

void PLMUDPStack::writeIPData(PLMData packet) {
  if (PLMIPv4Reassembly::isFragment(packet)) {
    writeIPPackets({std::move(packet)});
    return;
  }
  auto parsed = PLMUDPPacket::initWithIPv4Data(packet);
  if (!parsed) return;
  auto shared = std::make_shared<const PLMUDPPacket>(std::move(*parsed));
  onQueue([shared, raw = std::move(packet)](PLMUDPStack& self) { self.sortDatagram(shared, raw); });
}

// A read's datagrams cross to the stack queue together and are parsed there, off the
// device's read loop. Fragments are joined there first: they may come in several reads.
void PLMUDPStack::writeIPPackets(std::vector<PLMData> packets) {
  if (packets.empty()) return;
  onQueue([packets = std::move(packets)](PLMUDPStack& self) mutable {
    for (auto& packet : packets) {
      if (PLMIPv4Reassembly::isFragment(packet)) {
        auto whole = self.reassembly_.take(std::move(packet));
        if (!whole) continue;
        packet = std::move(*whole);
      }
      auto parsed = PLMUDPPacket::initWithIPv4Data(packet);
      if (!parsed) continue;
      self.sortDatagram(std::make_shared<const PLMUDPPacket>(std::move(*parsed)), packet);
    }
  });
}

void PLMUDPStack::logCounts() {
  onQueue([](PLMUDPStack& self) {
    PLMUDPPathDrops path;
    if (auto udpPath = std::dynamic_pointer_cast<PLMUDPPath>(self.outboundPath_)) path = udpPath->drops();
    const uint64_t sockets = PLMUDPSocket::droppedSendCount();
    PLMLogConsole(
        "[PLMUDPStack] Mappings {}, datagrams from the device {}, replies to the device {}, dropped {} (queue full "
        "{}, send queue full {}, refused {}, no session {}, send failed {}, replies too large {})",
        self.tunnelMapPool_.size(), self.datagramsIn_, self.repliesOut_, path.total() + sockets + self.repliesTooLarge_,
        path.queueFull, sockets, path.refused, path.noSession, path.sendFailed, self.repliesTooLarge_);
  });
}

void PLMUDPStack::sortDatagram(const PacketPtr& packet, const PLMData& raw) {
  datagramsIn_++;
  const std::string& destination = packet->destinationIP();
  if (destination == kPLMTunnelInterfaceAddress || destination == kPLMTunnelBroadcastAddress ||
      destination.rfind("239", 0) == 0)
    return;
  if (destination == kPLMTunnelDNSAddress) {
    if (packet->destinationPort() == 53) tunnelDNSQueryHandler(packet);
    return;
  }
  if (packet->destinationPort() == 53 && PLMUserDefaults::group()->boolForKey(kPLMDNSHijack)) {
    tunnelDNSQueryHandler(packet);
    return;
  }
  const std::string key = PLMTunnelMap::UDPMapInfoFromSourceIP(packet->sourceIP(), packet->sourcePort(), destination,
                                                               packet->destinationPort());
  auto found = tunnelMapPool_.find(key);
  if (found != tunnelMapPool_.end()) {
    PLMTunnelMapPtr map = found->second;
    sendPayload(*map, *packet);
    return;
  }
  if (!admit(*packet, raw)) return;
  openMapping(*packet);
}

std::optional<std::string> PLMUDPStack::pathSourceAddress(const std::string& sourceIP) const {
  if (sourceIP == kPLMTunnelInterfaceAddress) return std::nullopt;
  return sourceIP;
}

bool PLMUDPStack::admit(const PLMUDPPacket& packet, const PLMData& raw) {
  const uint16_t port = packet.destinationPort();
  const auto source = pathSourceAddress(packet.sourceIP());
  const std::string& destination = packet.destinationIP();
  auto block = [&] {
    if (outboundPath_) outboundPath_->blockPacket(source, destination, port, std::nullopt);
    refuse(packet, raw);
    return false;
  };
  if (!udpWhiteList_.empty()) {
    if (blacklistPortsCacheM_.count(port)) {
      PLMLogDebug("[PLMUDPStack] Block(cache hit) destination port {}", port);
      return block();
    }
    if (!whitelistPortsCacheM_.count(port)) {
      bool allowed = false;
      for (const auto& entry : udpWhiteList_) {
        if (entry.containsPort(port)) {
          allowed = true;
          break;
        }
      }
      if (!allowed) {
        blacklistPortsCacheM_.insert(port);
        PLMLogDebug("[PLMUDPStack] Block destination port {}", port);
        return block();
      }
      whitelistPortsCacheM_.insert(port);
    }
  }

  std::optional<std::string> serverName;
  uint64_t kind = kKindNone;
  if (packet.isProtocolQUIC(&serverName))
    kind = kKindQUIC;
  else if (packet.isProtocolSTUN())
    kind = kKindSTUN;
  const char* kindDescription = kind == kKindQUIC   ? PLMFilterDescriptionProtocolQUICDrop
                                : kind == kKindSTUN ? PLMFilterDescriptionProtocolSTUNDrop
                                                    : nullptr;
  const char* kindName = kind == kKindQUIC ? "quic" : "stun";
  auto drop = [&](std::optional<std::string> description) {
    if (outboundPath_) outboundPath_->dropPacket(source, destination, port, description);
    refuse(packet, raw);
    return false;
  };
  if (!udpDropList_.empty()) {
    if (dropListPortsCacheM_.count(port)) {
      PLMLogDebug("[PLMUDPStack] Drop(cache hit) destination port {}", port);
      return drop(std::nullopt);
    }
    if (kind != kKindNone && dropListProtocolsCacheM_.count(kind)) {
      PLMLogDebug("[PLMUDPStack] Drop(cache hit) protocol {}", kindName);
      return drop(std::string(kindDescription));
    }
    for (const auto& entry : udpDropList_) {
      if (entry.containsPort(port)) {
        dropListPortsCacheM_.insert(port);
        PLMLogDebug("[PLMUDPStack] Drop destination port {}", port);
        return drop(std::nullopt);
      }
      if (kind != kKindNone && entry.portType() == kind) {
        dropListProtocolsCacheM_.insert(kind);
        PLMLogDebug("[PLMUDPStack] Drop protocol {}", kindName);
        return drop(std::string(kindDescription));
      }
    }
  }
  if (kind == kKindQUIC && isMitMEnabledForDomain(serverName, packet.sourceIP(), destination)) {
    std::string description = PLMFilterDescriptionMitMQUICEnforceTCP;
    if (serverName && !serverName->empty()) {
      description += ", " + *serverName;
      PLMLogDebug("[PLMUDPStack] Drop protocol {} for MitM SNI: {}", "quic", *serverName);
    }
    return drop(description);
  }
  return true;
}

void PLMUDPStack::refuse(const PLMUDPPacket& packet, const PLMData& raw) {
  if (auto answer = PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(&packet, raw)) deliverIPData(std::move(*answer));
}

void PLMUDPStack::openMapping(const PLMUDPPacket& packet) {
  const PLMFlowId index = PLMFlowId::next();
  const std::string key = PLMTunnelMap::UDPMapInfoFromSourceIP(packet.sourceIP(), packet.sourcePort(),
                                                               packet.destinationIP(), packet.destinationPort());
  auto map = std::make_shared<PLMTunnelMap>(key, index, packet.sourceIP(), packet.sourcePort(), packet.destinationIP(),
                                            packet.destinationPort(), PLMTunnelMapTypeUDP);
  tunnelMapPool_[map->mapInfo()] = map;
  PLMLogVerbose("[PLMUDPStack] {} Add tunnel map ({}) to map pool({})", index, key, tunnelMapPool_.size());
  map->moveTo(PLMFlowState::kRouting, "first datagram");
  if (outboundPath_)
    outboundPath_->addOutboundConnection(
        map->isForwardingPackets() ? std::optional<std::string>(packet.sourceIP()) : std::nullopt,
        PLMFlowRef(map->remoteInfo(), map), packet.destinationIP(), packet.destinationPort());
  sendPayload(*map, packet);
}

void PLMUDPStack::sendPayload(PLMTunnelMap& map, const PLMUDPPacket& packet) {
  map.recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
  if (packet.payload().empty() || !outboundPath_) return;
  const std::string& destination = packet.destinationIP();
  std::optional<std::string> domain, address;
  if (PLMTunnelAddressPool::isTunnelAddress(destination)) {
    auto cached = map.tunnelIPtoDomainMapCache.find(destination);
    if (cached != map.tunnelIPtoDomainMapCache.end()) {
      domain = cached->second;
    } else if (services_.addressPool) {
      domain = services_.addressPool().domainForTunnelIP(destination);
      if (domain) map.tunnelIPtoDomainMapCache[destination] = *domain;
    }
  } else {
    address = destination;
    if (!map.firstSeenDestinationIP) map.firstSeenDestinationIP = destination;
  }
  outboundPath_->writeUDPPayload(map.id(),
                                 PLMUDPPayload::initWithPayload(packet.payload(), std::move(domain), std::move(address),
                                                                packet.destinationPort()));
}

// ---- the path's events

PLMTunnelMapPtr PLMUDPStack::flowOf(const PLMFlowRef& ref) {
  // Only the stack hands its path records, and only its own: the cast is sound.
  auto flow = std::static_pointer_cast<PLMTunnelMap>(ref.context.lock());
  if (!flow || flow->state() == PLMFlowState::kClosed) return nullptr;
  return flow;
}

void PLMUDPStack::endMapping(const PLMFlowRef& remoteInfo, bool disconnected, const std::optional<PLMError>& error) {
  PLMTunnelMapPtr map = flowOf(remoteInfo);
  if (!map) return;
  if (disconnected) {
    if (error)
      PLMLogVerbose("[PLMUDPStack] {} Outbound path disconnected the session of <{}> with reason {}", map->id(),
                    map->mapInfo(), error->message);
    else
      PLMLogVerbose("[PLMUDPStack] {} Outbound path disconnected the session of <{}>", map->id(), map->mapInfo());
  }
  map->moveTo(PLMFlowState::kClosed, disconnected ? "the path ended its session" : "no session");
  auto byKey = tunnelMapPool_.find(map->mapInfo());
  if (byKey != tunnelMapPool_.end() && byKey->second == map) tunnelMapPool_.erase(byKey);
  if (disconnected)
    PLMLogVerbose("[PLMUDPStack] {} Remove tunnel map ({}) out from tunnel pool({})", map->id(), map->mapInfo(),
                  tunnelMapPool_.size());
  else
    PLMLogVerbose("[PLMUDPStack] {} Remove tunnel map ({}) out from map pool({})", map->id(), map->mapInfo(),
                  tunnelMapPool_.size());
}

void PLMUDPStack::outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef& remoteInfo,
                                            const std::optional<PLMError>& error) {
  endMapping(remoteInfo, false, error);
}

void PLMUDPStack::outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& remoteInfo,
                                            const std::optional<PLMError>& error) {
  endMapping(remoteInfo, true, error);
}

void PLMUDPStack::outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& remoteInfo) {
  auto map = flowOf(remoteInfo);
  if (!map) return;
  PLMLogVerbose("[PLMUDPStack] {} Outbound path did write data for <{}>", map->id(), map->mapInfo());
}

void PLMUDPStack::outboundPathDidReadUDPPayload(PLMOutboundPath&, PLMUDPPayload payload, const PLMFlowRef& remoteInfo) {
  auto found = flowOf(remoteInfo);
  if (payload.payload.empty() || !found) return;
  if (payload.payload.size() > size_t(maxPayloadSize_)) {
    repliesTooLarge_++;
    return;
  }
  PLMTunnelMap& map = *found;
  PLMLogVerbose("[PLMUDPStack] {} Outbound path did read {} bytes data for <{}>", map.id(), payload.payload.size(),
                map.mapInfo());
  const bool hasSender = payload.fromIP && !payload.fromIP->empty();
  if (!map.firstSeenDestinationIP && hasSender) map.firstSeenDestinationIP = payload.fromIP;
  if (hasSender && payload.fromIP != map.firstSeenDestinationIP)
    deliverReply(map, payload.payload, payload.fromIP, payload.fromPort);
  else
    deliverReply(map, payload.payload, std::nullopt, 0);
}

void PLMUDPStack::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const PLMFlowRef& remoteInfo) {
  auto found = flowOf(remoteInfo);
  if (data.empty() || !found) return;
  if (data.size() > size_t(maxPayloadSize_)) {
    repliesTooLarge_++;
    return;
  }
  PLMTunnelMap& map = *found;
  PLMLogVerbose("[PLMUDPStack] {} Outbound path did read {} bytes data for <{}>", map.id(), data.size(), map.mapInfo());
  deliverReply(map, data, std::nullopt, 0);
}

// Without a sender of its own the reply comes from where the device first sent to.
void PLMUDPStack::deliverReply(PLMTunnelMap& map, const PLMData& payload, const std::optional<std::string>& fromIP,
                               uint16_t fromPort) {
  map.recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
  const std::string& source = fromIP ? *fromIP : map.destinationIP();
  const uint16_t sourcePort = fromIP ? fromPort : map.destinationPort();
  auto packet = PLMIPPacket::IPDataWithUDPPayload(payload, source, sourcePort, map.sourceIP(), map.sourcePort());
  if (!packet) return;
  repliesOut_++;
  pendingReplies_.push_back(std::move(*packet));
  if (pendingReplies_.size() > 1) return;
  udpStackQueue_->atTurnEnd([weak = weakSelf()] {
    if (auto self = weak.lock()) self->flushReplies();
  });
}

void PLMUDPStack::flushReplies() {
  if (pendingReplies_.empty()) return;
  std::vector<PLMData> replies;
  replies.swap(pendingReplies_);
  if (replies.size() == 1) return deliverIPData(std::move(replies.front()));
  deliverIPPackets(std::move(replies));
}

// ---- inspection of QUIC

bool PLMUDPStack::isMitMEnabledForDomain(const std::optional<std::string>& serverName, const std::string& sourceIP,
                                         const std::string& destinationIP) {
  if (!udpStackQueue_->isCurrent())
    return udpStackQueue_->syncValue([&] { return isMitMEnabledForDomain(serverName, sourceIP, destinationIP); });
  if (!MitMEnabled_) return false;
  const auto& hosts = dumpEnabled_ ? combinedDomains_ : mitmDomains_;
  if (hosts.empty()) return false;
  std::string target = destinationIP;
  if (PLMTunnelAddressPool::isTunnelAddress(destinationIP) && services_.addressPool) {
    auto domain = services_.addressPool().domainForTunnelIP(destinationIP);
    if (domain && !domain->empty()) target = *domain;
  }
  for (const auto& pattern : mitmSkipSourceIPList_)
    if (plm_likeWildcard(sourceIP, pattern)) return false;
  for (const auto& pattern : mitmSkipDestinationIPList_)
    if (plm_likeWildcard(destinationIP, pattern)) return false;
  std::string name = plm_lowercase(serverName && !serverName->empty() ? *serverName : target);
  for (const auto& entry : hosts) {
    if (!entry.empty() && entry[0] == '-') {
      if (plm_likeWildcard(name, std::string_view(entry).substr(1))) return false;
    } else if (plm_likeWildcard(name, entry)) {
      return true;
    }
  }
  return false;
}
