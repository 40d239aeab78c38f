#pragma once
// What the routing decision needs of name resolution: both address families of one
// name. In the engine PLMEngineDomainResolver answers it, elsewhere
// PLMSystemDomainResolver; tests give their own.
#include <functional>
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
};
