#include "paths/PLMLocalProxyServer.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMHTTPRequestReader.h"
#include "foundation/PLMInterfaceAddresses.h"
#include "foundation/PLMInterfaceManager.h"
#include "outbound/PLMOutboundConnection.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"

static_assert(PLMLocalProxyServer::kForwardWriteTimeout == PLMTCPConnectionMaxIdleInterval,
              "a client's forwarding write waits as long as an idle flow lives");
static_assert(PLMLocalProxyServer::kHalfClosedIdleTimeout == PLMTCPConnectionMaxIdleInterval,
              "a half-closed client waits for its server as long as an idle flow lives");

namespace {

std::atomic<double> gHalfClosedIdleTimeout{0};

double halfClosedIdleTimeout() {
  const double testing = gHalfClosedIdleTimeout.load(std::memory_order_relaxed);
  return testing > 0 ? testing : PLMLocalProxyServer::kHalfClosedIdleTimeout;
}

// The address bytes of an IPv4 or IPv6 text, or empty.
std::vector<uint8_t> addressBytes(const std::string& text, int* family) {
  std::string host = text;
  if (const auto percent = host.find('%'); percent != std::string::npos) host.resize(percent);
  uint8_t buffer[16];
  if (inet_pton(AF_INET, host.c_str(), buffer) == 1) {
    *family = AF_INET;
    return {buffer, buffer + 4};
  }
  if (inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
    // An IPv4 client seen on an IPv6 listener.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, buffer)) {
      *family = AF_INET;
      return {buffer + 12, buffer + 16};
    }
    *family = AF_INET6;
    return {buffer, buffer + 16};
  }
  *family = 0;
  return {};
}

bool inPrefix(const std::vector<uint8_t>& address, const std::vector<uint8_t>& network, unsigned prefix) {
  if (address.size() != network.size() || prefix > address.size() * 8) return false;
  for (unsigned bit = 0; bit < prefix; bit++) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((address[bit / 8] & mask) != (network[bit / 8] & mask)) return false;
  }
  return true;
}

bool isLoopback(int family, const std::vector<uint8_t>& a) {
  if (family == AF_INET) return a[0] == 127;
  static const std::vector<uint8_t>& one = *new std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == one;
}

// Private and link-local ranges: the only subnets an open port serves.
bool isPrivateOrLinkLocal(int family, const std::vector<uint8_t>& a) {
  if (family == AF_INET) {
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
  }
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

}  // namespace

PLMLocalProxyServer::PLMLocalProxyServer(std::shared_ptr<PLMTCPPath> path, Kind kind)
    : path_(std::move(path)), kind_(std::move(kind)) {
  // The port, its clients and their flows' outbound sockets share the path's queue: a
  // flow's every step then runs where the path runs, without a hop between threads.
  queue_ = path_->socketDelegateQueue();
}

// Sockets left in the table close with their objects; nothing here may wait for a
// queue (the last reference can go on any of them).
PLMLocalProxyServer::~PLMLocalProxyServer() = default;

void PLMLocalProxyServer::registerOnPath() {
  path_->setDelegateForLocalSource(kind_.localSource, weak_from_this(), queue_);
}

void PLMLocalProxyServer::setHalfClosedIdleTimeoutForTesting(double seconds) {
  gHalfClosedIdleTimeout.store(seconds, std::memory_order_relaxed);
}

double PLMLocalProxyServer::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- flow keys

// Each info names its flow by a number of the process's, never used twice (the ports'
// shards share it): made for a connection's every key as a random UUID text was, without
// the random source and the text's cost.
namespace {

void appendNumber(std::string& text, uint64_t number) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

}  // namespace

std::string PLMLocalProxyServer::connectionInfo(const std::string& host, uint16_t port) const {
  return makeInfo(host, port, nullptr, 0);
}

std::string PLMLocalProxyServer::connectionInfo(const std::string& host, uint16_t port, const std::string& target,
                                                uint16_t targetPort) const {
  return makeInfo(host, port, &target, targetPort);
}

// One text made in place: it is made twice for most connections.
std::string PLMLocalProxyServer::makeInfo(const std::string& host, uint16_t port, const std::string* target,
                                          uint16_t targetPort) const {
  static std::atomic<uint64_t> lastKey{0};
  const uint64_t key = lastKey.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string info;
  info.reserve(kind_.infoPrefix.size() + host.size() + (target ? target->size() + 12 : 0) + 32);
  info.append(kind_.infoPrefix).append("<");
  appendNumber(info, key);
  info.append("> ").append(host).append(":");
  appendNumber(info, port);
  if (target) {
    info.append(" - ").append(*target).append(":");
    appendNumber(info, targetPort);
  }
  return info;
}

// ---- admission

bool PLMLocalProxyServer::isAdmissibleClientAddress(const std::string& address, const std::vector<Subnet>& subnets) {
  int family = 0;
  const auto bytes = addressBytes(address, &family);
  if (bytes.empty()) return false;
  if (isLoopback(family, bytes)) return true;
  for (const auto& subnet : subnets) {
    if (subnet.family != family || !isPrivateOrLinkLocal(family, subnet.address)) continue;
    if (inPrefix(bytes, subnet.address, subnet.prefix)) return true;
  }
  return false;
}

std::vector<PLMLocalProxyServer::Subnet> PLMLocalProxyServer::attachedSubnets() {
  std::vector<Subnet> subnets;
  // The list is kept between connections and read again only after the kernel's news.
  for (const auto& entry : *PLMInterfaceAddresses::shared().current()) {
    if (!(entry.flags & IFF_UP)) continue;
    Subnet subnet;
    subnet.family = entry.family;
    subnet.address.assign(entry.address.begin(), entry.address.begin() + (entry.family == AF_INET ? 4 : 16));
    subnet.prefix = entry.prefix;
    subnets.push_back(std::move(subnet));
  }
  return subnets;
}

bool PLMLocalProxyServer::isOwnAddress(const std::string& address, const std::vector<Subnet>& interfaces) {
  int family = 0;
  const auto bytes = addressBytes(address, &family);
  if (bytes.empty()) return false;
  if (isLoopback(family, bytes)) return true;
  for (const auto& each : interfaces)
    if (each.family == family && each.address == bytes) return true;
  return false;
}

bool PLMLocalProxyServer::fromThisMachine(const std::string& host, uint16_t port) {
  if (!isOwnAddress(host, {}) && !isOwnAddress(host, attachedSubnets())) return false;
  PLMLogError(
      "[{}] connection({}:{}) from current device itself is forbidden, only the connection from other device is "
      "permitted for the 「proxy server sharing」 feature.",
      kind_.className, host, port);
  return true;
}

bool PLMLocalProxyServer::admits(const std::string& host) {
  // A loopback client is admitted before the interfaces are listed (a netlink dump).
  if (host == loopbackAdmitted_) return true;
  if (isAdmissibleClientAddress(host, {})) {
    loopbackAdmitted_ = host;
    return true;
  }
  if (isAdmissibleClientAddress(host, attachedSubnets())) return true;
  PLMLogWarning("[{}] Refused client {}: only loopback and directly attached private networks may use the port.",
                kind_.className, host);
  return false;
}

// ---- start and stop

PLMLocalProxyServer::ConnectionPtr PLMLocalProxyServer::makeListenerSocket() {
  return std::make_shared<PLMLocalProxyConnection>(weak_from_this(), queue_, queue_);
}

void PLMLocalProxyServer::addShard(std::shared_ptr<PLMLocalProxyServer> shard) {
  shard->clientsTryToConnect_ = clientsTryToConnect_;
  if (!steeringWake_) {
    steeringWake_ = std::make_shared<SteeringWake>();
    steeringWake_->queue = queue_;
    steeringWake_->first = weak_from_this();
  }
  shard->steeringWake_ = steeringWake_;
  shards_.push_back(std::move(shard));
  groupSize_ = 1 + shards_.size();
  for (const auto& each : shards_) each->groupSize_ = groupSize_;
}

PLMLocalProxyServer::ConnectionPtr PLMLocalProxyServer::listenOn(const std::string& interface, uint16_t port,
                                                                 const char* where) {
  auto listener = makeListenerSocket();
  const PLMLocalProxyConnection& made = *listener;
  connectionKind_ = &typeid(made);
  if (!kind_.IPv6) listener->setIPv6Enabled(false);
  // The shards listen on the same port; and a listener opened anew (the switch to other
  // devices changed) binds while the one it replaces is still being closed.
  listener->setReusePortEnabled(true);
  // One client's connections go to one shard: one thread wakes for them, as it would
  // for a port served by one loop. The first port chooses for the group, and only the
  // steered number of its listeners takes new connections.
  if (!shards_.empty()) listener->setReusePortGroupSize(uint16_t(steering_ ? steering_->accepting() : groupSize_));
  PLMError error;
  if (!listener->acceptOnInterface(interface, port, &error)) {
    PLMLogError("[{}] {}Start with error {}", kind_.className, where, error.message);
    return nullptr;
  }
  PLMLogInfo("[{}] {}Started listen on {}.", kind_.className, where, listener->localPort());
  return listener;
}

std::pair<uint16_t, uint16_t> PLMLocalProxyServer::listen(uint16_t port, uint16_t bridgePort) {
  const bool open = kind_.sharing || PLMUserDefaults::group()->boolForKey(kPLMLocalProxyOpenToOtherDevices);
  if (listenSocket_ && open != listeningOpen_) {
    // Opened to other devices or closed to them since: the listeners go, and with them
    // the clients a closed port would not admit.
    stopListening();
  }
  if (!listenSocket_) {
    if (!willStart()) return {0, 0};
    // New listeners begin with one shard taking connections. The shards' busy shares
    // are their loops' time awake: ports on other queues keep every shard taking them.
    const bool loops =
        std::all_of(shards_.begin(), shards_.end(), [](const auto& shard) { return shard->queue_->isLoop(); });
    if (!shards_.empty() && queue_->isLoop() && loops) steering_.emplace(groupSize_);
    // Closed to other devices, the port is on loopback only.
    listenSocket_ = listenOn(open ? "" : "localhost", port, "");
    port_ = listenSocket_ ? listenSocket_->localPort() : 0;
    listeningOpen_ = open;
  }
  if (open && kind_.bridgeListener && !bridgeListenSocket_) {
    const auto bridge = PLMInterfaceManager::sharedManager().bridgeInterfaceName();
    if (bridge && !bridge->empty()) bridgeListenSocket_ = listenOn(*bridge, bridgePort, "<bridge> ");
  }
  return {port_, bridgeListenSocket_ ? bridgeListenSocket_->localPort() : 0};
}

void PLMLocalProxyServer::start() {
  auto self = shared_from_this();
  queue_->async([self] {
    const auto port = static_cast<uint16_t>(PLMUserDefaults::group()->integerForKey(self->kind_.portKey) & 0xffff);
    const auto bound = self->listen(port, port);
    if (bound.first == 0) return;
    self->startSteering();
    // The shards take the ports this one got (the setting may ask for any).
    for (const auto& shard : self->shards_) {
      shard->queue_->async([shard, bound] { shard->listen(bound.first, bound.second); });
    }
  });
}

// ---- steering (the first port, on its queue)

namespace {
// Short enough that a burst of clients finds a second shard within a few tenths of a
// second; a tick is a few reads of counters.
constexpr auto kSteeringTick = std::chrono::milliseconds(100);
}  // namespace

void PLMLocalProxyServer::startSteering() {
  if (!steering_ || !listenSocket_) return;
  const uint64_t generation = ++steeringGeneration_;
  steeringWake_->asleep.store(false);
  lastTick_ = std::chrono::steady_clock::now();
  lastSamples_.clear();
  for (size_t i = 0; i < groupSize_; i++) lastSamples_.push_back(sampleOf(i));
  scheduleSteeringTick(generation);
}

void PLMLocalProxyServer::scheduleSteeringTick(uint64_t generation) {
  std::weak_ptr<PLMLocalProxyServer> weak = weak_from_this();
  queue_->after(kSteeringTick, [weak, generation] {
    if (auto self = weak.lock()) self->steeringTick(generation);
  });
}

const PLMLocalProxyServer& PLMLocalProxyServer::groupMember(size_t i) const {
  return i == 0 ? *this : *shards_[i - 1];
}

PLMLocalProxyServer::ShardSample PLMLocalProxyServer::sampleOf(size_t i) const {
  const auto& port = groupMember(i);
  return {port.queue_->loopSleptTime().value_or(PLMDuration{}), port.acceptedConnections()};
}

void PLMLocalProxyServer::wakeSteering() {
  if (steering_ && listenSocket_) startSteering();
}

void PLMLocalProxyServer::steeringTick(uint64_t generation) {
  if (generation != steeringGeneration_ || !steering_ || !listenSocket_) return;
  const auto now = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(now - lastTick_).count();
  std::vector<PLMLocalProxySteering::Sample> samples;
  for (size_t i = 0; i < groupSize_; i++) {
    const ShardSample current = sampleOf(i);
    const double slept = std::chrono::duration<double>(current.slept - lastSamples_[i].slept).count();
    samples.push_back(
        {wall > 0 ? std::clamp(1 - slept / wall, 0.0, 1.0) : 0.0, current.accepted - lastSamples_[i].accepted});
    lastSamples_[i] = current;
  }
  lastTick_ = now;
  const size_t before = steering_->accepting();
  const size_t accepting = steering_->tick(samples);
  if (accepting != before) {
    for (const auto& listener : {listenSocket_, bridgeListenSocket_})
      if (listener) listener->setReusePortGroupSize(uint16_t(accepting));
    PLMLogDebug("[{}] New connections go to {} of {} shards.", kind_.className, accepting, groupSize_);
  }
  if (steering_->isIdle()) {
    // Asleep until a shard accepts again; one that accepted since the look above, and
    // saw the flag still down, is counted now.
    steeringWake_->asleep.store(true);
    bool acceptedSince = false;
    for (size_t i = 0; i < groupSize_ && !acceptedSince; i++)
      acceptedSince = groupMember(i).accepted_.load() != lastSamples_[i].accepted;
    if (!acceptedSince || !steeringWake_->asleep.exchange(false)) return;
  }
  scheduleSteeringTick(generation);
}

size_t PLMLocalProxyServer::acceptingShards() {
  return queue_->syncValue([&] { return steering_ ? steering_->accepting() : groupSize_; });
}

void PLMLocalProxyServer::stopListening() {
  steeringGeneration_++;
  steering_.reset();
  if (listenSocket_) {
    listenSocket_->synchronouslySetDelegate({});
    listenSocket_->disconnect();
    listenSocket_.reset();
    port_ = 0;
    PLMLogInfo("[{}] Stopped.", kind_.className);
  }
  if (bridgeListenSocket_) {
    bridgeListenSocket_->synchronouslySetDelegate({});
    bridgeListenSocket_->disconnect();
    bridgeListenSocket_.reset();
    PLMLogInfo("[{}] <bridge> Stopped.", kind_.className);
  }
  // What still carries a flow, or bytes of one, is cut here (the engine's stop, the
  // listeners opened anew): its client hears a reset, not an end.
  for (auto& client : closingClients_) {
    if (client->endsWithReset || !client->isCompleteAllWrite()) {
      client->resetNow();
    } else {
      client->disconnect();
    }
  }
  closingClients_.clear();
  auto clients = std::move(clientSideConnections_);
  clientSideConnections_.clear();
  for (auto& [key, client] : clients) {
    client->inClientTable = false;
    client->endHalfClosedWatch();
    client->synchronouslySetDelegate({});
    if (client->flowAdded) {
      client->resetNow();
    } else {
      client->disconnect();
    }
    path_->close(client->pathFlow);
  }
}

void PLMLocalProxyServer::stop() {
  auto self = shared_from_this();
  queue_->async([self] {
    self->stopListening();
    for (const auto& shard : self->shards_) shard->queue_->async([shard] { shard->stopListening(); });
  });
}

uint16_t PLMLocalProxyServer::listeningPort() {
  return queue_->syncValue([&] { return port_; });
}

size_t PLMLocalProxyServer::numberOfClients() {
  size_t count = queue_->syncValue([&] { return clientSideConnections_.size(); });
  for (const auto& shard : shards_) count += shard->numberOfClients();
  return count;
}

// ---- clients

PLMLocalProxyServer::ConnectionPtr PLMLocalProxyServer::clientFor(const PLMFlowRef& flow) {
  // Only the ports hand the path their clients as records.
  auto client = std::static_pointer_cast<PLMLocalProxyConnection>(flow.context.lock());
  return client && client->inClientTable && client->pathFlow == flow.id ? client : nullptr;
}

PLMLocalProxyServer::ConnectionPtr PLMLocalProxyServer::asClient(const PLMStreamSocketPtr& sock) const {
  if (!sock) return nullptr;
  const PLMStreamSocket& socket = *sock;
  if (connectionKind_ && typeid(socket) == *connectionKind_) {
    return std::static_pointer_cast<PLMLocalProxyConnection>(sock);
  }
  return std::dynamic_pointer_cast<PLMLocalProxyConnection>(sock);
}

PLMLocalProxyServer::ConnectionPtr PLMLocalProxyServer::knownClient(const PLMStreamSocketPtr& sock) const {
  auto client = asClient(sock);
  return client && client->inClientTable ? client : nullptr;
}

void PLMLocalProxyServer::moveClient(const ConnectionPtr& client, std::string newInfo) {
  client->connectionInfo = std::move(newInfo);
  clientSideConnections_.try_emplace(client.get(), client);
  client->inClientTable = true;
}

void PLMLocalProxyServer::addFlow(const ConnectionPtr& client, const std::optional<PLMData>& peekData) {
  client->flowAdded = true;
  // The HTTP port reads its clients' requests itself, but for a tunnel's.
  client->sniffsRequest = kind_.localSource != kPLMLocalSourceHTTPProxy || client->HTTPTunnel;
  client->moveForwardTo(PLMFlowState::kRouting, "request read");
  // No id in the reference: the path draws a handle for this flow of the client's.
  const PLMFlowRef info(client->connectionInfo, PLMFlowId{}, client);
  switch (kind_.localSource) {
    case kPLMLocalSourceHTTPProxy:
      client->pathFlow = path_->addOutboundConnectionForHTTPProxyService(std::nullopt, info, client->targetAddress,
                                                                         client->targetPort, peekData);
      break;
    case kPLMLocalSourceSOCKS5Proxy:
      client->pathFlow = path_->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, info, client->targetAddress,
                                                                           client->targetPort, peekData);
      break;
    default:
      // Rules on the source address see the sharing device.
      client->pathFlow = path_->addOutboundConnectionForSSProxyService(client->clientHost, info, client->targetAddress,
                                                                       client->targetPort, peekData);
      break;
  }
}

void PLMLocalProxyServer::writeToPath(const ConnectionPtr& client, PLMData data) {
  client->lastActivity = now();
  if (client->sniffsRequest || client->requestFollower) followRequests(client, data);
  path_->writeData(client->pathFlow, std::move(data));
}

void PLMLocalProxyServer::followRequests(const ConnectionPtr& client, const PLMData& data) {
  if (client->sniffsRequest) {
    client->sniffsRequest = false;
    // TLS and other protocols are given up on at their first bytes, nothing kept.
    PLMHTTPRequestHead head;
    const auto outcome = PLMHTTPRequestReader::read(data, data.size(), head);
    if (outcome != PLMHTTPRequestReader::Outcome::kHead && outcome != PLMHTTPRequestReader::Outcome::kNeedMore) return;
    client->requestFollower = std::make_unique<PLMHTTPRequestFramer>();
  }
  auto& follower = *client->requestFollower;
  // Bodies are counted past, not copied: only heads are kept until they are whole.
  const size_t skipped = follower.skipBody(data.size());
  follower.append(data.data() + skipped, data.size() - skipped);
  for (;;) {
    PLMHTTPRequestFramer::Piece piece;
    const auto status = follower.next(piece);
    if (status == PLMHTTPRequestFramer::Status::kPiece) {
      const auto& head = follower.lastHead();
      if (piece.kind == PLMHTTPRequestFramer::Kind::kHead && !head.version.empty() && head.method != "CONNECT") {
        if (auto URL = head.absoluteURL(client->targetPort, false, client->targetAddress))
          recordRequest(client, head.method, *URL, std::string(head.originPath()));
      }
      continue;
    }
    // A request still coming; anything else (no HTTP, a refused head, a CONNECT or an
    // upgrade: a tunnel inside) ends the following.
    if (status == PLMHTTPRequestFramer::Status::kNeedMore && !follower.awaitingUpgradeAnswer() && !follower.isTunnel())
      return;
    client->requestFollower.reset();
    return;
  }
}

void PLMLocalProxyServer::recordRequest(const ConnectionPtr& client, const std::string& method, const std::string& URL,
                                        const std::string& path) {
  path_->handleRewrite(nullptr, nullptr, URL, path, "http", method, std::nullopt, client->pathFlow, std::nullopt);
}

void PLMLocalProxyServer::readFromPath(const ConnectionPtr& client) {
  path_->readData(client->pathFlow);
}

void PLMLocalProxyServer::passOnClientEnd(const ConnectionPtr& client) {
  if (!client->inClientTable || client->endPassedOn) return;
  // A handshake or request cut short: nothing can answer it.
  if (!client->flowAdded) return removeClient(client, PLMStreamSocket::connectionClosedError().message);
  client->endPassedOn = true;
  client->endDeviceSide("the client ended its sending side");
  path_->shutdownWrite(client->pathFlow);
  watchHalfClosed(client, halfClosedIdleTimeout());
}

void PLMLocalProxyServer::watchHalfClosed(const ConnectionPtr& client, double after) {
  if (!client->halfClosedWatch) {
    // The connection holds its deadline, so the handler needs no hold of it: it runs only
    // while the connection lives and the deadline is set.
    PLMLocalProxyConnection* watched = client.get();
    client->halfClosedPort = weak_from_this();
    client->halfClosedWatch.emplace([watched] {
      // Held to the end of the fire: a client gone from the port may be its last holder.
      const PLMDispatchQueuePtr queue = std::move(watched->halfClosedQueue);
      auto self = watched->halfClosedPort.lock();
      // Not held while its last holder lets it go elsewhere: then it is done with.
      auto client = std::static_pointer_cast<PLMLocalProxyConnection>(watched->weak_from_this().lock());
      if (!self || !client || !client->inClientTable) return;
      const double limit = halfClosedIdleTimeout();
      const double idle = now() - client->lastActivity;
      if (idle < limit) return self->watchHalfClosed(client, limit - idle);
      PLMLogInfo("[{}] Closed half-closed client {}: its server sent nothing for {} s.", self->kind_.className,
                 client->connectionInfo, limit);
      self->removeClient(client);
    });
  }
  client->halfClosedQueue = queue_;
  client->halfClosedWatch->set(queue_, std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(after)));
}

void PLMLocalProxyServer::closeFlow(PLMFlowId flow) {
  path_->close(flow);
}

void PLMLocalProxyServer::removeConnectionWithInfo(const std::string& tunnelMapInfo) {
  auto self = shared_from_this();
  queue_->async([self, tunnelMapInfo] { self->removeClient(tunnelMapInfo); });
}

void PLMLocalProxyServer::removeClient(const std::string& tunnelMapInfo) {
  // Asked by text from outside only: a walk of the table.
  const auto it = std::find_if(clientSideConnections_.begin(), clientSideConnections_.end(),
                               [&](const auto& entry) { return entry.second->connectionInfo == tunnelMapInfo; });
  if (it != clientSideConnections_.end()) removeClient(ConnectionPtr(it->second));
}

void PLMLocalProxyServer::removeClient(const ConnectionPtr& client, const std::optional<std::string>& clientEnd) {
  if (!client || clientSideConnections_.erase(client.get()) == 0) return;
  client->inClientTable = false;
  client->endHalfClosedWatch();
  client->moveTo(PLMFlowState::kClosed, "client removed");
  if (clientEnd && client->flowAdded) {
    path_->closeAtClientEnd(client->pathFlow, *clientEnd);
  } else {
    path_->close(client->pathFlow);
  }
  client->synchronouslySetDelegate({});
  client->disconnect();
}

// ---- socket events

PLMDispatchQueuePtr PLMLocalProxyServer::newSocketQueueForConnectionFromAddress(const PLMData&,
                                                                                const PLMStreamSocketPtr&) {
  return queue_;
}

void PLMLocalProxyServer::socketDidAcceptNewSocket(const PLMStreamSocketPtr&, const PLMStreamSocketPtr& child) {
  accepted_.fetch_add(1);
  // The first accept after a quiet while wakes the steering (its tick re-reads the
  // counts after raising the flag, so one of the two sees the other).
  if (steeringWake_ && steeringWake_->asleep.load() && steeringWake_->asleep.exchange(false)) {
    if (auto first = steeringWake_->first.lock()) steeringWake_->queue->async([first] { first->wakeSteering(); });
  }
  auto client = asClient(child);
  if (!client) {
    child->synchronouslySetDelegate({});
    child->disconnect();
    return;
  }
  const std::string host = client->connectedHost();
  const uint16_t port = client->connectedPort();
  auto refuse = [&] {
    client->synchronouslySetDelegate({});
    client->disconnect();
  };
  if (host.empty() || port == 0) return refuse();
  if (kind_.sharing) {
    // Sharing is for other devices: this machine has the HTTP and SOCKS5 ports.
    if (fromThisMachine(host, port)) return refuse();
  } else {
    auto& interfaces = PLMInterfaceManager::sharedManager();
    // The device's own outside addresses would loop through the engine.
    if (host == interfaces.currentLocalIPv4Address() || host == interfaces.currentBridgeIPv4Address()) {
      return refuse();
    }
  }
  if (!admits(host)) return refuse();
  bool firstVisit = false;
  {
    std::lock_guard guard(clientsTryToConnect_->lock);
    firstVisit = clientsTryToConnect_->hosts.insert(host).second;
  }
  if (firstVisit) {
    PLMValue::Dictionary userInfo;
    userInfo[kind_.userInfoKey] = PLMValue(host);
    PLMNotificationCenter::defaultCenter().post(kind_.notificationName, PLMValue(std::move(userInfo)));
  }
  client->connectionInfo = connectionInfo(host, port);
  client->clientHost = host;
  client->clientPort = port;
  client->connectionState = 0;
  client->lastActivity = now();
  // The client's end of its sending side is a half-close: its answer still comes.
  client->setAutoDisconnectOnClosedReadStream(false);
  clientSideConnections_[client.get()] = client;
  client->inClientTable = true;
  PLMLogInfo("[{}] New client({}:{}) (active {})", kind_.className, host, port, clientSideConnections_.size());
  clientAccepted(client);
}

void PLMLocalProxyServer::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double, int64_t tag) {
  auto client = knownClient(sock);
  if (!client) return;
  client->lastActivity = now();
  clientDidRead(client, data, tag);
}

void PLMLocalProxyServer::socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) {
  auto client = knownClient(sock);
  if (!client) return;
  client->lastActivity = now();
  clientDidWrite(client, tag);
}

double PLMLocalProxyServer::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double,
                                                           uint64_t) {
  auto client = knownClient(sock);
  if (!client) return 0;
  // Its read never completes now; the half-closed wait ends it.
  if (client->clientEnded) return kHalfClosedIdleTimeout;
  return clientReadExtension(client, tag);
}

void PLMLocalProxyServer::socketDidCloseReadStream(const PLMStreamSocketPtr& sock) {
  auto client = knownClient(sock);
  if (!client || client->clientEnded) return;
  client->clientEnded = true;
  client->lastActivity = now();
  clientDidEndSending(client);
}

void PLMLocalProxyServer::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  auto client = asClient(sock);
  std::erase(closingClients_, client);
  // The client ended first: its flow's row says how, as a device flow's says how the
  // side that ended first did.
  if (client && client->inClientTable) removeClient(client, error ? std::optional(error->message) : std::nullopt);
  if (client) client->moveTo(PLMFlowState::kClosed, "client socket closed");
}

// ---- path callbacks

void PLMLocalProxyServer::outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                                    const std::optional<PLMError>&) {
  removeClient(clientFor(tunnelMapInfo));
}

void PLMLocalProxyServer::outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                                    const std::optional<PLMError>& error) {
  auto client = clientFor(tunnelMapInfo);
  if (!client) return;
  if (error && error->domain == PLMTCPPathErrorDomain && error->code == PLMTCPPathErrorClosedWithReason)
    pathDidNotConnect(client, error->message);
  // However the outbound side ended, the client still gets the bytes it was already
  // handed, which may be waiting in its socket's write queue.
  // Kept until it has closed: a socket that goes away while open drops its writes.
  clientSideConnections_.erase(client.get());
  client->inClientTable = false;
  client->endHalfClosedWatch();
  client->moveTo(PLMFlowState::kClosing, "outbound side ended");
  closingClients_.push_back(client);
  // A flow that broke ends with a reset after those bytes, as the TUN's flows do: a
  // client reading to the close would take a FIN for the whole answer.
  client->endsWithReset = error && error->domain == PLMTCPPathErrorDomain && error->code == PLMTCPPathErrorBrokenError;
  if (client->endsWithReset) {
    client->resetAfterWriting(kForwardWriteTimeout);
  } else {
    client->disconnectAfterWriting();
  }
}

void PLMLocalProxyServer::outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo) {
  auto client = clientFor(tunnelMapInfo);
  if (!client) return closeFlow(tunnelMapInfo.id);
  client->moveForwardTo(PLMFlowState::kRelaying, "the first bytes reached the server");
  pathDidWrite(client);
}

void PLMLocalProxyServer::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const PLMFlowRef& tunnelMapInfo) {
  auto client = clientFor(tunnelMapInfo);
  if (!client) return closeFlow(tunnelMapInfo.id);
  client->lastActivity = now();
  client->moveForwardTo(PLMFlowState::kRelaying, "the server's first bytes");
  pathDidRead(client, std::move(data));
}

void PLMLocalProxyServer::outboundPathDidReplyPlainRewriteData(PLMOutboundPath&, PLMData data,
                                                               const PLMFlowRef& tunnelMapInfo) {
  auto client = clientFor(tunnelMapInfo);
  if (!client) return closeFlow(tunnelMapInfo.id);
  pathDidReplyLocally(client, std::move(data));
}
