#pragma once
// PLMContainerURLChecker: the application's latency check of a server. The engine's
// checker (PLMURLChecker) with the application's options: the check connection is bound
// to the network's default interface (it never enters the engine's tunnel), servers
// that enable TCP fast open are tried with it (a server whose connect never completes
// is then checked without it), the handshake time is the kernel's round-trip time, the
// answer's header text is reported, and names are resolved by the application's DNS
// client. The state hub turns each answer into a PLMURLCheckerResult (fillResult).
//
// Threads: as PLMURLChecker; completions run on the outbound connections' delegate queue.
#include <memory>
#include <set>
#include <string>

#include "routing/PLMURLChecker.h"

class PLMContainerURLChecker : public PLMURLChecking {
 public:
  static const std::shared_ptr<PLMContainerURLChecker>& sharedChecker();
  // The application's options: the default interface of the interface manager.
  static PLMURLCheckerOptions checkerOptions();
  // A checker of its own (tools, tests); a null resolver is the application's client.
  static std::shared_ptr<PLMContainerURLChecker> create(PLMURLCheckerOptions options = checkerOptions(),
                                                        std::shared_ptr<PLMDomainResolving> resolver = nullptr);

  void checkURL(const std::string& url, std::shared_ptr<const PLMServer> server, CheckCompletion completion) override;
  void updateCheckerParams() override;
  // Every waiting and running check reports once, without an answer.
  void shutdownAllCheckers();

  PLMURLChecker& checker() { return *checker_; }

 private:
  explicit PLMContainerURLChecker(std::shared_ptr<PLMURLChecker> checker) : checker_(std::move(checker)) {}
  std::shared_ptr<PLMURLChecker> checker_;
};
