// dns-query <configuration file> <name> [A|AAAA] [--twice]
//
// Loads the configuration into a fresh temporary home as the engine does (its [dns]
// and [general] reach the resolver through the configuration manager; the network's
// own DNS servers come from the interface manager, handed over as at the engine's
// first network update), resolves the name once and prints
// one block per family:
//
//   A example.test
//   addresses: 192.0.2.1 192.0.2.2      (empty for an answer without records)
//   server: 192.0.2.53
//   ttl: 300                            ("-" when nothing was cached)
//   from: network                       ("cache" when the cache answered)
//
// or "error: timed out" / "error: no answer" in place of the addresses and server.
// Without a type both families are resolved together. --twice resolves again, to show
// the cache. Exit status 0 when some family had addresses, 1 otherwise, 2 for a usage
// or configuration error. PELLUMO_LOG_STDERR=1 shows the resolver's debug log.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "dns/PLMDomainResolver.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMInterfaceManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: dns-query <configuration file> <name> [A|AAAA] [--twice]\n");
  return 2;
}

struct Outcome {
  bool timedOut = false;
  std::optional<std::string> addresses, server;
};

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  void finish() {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
};

// Prints one family's block; answers whether it had addresses.
bool print(PLMDomainResolver& resolver, PLMDNSFamily family, const std::string& name, const Outcome& outcome,
           bool fromCache) {
  std::printf("%s %s\n", family == PLMDNSFamily::IPv4 ? "A" : "AAAA", name.c_str());
  if (outcome.timedOut && (!outcome.addresses || outcome.addresses->empty())) {
    std::printf("error: timed out\n");
    return false;
  }
  if (!outcome.addresses && !outcome.server) {
    std::printf("error: no answer\n");
    return false;
  }
  std::printf("addresses: %s\n", outcome.addresses.value_or("").c_str());
  std::printf("server: %s\n", outcome.server.value_or("").c_str());
  auto record = resolver.cachedRecord(family, name);
  std::printf("ttl: %s\n", record ? std::to_string(record->ttl).c_str() : "-");
  std::printf("from: %s\n", fromCache ? "cache" : "network");
  return outcome.addresses && !outcome.addresses->empty();
}

bool isCached(PLMDomainResolver& resolver, PLMDNSFamily family, const std::string& name) {
  return resolver.cachedRecord(family, name).has_value();
}

bool resolveOnce(PLMDomainResolver& resolver, const std::string& name, const std::string& type) {
  const bool cached4 = isCached(resolver, PLMDNSFamily::IPv4, name);
  const bool cached6 = isCached(resolver, PLMDNSFamily::IPv6, name);
  Waiter waiter;
  Outcome four, six;
  if (type.empty()) {
    resolver.resolveIPAddressForDomain(name, [&](auto v4, auto v4Server, auto v6, auto v6Server) {
      four = Outcome{false, std::move(v4), std::move(v4Server)};
      six = Outcome{false, std::move(v6), std::move(v6Server)};
      waiter.finish();
    });
  } else {
    auto completion = [&](bool timedOut, auto addresses, auto server) {
      (type == "A" ? four : six) = Outcome{timedOut, std::move(addresses), std::move(server)};
      waiter.finish();
    };
    if (type == "A") {
      resolver.resolveIPv4AddressForDomain(name, completion);
    } else {
      resolver.resolveIPv6AddressForDomain(name, completion);
    }
  }
  waiter.wait();
  bool any = false;
  if (type != "AAAA") any = print(resolver, PLMDNSFamily::IPv4, name, four, cached4) || any;
  if (type != "A") any = print(resolver, PLMDNSFamily::IPv6, name, six, cached6) || any;
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool twice = false;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--twice")) {
      twice = true;
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return usage();
  const std::string type = positional.size() == 3 ? positional[2] : "";
  if (!type.empty() && type != "A" && type != "AAAA") return usage();

  plm::test::TemporaryHome home("dns-query");
  if (home.path().empty()) {
    std::fprintf(stderr, "dns-query: cannot create a temporary home\n");
    return 2;
  }
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  // The engine's debug level, so the resolver keeps its debug traces.
  PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 31);

  PLMError error;
  auto text = PLMFiles::readText(positional[0], &error);
  auto target = PLMFileManager::configurationFileURLForName("default.conf");
  if (!text || !target || !PLMFiles::writeFileAtomically(*target, *text, 0644, &error)) {
    std::fprintf(stderr, "dns-query: cannot read the configuration: %s\n", error.message.c_str());
    return 2;
  }
  if (!PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error)) {
    std::fprintf(stderr, "dns-query: configuration error %lld: %s\n", static_cast<long long>(error.code),
                 error.message.c_str());
    return 2;
  }

  auto& resolver = *PLMDomainResolver::defaultResolver();
  // The engine's first network update: the environment and the network's own servers.
  Waiter reloaded;
  resolver.reloadDNSServers(PLMInterfaceManager::currentNetworkIPv4DNSSettings(),
                            PLMInterfaceManager::currentNetworkIPv6DNSSettings(),
                            [&](bool, auto, auto) { reloaded.finish(); });
  reloaded.wait();
  bool any = resolveOnce(resolver, positional[1], type);
  if (twice) {
    std::printf("\n");
    any = resolveOnce(resolver, positional[1], type) || any;
  }
  std::fflush(stdout);
  return any ? 0 : 1;
}
