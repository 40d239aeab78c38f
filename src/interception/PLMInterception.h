#pragma once
// The inspection engine as the TCP stack sees it: it makes every flow's parser, keeps
// the set of live parsers, answers the limits on inspected flows and the state of the
// certificate authority. The engine's program installs one into the TCP stack's
// services.
#include <memory>
#include <mutex>
#include <set>

#include "tunnel/PLMTCPFlowParser.h"

class PLMInterception : public PLMTCPStackMitM {
 public:
  // Sets up the certificate authority (the configured root) once.
  PLMInterception();

  // Rewrite scripts on inspected traffic and the paths' script echoes run on the
  // process's script machine from now on.
  static void installScriptRunner();

  std::shared_ptr<PLMTCPFlowParser> makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                               PLMDispatchQueuePtr delegateQueue,
                                               PLMTCPFlowParserOptions options) override;
  void markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) override;
  bool canHandleNewMitMConnections() override;
  bool underMitMPressure() override;
  void checkRootCertificateValidity(bool& trusted, bool& installed) override;
  bool reloadRootCA() override;

  size_t liveParserCount() const;

 private:
  mutable std::mutex mutex_;
  std::set<const PLMTCPFlowParser*> live_;
};
