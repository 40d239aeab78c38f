#pragma once
// What the engine's resolver and the application's DNS client share around one lookup:
// the Wi-Fi gate of per-domain entries, unpredictable query identifiers and the join of
// both address families of one name. Pure helpers; the callers' queues apply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dns/PLMDNSCacheRecord.h"

class PLMDNSRecordCache;
class PLMDNSServer;

namespace PLMDNSLookup {

using Text = std::optional<std::string>;
// Timed out, addresses (blank-separated; empty text: an answer without records), server.
using FamilyCompletion = std::function<void(bool timedOut, Text addresses, Text server)>;
// IPv4 addresses, their server, IPv6 addresses, their server.
using ResolveCompletion = std::function<void(Text IPv4, Text IPv4Server, Text IPv6, Text IPv6Server)>;
using FamilyLookup = std::function<void(PLMDNSFamily family, FamilyCompletion completion)>;

// Whether a per-domain entry applies on the Wi-Fi network named (none: not on Wi-Fi):
// the name is not among its excluded ones, and it has no included ones or the name is
// among them.
bool entryApplies(const PLMDNSServer& entry, const Text& ssid);

// A query identifier an off-path sender cannot guess; nullopt without random bytes.
std::optional<uint16_t> randomTransactionID();

// Both families of one name: the AAAA lookup starts first, then the A lookup. An A
// answer with addresses completes at once (with the AAAA answer when it came first);
// otherwise the completion waits for both. It runs exactly once, where the lookups
// complete (both must complete on one serial queue).
void joinFamilies(const FamilyLookup& lookup, ResolveCompletion completion);

// One family's lookup that may pass over the record cache.
using CachedFamilyLookup = std::function<void(PLMDNSFamily family, bool ignoreCache, FamilyCompletion completion)>;

// The addresses of a name for the families the network has: the cache's fastest address
// answers at once (an expired one is looked up again behind it), else the one family is
// asked, or both are joined. `owner` names the caller in the log.
void resolveFamilies(const PLMDNSRecordCache& cache, const std::string& domain, bool hasIPv4, bool hasIPv6,
                     const char* owner, const CachedFamilyLookup& lookup, ResolveCompletion completion);

}  // namespace PLMDNSLookup
