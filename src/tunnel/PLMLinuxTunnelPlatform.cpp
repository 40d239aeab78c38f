#include "tunnel/PLMLinuxTunnelPlatform.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/PLMInterfaceManager.h"
#include "platform/PLMDyingProcess.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"
#include "tunnel/PLMLinuxPacketDevice.h"
#include "tunnel/PLMTunnelNetlink.h"

namespace {

// Packets each device queue holds toward the engine: a burst of new connections (a
// SYN each, then an ACK and a first request each) arrives faster than even a quick
// reader takes it, and the kernel's 500 dropped thousands of them.
constexpr uint32_t kDeviceQueueLength = 8192;
constexpr auto kNetworkSettleTime = std::chrono::milliseconds(250);
// How long a start waits for an engine that is ending to be gone.
constexpr auto kEndingEngineWait = std::chrono::seconds(10);

std::string interfaceNameOfIndex(unsigned index) {
  char name[IF_NAMESIZE] = {0};
  return if_indextoname(index, name) ? std::string(name) : std::string();
}

bool isWireless(const std::string& name) {
  return PLMFiles::exists("/sys/class/net/" + name + "/wireless") ||
         PLMFiles::exists("/sys/class/net/" + name + "/phy80211");
}

// Whether a running pellumo-tunnel has that process id (its record is then in use).
bool isRunningEngine(int64_t pid) {
  if (pid <= 0 || pid == getpid() || kill(pid_t(pid), 0) != 0) return false;
  auto comm = PLMFiles::readText("/proc/" + std::to_string(pid) + "/comm");
  return comm && comm->rfind("pellumo-tunnel", 0) == 0;
}

}  // namespace

size_t PLMLinuxTunnelPlatform::usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::shared_ptr<PLMLinuxTunnelPlatform> PLMLinuxTunnelPlatform::create(Options options, PLMError* error) {
  auto opened = PLMTunDevice::openQueues(options.interfaceName, std::max<size_t>(options.queues, 1), error, true);
  if (opened.empty()) return nullptr;
  std::vector<std::shared_ptr<PLMTunDevice>> queues(std::make_move_iterator(opened.begin()),
                                                    std::make_move_iterator(opened.end()));
  if (!queues.front()->hasOffloads())
    PLMLogWarning("[PLMPacketTunnelProvider] The TUN device has no offloads: every segment is summed here.");
  // One length serves every queue of the device.
  if (PLMError queueError; !queues.front()->setQueueLength(kDeviceQueueLength, &queueError))
    PLMLogWarning("[PLMPacketTunnelProvider] {}; the device keeps its own queue length.", queueError.message);
  // What the engine writes to the device is taken in by the receiving sockets on the
  // processors the engine may run on, not within each write on the shard's thread.
  if (cpu_set_t cpus; sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
    PLMError spreadError;
    std::vector<size_t> set;
    const long spread = queues.front()->spreadReceiveProcessing(cpus, &spreadError, &set);
    if (spread < 0)
      PLMLogInfo("[PLMPacketTunnelProvider] {}; the device's packets are taken in within each write.",
                 spreadError.message);
    else
      PLMLogDebug("[PLMPacketTunnelProvider] {} device queues take packets in on processors {}.", spread,
                  PLMTunDevice::processorMaskText(cpus));
    // Queue i is receive queue i (the order they were attached in). Only the queues set
    // here may be switched off and on (PLMSteeringGate); an administrator's stay.
    for (const size_t queue : set) {
      PLMError holdError;
      if (queue < queues.size() && !queues[queue]->holdReceiveSteering(queue, &holdError))
        PLMLogInfo("[PLMPacketTunnelProvider] {}; queue {} steers all the time.", holdError.message, queue);
    }
  }
  PLMSocketMark::setEngineMark(options.mark);
  return std::shared_ptr<PLMLinuxTunnelPlatform>(new PLMLinuxTunnelPlatform(std::move(options), std::move(queues)));
}

PLMLinuxTunnelPlatform::PLMLinuxTunnelPlatform(Options options, std::vector<std::shared_ptr<PLMTunDevice>> queues)
    : options_(std::move(options)),
      tun_(queues.front()),
      settingsQueue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.network-settings-queue",
                                              PLMQos::UserInitiated)),
      monitorQueue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.path-monitor-queue",
                                             PLMQos::UserInitiated)),
      dns_(PLMTunnelDNSConfigurator::detect()) {
  for (auto& queue : queues) packetDevices_.push_back(std::make_shared<PLMLinuxPacketDevice>(std::move(queue)));
}

PLMLinuxTunnelPlatform::~PLMLinuxTunnelPlatform() {
  if (monitorSource_) monitorSource_->cancel();
}

// ---- cleaning up

bool PLMLinuxTunnelPlatform::cleanUpAfterCrash(const std::string& recordPath) {
  auto record = PLMTunnelInstallRecord::read(recordPath);
  if (!record) {
    if (PLMFiles::exists(recordPath)) PLMTunnelInstallRecord::remove(recordPath);
    return false;
  }
  // An engine killed a moment ago may still be exiting, or a zombie its parent has not
  // reaped: it holds nothing any more once it has exited.
  if (isRunningEngine(record->pid) && !(PLMDyingProcess::isEnding(pid_t(record->pid)) &&
                                        PLMDyingProcess::waitUntilGone(pid_t(record->pid), kEndingEngineWait))) {
    PLMLogError("[PLMPacketTunnelProvider] An engine (process {}) runs in this network namespace already.",
                record->pid);
    return false;
  }
  PLMLogConsole("[PLMPacketTunnelProvider] Removing the network settings a stopped engine left behind ({}).",
                record->interfaceName);
  bool ours = true;
  for (const auto& rule : PLMTunnelNetlink::rulesAt(record->rulePriority)) ours = ours && rule.table == record->table;
  if (ours) PLMTunnelNetlink::deleteRules(record->rulePriority);
  PLMTunnelNetlink::flushTable(record->table);
  if (unsigned index = PLMTunnelNetlink::linkIndex(record->interfaceName)) {
    PLMTunnelNetlink::flushAddresses(index);
    if (record->dnsConfigured)
      PLMTunnelDNSConfigurator(PLMTunnelDNSConfigurator::Mode::Resolved).revert(record->interfaceName);
  }
  PLMTunnelInstallRecord::remove(recordPath);
  return true;
}

void PLMLinuxTunnelPlatform::removeSettings() {
  dns_.revert(tun_->name());
  PLMTunnelNetlink::deleteRules(options_.rulePriority);
  PLMTunnelNetlink::flushTable(options_.table);
  if (unsigned index = PLMTunnelNetlink::linkIndex(tun_->name())) PLMTunnelNetlink::flushAddresses(index);
  PLMTunnelInstallRecord::remove(options_.recordPath);
  installed_ = false;
}

void PLMLinuxTunnelPlatform::teardown() {
  settingsQueue_->sync([this] {
    if (installed_ || PLMFiles::exists(options_.recordPath)) removeSettings();
  });
  monitorQueue_->sync([this] {
    if (monitorSource_) monitorSource_->cancel();
    monitorSource_.reset();
    monitorHandler_ = nullptr;
    observer_ = nullptr;
  });
  memoryPressure_.reset();
}

// ---- packet flow

bool PLMLinuxTunnelPlatform::writePackets(const std::vector<PLMData>& packets) {
  std::lock_guard guard(writeLock_);
  bool all = true;
  for (const auto& packet : packets) all = tun_->writePacket(std::span<const uint8_t>(packet)) && all;
  return all;
}

// ---- settings

void PLMLinuxTunnelPlatform::setTunnelNetworkSettings(const std::optional<PLMTunnelNetworkSettings>& settings,
                                                      std::function<void(std::optional<PLMError>)> completion) {
  std::weak_ptr<PLMLinuxTunnelPlatform> weak = shared_from_this();
  settingsQueue_->async([weak, settings, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return completion(PLMError(kPLMPOSIXErrorDomain, ESHUTDOWN, "The tunnel is gone."));
    if (!settings) {
      self->removeSettings();
      return completion(std::nullopt);
    }
    PLMError error;
    if (!self->apply(*settings, &error)) return completion(error);
    completion(std::nullopt);
  });
}

bool PLMLinuxTunnelPlatform::apply(const PLMTunnelNetworkSettings& settings, PLMError* error) {
  PLMTunnelInstallRecord record{tun_->name(),
                                options_.table,
                                options_.rulePriority,
                                options_.mark,
                                dns_.mode() == PLMTunnelDNSConfigurator::Mode::Resolved,
                                getpid()};
  if (!record.write(options_.recordPath, error)) return false;
  installed_ = true;
  const unsigned index = PLMTunnelNetlink::linkIndex(tun_->name());
  if (index == 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, ENODEV, "The TUN device " + tun_->name() + " is gone.");
    return false;
  }
  auto prefix = PLMTunnelNetlink::prefixLengthOfMask(settings.subnetMask);
  if (!prefix) {
    plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "Invalid subnet mask " + settings.subnetMask);
    return false;
  }
  if (!PLMTunnelNetlink::setLinkUp(index, uint32_t(settings.MTU), error) ||
      !PLMTunnelNetlink::flushAddresses(index, error) ||
      !PLMTunnelNetlink::addAddress(index, settings.address, *prefix, error) ||
      !PLMTunnelNetlink::flushTable(options_.table, error))
    return false;
  auto addRoutes = [&](const std::vector<PLMRoute>& routes, unsigned routeIndex) {
    for (const auto& route : routes) {
      auto length = PLMTunnelNetlink::prefixLengthOfMask(route.destinationSubnetMask);
      if (!length) {
        PLMLogError("[PLMPacketTunnelProvider] Route {} has no prefix mask; left out.", route.description());
        continue;
      }
      if (!PLMTunnelNetlink::addRoute(options_.table, route.destinationAddress, *length, routeIndex, error))
        return false;
    }
    return true;
  };
  if (!addRoutes(settings.includedRoutes, index) || !addRoutes(settings.excludedRoutes, 0)) return false;
  if (!PLMTunnelNetlink::setRule(options_.rulePriority, options_.table, options_.mark, error)) return false;
  dns_.apply(tun_->name(), settings.dnsServers, settings.matchDomains);
  return true;
}

// ---- the network path

PLMNetworkPath PLMLinuxTunnelPlatform::currentPath(const std::string& tunnelInterface) {
  PLMNetworkPath path;
  const auto cellularName = PLMInterfaceManager::sharedManager().currentCellularInterfaceName().value_or("");
  const auto snapshot = PLMNetworkSnapshot::current(cellularName);
  for (const auto& route : plm::netlink::defaultRoutes()) {
    const std::string name = interfaceNameOfIndex(route.outputInterface);
    if (name.empty() || name == tunnelInterface) continue;
    const auto* known = snapshot.find(name);
    if (known && (known->role == PLMInterfaceRole::Tunnel || known->role == PLMInterfaceRole::Loopback)) continue;
    PLMNetworkPath::Interface interface { name, PLMNetworkPath::InterfaceType::Wired };
    if (known && known->role == PLMInterfaceRole::Cellular)
      interface.type = PLMNetworkPath::InterfaceType::Cellular;
    else if (isWireless(name))
      interface.type = PLMNetworkPath::InterfaceType::WiFi;
    if (std::find(path.interfaces.begin(), path.interfaces.end(), interface) == path.interfaces.end())
      path.interfaces.push_back(interface);
    if (!route.gateway.empty())
      (route.family == AF_INET ? path.gatewaysIPv4 : path.gatewaysIPv6).push_back(route.gateway);
  }
  path.status = path.interfaces.empty() ? PLMNetworkPath::Unsatisfied : PLMNetworkPath::Satisfied;
  path.dnsServers = PLMInterfaceManager::currentNetworkDNSSettings();
  path.hasDNS = !path.dnsServers.empty();
  return path;
}

PLMNetworkPath PLMLinuxTunnelPlatform::defaultPath() {
  return currentPath(tun_->name());
}

void PLMLinuxTunnelPlatform::watchNetwork() {
  if (monitorSource_) return;
  monitor_ = std::make_unique<plm::netlink::Monitor>();
  if (!monitor_->isOpen()) {
    PLMLogError("[PLMPacketTunnelProvider] Network changes cannot be followed (no rtnetlink socket).");
    return;
  }
  std::weak_ptr<PLMLinuxTunnelPlatform> weak = shared_from_this();
  monitorSource_ =
      PLMDispatchSource::create(PLMDispatchSource::Kind::Read, monitor_->descriptor(), monitorQueue_, [weak] {
        auto self = weak.lock();
        if (!self || !self->monitor_) return;
        if (self->monitor_->drain() == 0 || self->changePending_) return;
        self->changePending_ = true;
        self->monitorQueue_->after(kNetworkSettleTime, [weak] {
          if (auto self = weak.lock()) self->networkChanged();
        });
      });
  monitorSource_->resume();
}

// Only a path that differs from the last one is reported: the engine's own routes and
// addresses change nothing the path shows.
void PLMLinuxTunnelPlatform::networkChanged() {
  changePending_ = false;
  PLMNetworkPath path = currentPath(tun_->name());
  if (lastPath_ && *lastPath_ == path) return;
  lastPath_ = path;
  if (monitorHandler_) monitorHandlerQueue_->async([handler = monitorHandler_, path] { handler(path); });
  if (observer_) observerQueue_->async([handler = observer_, path] { handler(path); });
}

void PLMLinuxTunnelPlatform::startPathMonitor(PLMDispatchQueuePtr queue, PathHandler handler) {
  monitorQueue_->sync([&] {
    monitorHandlerQueue_ = std::move(queue);
    monitorHandler_ = std::move(handler);
    watchNetwork();
    lastPath_ = currentPath(tun_->name());
    monitorHandlerQueue_->async([handler = monitorHandler_, path = *lastPath_] { handler(path); });
  });
}

void PLMLinuxTunnelPlatform::setPathMonitorHandler(PathHandler handler) {
  monitorQueue_->sync([&] { monitorHandler_ = std::move(handler); });
}

void PLMLinuxTunnelPlatform::cancelPathMonitor() {
  monitorQueue_->sync([&] { monitorHandler_ = nullptr; });
}

void PLMLinuxTunnelPlatform::observeDefaultPath(PLMDispatchQueuePtr queue, PathHandler handler) {
  monitorQueue_->sync([&] {
    observerQueue_ = std::move(queue);
    observer_ = std::move(handler);
    watchNetwork();
  });
}

void PLMLinuxTunnelPlatform::stopObservingDefaultPath() {
  monitorQueue_->sync([&] { observer_ = nullptr; });
}

// ---- the rest

void PLMLinuxTunnelPlatform::startMemoryPressureSource(PLMDispatchQueuePtr queue,
                                                       std::function<void(uint64_t)> handler) {
  memoryPressure_ = PLMMemoryPressureSource::start(std::move(queue), std::move(handler));
}

void PLMLinuxTunnelPlatform::cancelTunnelWithError(const PLMError& error) {
  if (!cancelError_) cancelError_ = error;
  PLMDispatchQueue::main()->async([handler = cancelHandler_, error] {
    if (handler) handler(error);
  });
}

void PLMLinuxTunnelPlatform::endProcess(int status) {
  if (endHandler_) endHandler_(cancelError_ ? 1 : status);
}
