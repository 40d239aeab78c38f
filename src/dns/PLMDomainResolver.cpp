// The resolver's core: creation, settings and server lists, the two reloads, and the
// two-family resolution the rest of the engine calls.
#include "dns/PLMDomainResolver.h"

#include <algorithm>

#include "dns/PLMDNSHybridTransport.h"
#include "dns/PLMDNSLookup.h"
#include "dns/PLMDNSRecordCache.h"
#include "dns/PLMDNSTCPTransport.h"
#include "dns/PLMDNSUDPTransport.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

std::string listText(const std::vector<std::string>& items) {
  std::string out = "(";
  for (size_t i = 0; i < items.size(); i++) out += (i ? ", " : "") + items[i];
  return out + ")";
}

std::string entriesText(const PLMDomainResolver::ServerList& entries) {
  std::vector<std::string> texts;
  for (const auto& e : entries) texts.push_back(e->description());
  return listText(texts);
}

std::string URLsText(const std::optional<std::vector<PLMURL>>& urls) {
  std::vector<std::string> texts;
  if (urls)
    for (const auto& u : *urls) texts.push_back(u.absoluteString());
  return listText(texts);
}

// Entries for the network's own servers: port 53, no Wi-Fi limits, never the engine's
// own DNS address.
PLMDomainResolver::ServerList ownServerEntries(uint64_t kind, const std::vector<std::string>& addresses) {
  PLMDomainResolver::ServerList out;
  for (const auto& address : addresses) {
    if (kind == kPLMDNSServerIPv4 && address == kPLMDomainResolverOwnAddress) continue;
    auto entry = PLMDNSServer::initWithType(kind, address);
    if (!entry) continue;
    entry->setExcludedSSIDs(std::vector<std::string>());
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

const std::shared_ptr<PLMDomainResolver>& PLMDomainResolver::defaultResolver() {
  // Never freed: it lives until the process ends, past every static destructor.
  static const auto* resolver = new std::shared_ptr<PLMDomainResolver>(create(PLMDomainResolverEnvironment::system()));
  return *resolver;
}

std::shared_ptr<PLMDomainResolver> PLMDomainResolver::create(PLMDomainResolverEnvironment environment) {
  auto resolver = std::shared_ptr<PLMDomainResolver>(new PLMDomainResolver(std::move(environment)));
  resolver->setUp();
  return resolver;
}

PLMDomainResolver::PLMDomainResolver(PLMDomainResolverEnvironment environment)
    : env_(std::move(environment)),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.domain-resolver.domain-resolver-queue",
                                      PLMQos::UserInitiated)),
      logLevelDebug_(env_.logLevel == 31),
      ignoreFastestIPResult_(env_.ignoreFastestIPResult) {}

PLMDomainResolver::~PLMDomainResolver() = default;

void PLMDomainResolver::setUp() {
  udp_ = PLMDNSUDPTransport::create(queue_);
  tcp_ = PLMDNSTCPTransport::create(queue_);
  std::weak_ptr<PLMDomainResolver> weak = weak_from_this();
  PLMDNSHybridContext context;
  context.userAgent = [weak]() -> Text {
    auto self = weak.lock();
    return self ? self->userAgent_ : std::nullopt;
  };
  context.HTTP3Enabled = [weak] {
    auto self = weak.lock();
    return self && self->HTTP3Enabled_;
  };
  context.parseOptions = [weak](uint16_t qtype) {
    auto self = weak.lock();
    if (!self) return PLMDNSParseOptions();
    return self->parseOptions(qtype == PLMDNSMessage::kTypeAAAA ? PLMDNSFamily::IPv6 : PLMDNSFamily::IPv4);
  };
  context.bootstrap = [weak](const std::string& host, std::function<void(Text)> done) {
    if (auto self = weak.lock()) self->bootstrapAddress(host, std::move(done));
  };
  encrypted_ = PLMDNSHybridTransport::create(queue_, std::move(context));
  lastDefaultIPv4DNSServers_ =
      ownIPv4Servers(env_.systemIPv4DNSServers ? env_.systemIPv4DNSServers() : std::vector<std::string>());
  lastDefaultIPv6DNSServers_ = env_.systemIPv6DNSServers ? env_.systemIPv6DNSServers() : std::vector<std::string>();
  currentSSID_ = env_.currentSSID ? env_.currentSSID() : std::nullopt;
  const PLMDNSSettings settings = env_.settings ? env_.settings() : PLMDNSSettings();
  dnsSettingProfileHash_ = settings.hash;
  applySettings(settings);
  logLoading(settings, lastDefaultIPv4DNSServers_, lastDefaultIPv6DNSServers_);
  rebuildServerLists(settings, lastDefaultIPv4DNSServers_, lastDefaultIPv6DNSServers_, true);
  logServerLists();

  std::unique_ptr<PLMDNSCacheDatabase> database;
  if (env_.cacheInDatabase) {
    const std::string directory = env_.cacheDirectory ? env_.cacheDirectory() : std::string();
    PLMDNSCacheDatabase::removeDNSCacheDatabase(directory);
    database = PLMDNSCacheDatabase::createDNSCacheDatabase(directory);
  }
  auto now = env_.now ? env_.now : [] { return PLMDate::now().secondsSinceReferenceDate; };
  cache_ = std::make_unique<PLMDNSRecordCache>(std::move(database), env_.cacheInDatabase, ignoreFastestIPResult_, now,
                                               env_.cacheWriteDelay.value_or(PLMDNSCacheWriter::kDefaultDelay));
}

// ---- settings ----

void PLMDomainResolver::applySettings(const PLMDNSSettings& settings) {
  userAgent_ = settings.userAgent;
  IPv6Disabled_ = !settings.IPv6Enabled;
  HTTP3Enabled_ = settings.DoH3Enabled;
  circumventIPv4AnswerList_ = settings.circumventIPv4AnswerList;
  circumventIPv6AnswerList_ = settings.circumventIPv6AnswerList;
}

void PLMDomainResolver::logLoading(const PLMDNSSettings& settings, const std::vector<std::string>& ownIPv4,
                                   const std::vector<std::string>& ownIPv6) const {
  if (settings.entries.empty() && (!settings.systemDNSEnabled || (ownIPv4.empty() && ownIPv6.empty()))) {
    PLMLogError("[PLMDomainResolver] Reload DNS Servers, no DNS servers.");
  }
  PLMLogInfo("[PLMDomainResolver] Loading DNS {} ...", dnsSettingProfileHash_.substr(0, 12));
  if (!circumventIPv4AnswerList_.empty())
    PLMLogInfo("[PLMDomainResolver] circumvent IPv4 answer {}.", listText(circumventIPv4AnswerList_));
  if (!circumventIPv6AnswerList_.empty())
    PLMLogInfo("[PLMDomainResolver] circumvent IPv6 answer {}.", listText(circumventIPv6AnswerList_));
  if (settings.systemDNSEnabled) return;
  if (!ownIPv4.empty() && !ownIPv6.empty()) {
    PLMLogInfo("[PLMDomainResolver] System IPv4 {} and IPv6 {} DNS has been disabled by keyword no-system",
               listText(ownIPv4), listText(ownIPv6));
  } else if (!ownIPv4.empty()) {
    PLMLogInfo("[PLMDomainResolver] System IPv4 {} and IPv6 DNS has been disabled by keyword no-system",
               listText(ownIPv4));
  } else if (!ownIPv6.empty()) {
    PLMLogInfo("[PLMDomainResolver] System IPv4 and IPv6 {} DNS has been disabled by keyword no-system",
               listText(ownIPv6));
  } else {
    PLMLogInfo("[PLMDomainResolver] System DNS has been disabled by keyword no-system");
  }
}

void PLMDomainResolver::rebuildServerLists(const PLMDNSSettings& settings, const std::vector<std::string>& ownIPv4,
                                           const std::vector<std::string>& ownIPv6, bool includeSystemLists) {
  ServerLists next;
  for (const auto& entry : settings.entries) {
    switch (entry->serverType()) {
      case kPLMDNSServerIPv4:
        next.IPv4Servers.push_back(entry);
        break;
      case kPLMDNSServerIPv6:
        next.IPv6Servers.push_back(entry);
        break;
      case kPLMDNSServerDoH:
        if (!next.dohServer) next.dohServer = entry;
        break;
      case kPLMDNSServerDoQ:
        if (!next.doqServer) next.doqServer = entry;
        break;
      default:
        if (entry->specialDomain()) next.specialDomainArray.push_back(entry);
        break;
    }
  }
  if (settings.systemDNSEnabled) {
    for (auto& e : ownServerEntries(kPLMDNSServerIPv4, ownIPv4)) next.IPv4Servers.push_back(std::move(e));
    for (auto& e : ownServerEntries(kPLMDNSServerIPv6, ownIPv6)) next.IPv6Servers.push_back(std::move(e));
  }
  if (includeSystemLists) {
    next.systemIPv4Servers = ownServerEntries(kPLMDNSServerIPv4, ownIPv4);
    next.systemIPv6Servers = ownServerEntries(kPLMDNSServerIPv6, ownIPv6);
  } else {
    next.systemIPv4Servers = lists_.systemIPv4Servers;
    next.systemIPv6Servers = lists_.systemIPv6Servers;
  }
  lists_ = std::move(next);
}

void PLMDomainResolver::logServerLists() const {
  if (!lists_.IPv4Servers.empty()) PLMLogInfo("[PLMDomainResolver] DNS IPv4 {}", entriesText(lists_.IPv4Servers));
  if (!lists_.IPv6Servers.empty()) PLMLogInfo("[PLMDomainResolver] DNS IPv6 {}", entriesText(lists_.IPv6Servers));
  if (!lists_.specialDomainArray.empty())
    PLMLogInfo("[PLMDomainResolver] DNS specific {}", entriesText(lists_.specialDomainArray));
  if (lists_.dohServer) PLMLogInfo("[PLMDomainResolver] DoH Server {}", URLsText(lists_.dohServer->dohURLArray()));
  if (lists_.doqServer) PLMLogInfo("[PLMDomainResolver] DoQ Server {}", URLsText(lists_.doqServer->doqURLArray()));
}

void PLMDomainResolver::reloadDNSServers(std::optional<std::vector<std::string>> defaultIPv4Servers,
                                         std::optional<std::vector<std::string>> defaultIPv6Servers,
                                         NetworkReloadCompletion completion) {
  if (env_.updateNetworkEnvironment) env_.updateNetworkEnvironment();
  // One absent list leaves the other as given.
  std::vector<std::string> givenIPv4 = defaultIPv4Servers.value_or(std::vector<std::string>());
  std::vector<std::string> ownIPv6 = defaultIPv6Servers.value_or(std::vector<std::string>());
  PLMDNSSettings settings = env_.settings ? env_.settings() : PLMDNSSettings();
  queue_->async([self = shared_from_this(), givenIPv4, ownIPv6, settings = std::move(settings),
                 completion = std::move(completion)] {
    const std::vector<std::string> ownIPv4 = self->ownIPv4Servers(givenIPv4);
    self->IPv6Disabled_ = !settings.IPv6Enabled;
    self->HTTP3Enabled_ = settings.DoH3Enabled;
    self->logLoading(settings, ownIPv4, ownIPv6);
    self->lastDefaultIPv4DNSServers_ = ownIPv4;
    self->lastDefaultIPv6DNSServers_ = ownIPv6;
    self->rebuildServerLists(settings, ownIPv4, ownIPv6, true);
    self->logServerLists();
    PLMLogInfo("[PLMDomainResolver] Purge all cached results (network changed).");
    self->cache_->purgeAllCachedRecords();
    if (completion) completion(true, ownIPv4, ownIPv6);
  });
}

void PLMDomainResolver::reloadCustomizedDNSServers(SuccessCompletion completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    const std::string previousHash = self->dnsSettingProfileHash_;
    const PLMDNSSettings settings = self->env_.settings ? self->env_.settings() : PLMDNSSettings();
    self->dnsSettingProfileHash_ = settings.hash;
    self->applySettings(settings);
    self->logLoading(settings, self->lastDefaultIPv4DNSServers_, self->lastDefaultIPv6DNSServers_);
    self->rebuildServerLists(settings, self->lastDefaultIPv4DNSServers_, self->lastDefaultIPv6DNSServers_, false);
    self->logServerLists();
    if (settings.hash != previousHash) {
      PLMLogInfo("[PLMDomainResolver] Purge all cached results (DNS section changed).");
      self->cache_->purgeAllCachedRecords();
    }
    if (completion) completion(true);
  });
}

std::vector<std::string> PLMDomainResolver::ownIPv4Servers(const std::vector<std::string>& given) const {
  std::vector<std::string> servers;
  bool namesEngine = false;
  for (const auto& address : given) {
    if (address == kPLMDomainResolverOwnAddress)
      namesEngine = true;
    else
      servers.push_back(address);
  }
  if (!servers.empty() || !namesEngine) return servers;
  // The machine was pointed at the engine: asking the engine would answer nothing.
  if (lastDefaultIPv4DNSServers_.empty())
    PLMLogWarning(
        "[PLMDomainResolver] The system's DNS is the engine itself and no server was seen before it: queries for the "
        "network's own servers go to the [dns] section's servers.");
  else
    PLMLogInfo("[PLMDomainResolver] The system's DNS is the engine itself: the servers seen before stay {}.",
               listText(lastDefaultIPv4DNSServers_));
  return lastDefaultIPv4DNSServers_;
}

void PLMDomainResolver::updateSSID(Text ssid, SuccessCompletion completion) {
  queue_->async([self = shared_from_this(), ssid = std::move(ssid), completion = std::move(completion)] {
    self->currentSSID_ = ssid;
    if (completion) completion(true);
  });
}

PLMDomainResolver::Text PLMDomainResolver::currentSSID() const {
  return queue_->syncValue([&] { return currentSSID_; });
}

bool PLMDomainResolver::validateDomain(const std::string& text) {
  return PLMDNSServer::validateDomain(text);
}

bool PLMDomainResolver::applies(const PLMDNSServer& entry) const {
  return PLMDNSLookup::entryApplies(entry, currentSSID_);
}

namespace {

bool circumventByPatterns(PLMDNSFamily family, const std::vector<std::string>& patterns, const std::string& address) {
  for (const auto& pattern : patterns) {
    if (!plm_likeWildcard(address, pattern)) continue;
    PLMLogDebug("[PLMDomainResolver] Circumvent {} {} with template {}", family == PLMDNSFamily::IPv4 ? "IPv4" : "IPv6",
                address, pattern);
    return true;
  }
  return false;
}

}  // namespace

bool PLMDomainResolver::shouldCircumvent(PLMDNSFamily family, const std::string& address) const {
  return circumventByPatterns(
      family, family == PLMDNSFamily::IPv4 ? circumventIPv4AnswerList_ : circumventIPv6AnswerList_, address);
}

PLMDNSMessage::ParseOptions PLMDomainResolver::parseOptions(PLMDNSFamily family) const {
  PLMDNSMessage::ParseOptions options;
  options.collectCanonicalNamePaths = logLevelDebug_;
  const auto& patterns = family == PLMDNSFamily::IPv4 ? circumventIPv4AnswerList_ : circumventIPv6AnswerList_;
  if (!patterns.empty()) {
    options.circumvent = [family, patterns](const std::string& address) {
      return circumventByPatterns(family, patterns, address);
    };
  }
  return options;
}

// ---- state ----

PLMDomainResolver::ServerLists PLMDomainResolver::serverLists() const {
  return queue_->syncValue([&] { return lists_; });
}
bool PLMDomainResolver::cacheInDatabase() const {
  return cache_->cacheInDatabase();
}
PLMDomainResolver::Text PLMDomainResolver::databaseCacheName() const {
  return queue_->syncValue([&] { return cache_->databaseCacheName(); });
}
std::optional<PLMDNSCacheRecord> PLMDomainResolver::cachedRecord(PLMDNSFamily family, const std::string& domain) const {
  return queue_->syncValue([&] { return cache_->findRecord(family, domain); });
}
bool PLMDomainResolver::isIPv6Disabled() const {
  return queue_->syncValue([&] { return IPv6Disabled_; });
}
bool PLMDomainResolver::isHTTP3Enabled() const {
  return queue_->syncValue([&] { return HTTP3Enabled_; });
}
PLMDomainResolver::Text PLMDomainResolver::userAgent() const {
  return queue_->syncValue([&] { return userAgent_; });
}

std::shared_ptr<PLMDNSEncryptedTransport> PLMDomainResolver::encryptedTransport() const {
  return queue_->syncValue([&] { return encrypted_; });
}

void PLMDomainResolver::setEncryptedTransport(std::shared_ptr<PLMDNSEncryptedTransport> transport) {
  queue_->async([self = shared_from_this(), transport = std::move(transport)] { self->encrypted_ = transport; });
}

// ---- DNS over HTTPS alone ----

void PLMDomainResolver::dohQueryIPv4ForDomain(const std::string& domain, uint16_t transactionID,
                                              std::shared_ptr<const PLMDNSServer> server,
                                              DoHAddressCompletion completion) {
  dohQuery(domain, PLMDNSMessage::kTypeA, transactionID, std::move(server), std::move(completion));
}

void PLMDomainResolver::dohQueryIPv6ForDomain(const std::string& domain, uint16_t transactionID,
                                              std::shared_ptr<const PLMDNSServer> server,
                                              DoHAddressCompletion completion) {
  dohQuery(domain, PLMDNSMessage::kTypeAAAA, transactionID, std::move(server), std::move(completion));
}

void PLMDomainResolver::dohQuery(const std::string& domain, uint16_t qtype, uint16_t transactionID,
                                 std::shared_ptr<const PLMDNSServer> server, DoHAddressCompletion completion) {
  queue_->async([self = shared_from_this(), domain, qtype, transactionID, server, completion = std::move(completion)] {
    if (!self->encrypted_) return completion(false, std::nullopt, kPLMDomainResolverOwnAddress, 0);
    self->encrypted_->dohQuery(domain, qtype, transactionID, server, completion);
  });
}

void PLMDomainResolver::dohQueryForQueryPayload(const PLMData& query, std::shared_ptr<const PLMDNSServer> server,
                                                DoHMessageCompletion completion) {
  queue_->async([self = shared_from_this(), query, server, completion = std::move(completion)] {
    if (!self->encrypted_) return completion(false, std::nullopt, kPLMDomainResolverOwnAddress);
    self->encrypted_->dohQueryMessage(query, server, completion);
  });
}

// ---- both families ----

PLMDispatchQueuePtr PLMDomainResolver::answeringLoop(PLMDispatchQueue* asking) {
  if (asking && asking->isLoop()) return asking->shared_from_this();
  std::lock_guard<std::mutex> lock(answeringLoopLock_);
  if (!answeringLoop_)
    answeringLoop_ = PLMDispatchQueue::loop("com.ambrelio.pellumo.domain-resolver.domain-resolver-answers");
  return answeringLoop_;
}

void PLMDomainResolver::setAskingLoop(PLMDispatchQueuePtr loop) {
  udp_->setAskingLoop(std::move(loop));
}

void PLMDomainResolver::resolveIPAddressForDomain(const std::string& domain, ResolveCompletion completion) {
  enter(std::move(completion),
        [domain](PLMDomainResolver& self, ResolveCompletion done) { self.resolveBoth(domain, std::move(done)); });
}

void PLMDomainResolver::resolveBoth(const std::string& domain, ResolveCompletion completion) {
  if (domain.empty()) return completion(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (PLMIPHelper::isIPv4Address(domain))
    return completion(domain, kPLMDomainResolverOwnAddress, std::nullopt, std::nullopt);
  if (PLMIPHelper::isIPv6Address(domain))
    return completion(std::nullopt, std::nullopt, domain, kPLMDomainResolverOwnAddress);

  const uint64_t environment =
      env_.networkEnvironment ? env_.networkEnvironment() : PLMDomainResolverEnvironment::kIPv4;
  const bool hasIPv4 = environment & PLMDomainResolverEnvironment::kIPv4;
  const bool hasIPv6 = environment & PLMDomainResolverEnvironment::kIPv6;

  PLMDNSLookup::resolveFamilies(
      *cache_, domain, hasIPv4, hasIPv6, "PLMDomainResolver",
      [this, &domain](PLMDNSFamily family, bool ignoreCache, FamilyCompletion done) {
        lookup(family, domain, ignoreCache, std::move(done));
      },
      std::move(completion));
}
