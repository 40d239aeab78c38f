#pragma once
// The stand-in inspection services until the inspection engine plugs in its own: the
// parsers hand every byte through unchanged (no TLS is terminated) and there is no
// certificate authority. What the TCP stack relies on of the real services is kept:
// the live-parser set, the counts of running inspected parsers (at most 384 run,
// pressure above 128) and the queueing of inspecting parsers, whose bytes wait until
// they are activated.
#include <cstdint>
#include <memory>
#include <set>

#include "tunnel/PLMTCPFlowParser.h"

class PLMPassthroughMitM : public PLMTCPStackMitM, public std::enable_shared_from_this<PLMPassthroughMitM> {
 public:
  static constexpr uint64_t kMaxRunningMitM = 384;
  static constexpr uint64_t kMitMPressureAbove = 128;

  std::shared_ptr<PLMTCPFlowParser> makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                               PLMDispatchQueuePtr delegateQueue,
                                               PLMTCPFlowParserOptions options) override;
  void markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) override;
  bool canHandleNewMitMConnections() override;
  bool underMitMPressure() override;
  void checkRootCertificateValidity(bool& trusted, bool& installed) override;
  bool reloadRootCA() override { return true; }

  // Live parsers, and the inspecting ones among them that run.
  size_t liveParsers() const { return live_.size(); }
  uint64_t runningMitM() const;

 private:
  std::set<std::shared_ptr<PLMTCPFlowParser>> live_;
};
