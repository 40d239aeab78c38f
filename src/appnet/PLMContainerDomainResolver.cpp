// The client's core: creation, server lists, the two-family lookups (through the engine,
// the system's resolver or its own), the cache services and the engine's cache file.
#include "appnet/PLMContainerDomainResolver.h"

#include "appnet/PLMTunnelMessaging.h"
#include "config/PLMConfigurationManager.h"
#include "dns/PLMDNSCacheDatabase.h"
#include "dns/PLMDNSRecordCache.h"
#include "dns/PLMDNSUDPTransport.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "routing/PLMSystemDomainResolver.h"

namespace {

std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

PLMContainerDomainResolverEnvironment PLMContainerDomainResolverEnvironment::system() {
  PLMContainerDomainResolverEnvironment env;
  env.settings = [] { return PLMDNSSettings::fromConfiguration(); };
  env.networkEnvironment = [] { return PLMInterfaceManager::sharedManager().currentNetworkEnvironment(); };
  env.localIPv4Address = [] { return PLMInterfaceManager::sharedManager().currentLocalIPv4Address(); };
  env.localIPv6Address = [] { return PLMInterfaceManager::sharedManager().currentLocalIPv6Address(); };
  env.interfaceOfAddress = [](const std::string& address) {
    return PLMInterfaceManager::interfaceNameFromIPAddress(address);
  };
  env.currentSSID = [] { return PLMInterfaceManager::sharedManager().currentSSID(); };
  env.now = [] { return PLMDate::now().secondsSinceReferenceDate; };
  env.tunnel = [] { return PLMTunnelMessaging::shared(); };
  env.cacheDirectory = [] { return PLMFileManager::dnsCacheDatabaseURL(); };
  env.systemResolve = [](const std::string& domain) { return PLMSystemDomainResolver::resolve(domain); };
  env.ignoreFastestIPResult = PLMSystemInfo::isConcurrentConnectForDNSResults();
  env.logLevel = PLMLogHelper::defaultHelper().currentLogLevel();
  return env;
}

const std::shared_ptr<PLMContainerDomainResolver>& PLMContainerDomainResolver::defaultResolver() {
  // Lives as long as the process: lookups may still be in flight at exit.
  static const auto* resolver =
      new std::shared_ptr<PLMContainerDomainResolver>(create(PLMContainerDomainResolverEnvironment::system()));
  return *resolver;
}

std::shared_ptr<PLMContainerDomainResolver> PLMContainerDomainResolver::create(
    PLMContainerDomainResolverEnvironment environment) {
  std::shared_ptr<PLMContainerDomainResolver> resolver(new PLMContainerDomainResolver(std::move(environment)));
  resolver->queue_->sync([&] { resolver->loadServers(); });
  return resolver;
}

PLMContainerDomainResolver::PLMContainerDomainResolver(PLMContainerDomainResolverEnvironment environment)
    : env_(std::move(environment)),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.domain-resolver.domain-resolver-queue",
                                      PLMQos::UserInitiated)) {
  logLevelDebug_ = env_.logLevel == 31;
  if (env_.currentSSID) currentSSID_ = env_.currentSSID();
  auto now = env_.now ? env_.now : [] { return PLMDate::now().secondsSinceReferenceDate; };
  cache_ = std::make_unique<PLMDNSRecordCache>(nullptr, false, env_.ignoreFastestIPResult, now);
  cache_->setLogTag("PLMContainerDomainResolver");
  // Every answer stored starts without a fastest address.
  cache_->setKeepsPreferredOnRefresh(false);
  udp_ = PLMDNSUDPTransport::create(queue_, "PLMContainerDomainResolver");
}

PLMContainerDomainResolver::~PLMContainerDomainResolver() = default;

// ---- servers

void PLMContainerDomainResolver::loadServers() {
  PLMDNSSettings settings = env_.settings ? env_.settings() : PLMDNSSettings{};
  IPv6Disabled_ = !settings.IPv6Enabled;
  ServerList v4, v6, special;
  for (const auto& entry : settings.entries) {
    switch (entry->serverType()) {
      case kPLMDNSServerIPv4:
        v4.push_back(entry);
        break;
      case kPLMDNSServerIPv6:
        v6.push_back(entry);
        break;
      default:
        if (entry->specialDomain() && !entry->specialDomain()->empty()) special.push_back(entry);
        break;
    }
  }
  if (v4.empty()) {
    for (const char* address : {"119.29.29.29", "223.5.5.5"})
      v4.push_back(PLMDNSServer::initWithType(kPLMDNSServerIPv4, address));
  }
  if (v6.empty()) {
    for (const char* address : {"2400:da00::6666", "2400:3200::1", "2606:4700:4700::1111"})
      v6.push_back(PLMDNSServer::initWithType(kPLMDNSServerIPv6, address));
  }
  publicIPv4Servers_ = std::move(v4);
  publicIPv6Servers_ = std::move(v6);
  specialDomainArray_ = std::move(special);
}

void PLMContainerDomainResolver::reloadDNSServersWithCompletionHandler(std::function<void()> completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    self->loadServers();
    // Lookups in flight keep going and store into the emptied caches.
    self->cache_->purgeAllCachedRecords();
    if (completion) completion();
  });
}

void PLMContainerDomainResolver::clearCache() {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->cache_->purgeAllCachedRecords();
    PLMLogDebug("[PLMContainerDomainResolver] Cache has been cleared.");
    if (self->env_.currentSSID) self->currentSSID_ = self->env_.currentSSID();
  });
}

bool PLMContainerDomainResolver::applies(const PLMDNSServer& entry) const {
  return PLMDNSLookup::entryApplies(entry, currentSSID_);
}

PLMContainerDomainResolver::ServerList PLMContainerDomainResolver::publicIPv4Servers() {
  return queue_->syncValue([this] { return publicIPv4Servers_; });
}

PLMContainerDomainResolver::ServerList PLMContainerDomainResolver::publicIPv6Servers() {
  return queue_->syncValue([this] { return publicIPv6Servers_; });
}

std::optional<PLMDNSCacheRecord> PLMContainerDomainResolver::cachedRecord(PLMDNSFamily family,
                                                                          const std::string& domain) {
  return queue_->syncValue([&] { return cache_->findRecord(family, domain); });
}

// ---- two-family lookups

void PLMContainerDomainResolver::resolveIPAddressForDomain(const std::string& domain,
                                                           PLMDomainResolving::Completion completion) {
  resolveIPAddressForDomain(domain,
                            [completion = std::move(completion)](Text v4, Text v4Server, Text v6, Text v6Server) {
                              completion({std::move(v4), std::move(v4Server), std::move(v6), std::move(v6Server)});
                            });
}

void PLMContainerDomainResolver::resolveIPAddressForDomain(const std::string& domain, ResolveCompletion completion) {
  // A literal answers itself: no query, no engine.
  if (PLMIPHelper::isIPv4Address(domain)) {
    return queue_->async([domain, completion] { completion(domain, std::nullopt, std::nullopt, std::nullopt); });
  }
  if (PLMIPHelper::isIPv6Address(domain)) {
    return queue_->async([domain, completion] { completion(std::nullopt, std::nullopt, domain, std::nullopt); });
  }
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  auto tunnel = env_.tunnel ? env_.tunnel() : nullptr;
  if (tunnel && tunnel->isTunnelConnected()) {
    // While the engine runs the application sees the engine's answers.
    auto engineAnswer = [completion](Text v4, Text v6) {
      completion(std::move(v4), kTunnelDNSAddress, std::move(v6), kTunnelDNSAddress);
    };
    if (domain.empty() || !plm_isASCII(domain)) {
      return queue_->async([engineAnswer] { engineAnswer(std::nullopt, std::nullopt); });
    }
    PLMGroupSuiteMessage message(PLMGroupSuiteMessageTypeResolveDomain,
                                 PLMDictionary{{kPLMGroupSuiteMessageKeyDNSDomain, PLMValue(domain)}});
    tunnel->sendMessage(message, [weak, engineAnswer](bool replied, std::shared_ptr<const PLMGroupSuiteMessage> reply) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([replied, reply, engineAnswer] {
        if (replied && reply && reply->type() == PLMGroupSuiteMessageTypeResolveDomain + 1 && reply->message()) {
          auto it = reply->message()->find(kPLMGroupSuiteMessageKeyDNSResult);
          const PLMValue::Array* result = it == reply->message()->end() ? nullptr : it->second.array();
          if (result && result->size() == 2 && (*result)[0].string() && (*result)[1].string()) {
            return engineAnswer(nonEmpty(*(*result)[0].string()), nonEmpty(*(*result)[1].string()));
          }
        }
        engineAnswer(std::nullopt, std::nullopt);
      });
    });
    return;
  }
  queue_->async([weak, domain, completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) self->resolveOwn(domain, std::move(completion));
  });
}

void PLMContainerDomainResolver::resolveOwn(const std::string& domain, ResolveCompletion completion) {
  if (env_.preferSystemDNSSettings) return resolveThroughSystem(domain, std::move(completion));
  const uint64_t environment = env_.networkEnvironment ? env_.networkEnvironment() : PLMInterfaceManager::kIPv4;
  const bool hasIPv4 = environment & PLMInterfaceManager::kIPv4;
  const bool hasIPv6 = environment & PLMInterfaceManager::kIPv6;

  PLMDNSLookup::resolveFamilies(
      *cache_, domain, hasIPv4, hasIPv6, "PLMContainerDomainResolver",
      [this, &domain](PLMDNSFamily family, bool ignoreCache, FamilyCompletion done) {
        lookup(family, domain, ignoreCache, std::move(done));
      },
      std::move(completion));
}

void PLMContainerDomainResolver::resolveThroughSystem(const std::string& domain, ResolveCompletion completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  // getaddrinfo blocks: it runs on a worker, never on the resolver's queue.
  PLMDispatchQueue::global(PLMQos::UserInitiated)->async([weak, domain, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    auto answer = self->env_.systemResolve ? self->env_.systemResolve(domain) : PLMDomainResolving::Answer{};
    self->queue_->async([weak, domain, answer = std::move(answer), completion] {
      auto self = weak.lock();
      if (!self) return;
      auto& cache = *self->cache_;
      const bool v4 = answer.ipv4Addresses && !answer.ipv4Addresses->empty();
      const bool v6 = answer.ipv6Addresses && !answer.ipv6Addresses->empty();
      if (!v4 && !v6) {
        PLMLogError("[PLMContainerDomainResolver] <system app wide> Query failed for {}.", domain);
        return completion(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
      }
      if (v4) cache.addRecord(PLMDNSFamily::IPv4, domain, *answer.ipv4Addresses, "", kMinimumTTL, -1);
      if (v6) cache.addRecord(PLMDNSFamily::IPv6, domain, *answer.ipv6Addresses, "", kMinimumTTL, -1);
      PLMLogDebug("[PLMContainerDomainResolver] <system settings> Query {} with results: IPv4 {} IPv6 {}", domain,
                  answer.ipv4Addresses.value_or(""), answer.ipv6Addresses.value_or(""));
      bool expired = false;
      if (auto fastest = cache.getFastestResultForDomain(domain, &expired)) {
        if (PLMIPHelper::isIPv4Address(*fastest)) return completion(*fastest, std::nullopt, std::nullopt, std::nullopt);
        return completion(std::nullopt, std::nullopt, *fastest, std::nullopt);
      }
      completion(v4 ? answer.ipv4Addresses : std::nullopt, std::nullopt, v6 ? answer.ipv6Addresses : std::nullopt,
                 std::nullopt);
    });
  });
}

// ---- the fastest address

void PLMContainerDomainResolver::updateFastestConnectedIP(const std::string& address, const std::string& domain) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, address, domain] {
    auto self = weak.lock();
    if (!self || self->env_.ignoreFastestIPResult || domain.empty()) return;
    if (PLMIPHelper::isIPv4Address(address)) {
      self->cache_->addFastestResult(PLMDNSFamily::IPv4, address, domain);
    } else if (PLMIPHelper::isIPv6Address(address)) {
      self->cache_->addFastestResult(PLMDNSFamily::IPv6, address, domain);
    }
  });
}

void PLMContainerDomainResolver::removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, address, domain] {
    auto self = weak.lock();
    if (!self || domain.empty()) return;
    if (PLMIPHelper::isIPv4Address(address)) {
      self->cache_->discardFastestResult(PLMDNSFamily::IPv4, address, domain);
    } else if (PLMIPHelper::isIPv6Address(address)) {
      self->cache_->discardFastestResult(PLMDNSFamily::IPv6, address, domain);
    }
  });
}

// ---- the engine's cache file

void PLMContainerDomainResolver::getDNSCacheFromDatabaseFileName(const std::string& name, CacheCompletion completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, name, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<PLMDNSCacheRecord> v4, v6;
    // The name comes from the engine's reply: only a bare file name of the folder, never
    // a path into one of its subfolders or out of it.
    const std::string directory = self->env_.cacheDirectory ? self->env_.cacheDirectory() : std::string();
    if (!directory.empty() && PLMFiles::isSafeFileName(name)) {
      const std::string path = PLMFiles::joinPath(directory, name);
      v4 = PLMDNSCacheDatabase::readValidRecords(path, PLMDNSFamily::IPv4);
      v6 = PLMDNSCacheDatabase::readValidRecords(path, PLMDNSFamily::IPv6);
    }
    completion(std::move(v4), std::move(v6));
  });
}
