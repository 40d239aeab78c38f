#pragma once
// Name resolution through the system on a worker queue: the stand-in the filter
// manager uses until the engine's own resolver is handed to it with
// PLMFilterManager::setResolver. Outside the engine it is getaddrinfo. In the engine
// (a socket mark is set) it asks the name servers of /etc/resolv.conf itself, A and
// AAAA over UDP from sockets that carry the mark, because getaddrinfo's own sockets
// cannot carry it. Blocking lookups run on a concurrent queue of their own so they
// never hold a serial queue; the completion runs on that queue.
#include <string>

#include "platform/PLMDispatch.h"
#include "routing/PLMDomainResolving.h"

class PLMSystemDomainResolver : public PLMDomainResolving {
 public:
  PLMSystemDomainResolver();
  void resolveIPAddressForDomain(const std::string& domain, Completion completion) override;

  // The lookup itself, on the calling thread.
  static Answer resolve(const std::string& domain);

  // The answer server named for addresses the system resolver gave.
  static constexpr const char* kSystemServer = "system";
  // The answer server named for literals, which answer themselves.
  static constexpr const char* kLiteralServer = "198.19.0.3";

 private:
  PLMDispatchQueuePtr queue_;
};
