#pragma once
// What the routing decision needs of name resolution: both address families of one
// name, and the memory of which address of a name connected fastest. In the engine
// PLMEngineDomainResolver answers it, elsewhere PLMSystemDomainResolver; tests give
// their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PLMDomainResolving {
 public:
  // Each list is one text of addresses separated by single blanks; every list comes
  // with the address text of the server that answered. Absent when there is none.
  struct Answer {
    std::optional<std::string> ipv4Addresses, ipv4Server, ipv6Addresses, ipv6Server;
  };
  using Completion = std::function<void(Answer answer)>;

  virtual ~PLMDomainResolving() = default;

  // Resolves both families. The completion runs exactly once, on a queue of the
  // resolver's choosing (callers move the answer to their own queue). An address
  // literal answers with itself.
  virtual void resolveIPAddressForDomain(const std::string& domain, Completion completion) = 0;

  // An address of the name connected first among its addresses, or failed to connect;
  // resolvers without such a memory ignore both.
  virtual void updateFastestConnectedIP(const std::string& address, const std::string& domain) {}
  virtual void removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) {}

  // The engine's resolver in the engine, the system's elsewhere.
  static std::shared_ptr<PLMDomainResolving> processDefault();
};
