#pragma once
// What the outbound paths ask of their neighbours, in one place: the routing decision,
// name resolution, the fake-address pool, interface facts, first-payload sniffing and
// the inspection engine's scripted answers. `standard()` wires the process's own
// services (the engine's singletons); tests and tools replace single entries.
//
// Every entry may be called on the path's queue. Completions may run on any queue; the
// paths move them back to their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyRoute.h"

class PLMDomainResolving;
class PLMFilter;
class PLMRewrite;
class PLMServer;

// The name a filter gives for the engine's own TUN interface.
inline constexpr const char* PLMFilterCurrentTUNInterfaceName = "%TUN%";

// What the first payload of a flow tells before it is routed.
struct PLMFirstPayloadFacts {
  std::optional<std::string> methodString;
  std::optional<std::string> host;  // the Host header without its port
  std::optional<std::string> SNI;   // the server name of a TLS ClientHello
  std::optional<std::string> userAgent;
  std::optional<std::string> relativePath;
};

struct PLMPathServices {
  using FilterPtr = std::shared_ptr<const PLMFilter>;
  using ServerPtr = std::shared_ptr<const PLMServer>;

  std::function<void(const std::string& target, const std::optional<std::string>& headerHost,
                     const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                     PLMFilterManager::LookupCompletion completion)>
      filterLookup;
  // The route is handed to the completion, which may keep it.
  std::function<void(const std::string& target, FilterPtr filter, std::function<void(PLMPolicyRoute)>)> policyRoute;
  // The same lookup and route answered on the asking thread from the published rules and
  // policies, or nullopt when they must take the entries above: a flow routed at once
  // then makes no completion and no copy of the answer. Unset: the entries above alone.
  std::function<std::optional<PLMFilterLookupResult>(
      const std::string& target, const std::optional<std::string>& headerHost,
      const std::optional<std::string>& userAgent, const FilterPtr& specificFilter)>
      filterLookupNow;
  std::function<std::optional<PLMPolicyRoute>(const PLMFilter* filter)> policyRouteNow;
  std::function<ServerPtr(const std::string& tag)> fetchServer;
  // Asks the policy manager to check a checkable policy again after its server
  // failed; the completion runs once, whatever the outcome.
  std::function<void(const std::string& policyName, ServerPtr server, std::function<void(bool)> completion)>
      recheckPolicy;
  std::shared_ptr<PLMDomainResolving> resolver;
  // The resolver's memory of the fastest address of a name.
  std::function<void(const std::string& address, const std::string& domain)> updateFastestConnectedIP;
  std::function<void(const std::string& address, const std::string& domain)> removeFailedFastestConnectedIP;
  // The domain a fake address stands for.
  std::function<std::optional<std::string>(const std::string& address)> domainForTunnelIP;
  // Interface facts.
  std::function<std::optional<std::string>()> cellularInterfaceName;
  std::function<std::optional<std::string>()> preferInterfaceName;
  std::function<std::optional<std::string>()> tunnelInterfaceName;
  std::function<std::optional<std::string>(const std::string& address)> interfaceNameFromIPAddress;
  std::function<bool(const std::string& interfaceName)> isCellularInterface;
  // Unix seconds (the reject counters' window); unset: the system clock.
  std::function<int64_t()> now;
  // Sniffs a flow's first payload; unset: nothing is learnt from it.
  std::function<PLMFirstPayloadFacts(std::span<const uint8_t> data)> sniffFirstPayload;
  // Runs a script-echo rewrite for a request: `engineStarted` with the engine's
  // identifier, then `completion` once with the whole answer, or nullopt for none.
  using EchoScriptResponse = std::function<void(std::shared_ptr<const PLMRewrite> rewrite, const std::string& url,
                                                const std::string& path, const std::string& scheme,
                                                const std::string& method, const std::optional<std::string>& headers,
                                                std::function<void(std::optional<std::string>)> engineStarted,
                                                std::function<void(std::optional<PLMData>)> completion)>;
  EchoScriptResponse echoScriptResponse;
  // The path's own queue; unset: the outbound connections' delegate queue. On a loop
  // queue (the TCP stack's), the relays' sockets share it too, so a flow's bytes go
  // from its client to the socket and back on one thread.
  PLMDispatchQueuePtr queue;
  // The script echo of the standard services; the inspection engine installs it (the
  // engine's program does so before the tunnel starts).
  static void installEchoScriptResponse(EchoScriptResponse responder);

  // The engine's services: the shared filter and policy managers, its resolver, the
  // fake-address pool and the interface manager. Scripted echoes answer nothing
  // until the inspection engine installs its own.
  static PLMPathServices standard();
};
