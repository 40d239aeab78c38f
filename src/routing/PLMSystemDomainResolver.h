#pragma once
// Name resolution through the system's resolver (getaddrinfo) on a worker queue, for
// filter managers outside the engine (tools, the application). Its sockets carry no
// mark, so the engine uses its own resolver instead (PLMEngineDomainResolver).
// Blocking lookups run on a concurrent queue of their own so they never hold a serial
// queue; the completion runs on that queue.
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
