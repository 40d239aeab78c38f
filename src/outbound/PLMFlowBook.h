#pragma once
// What the owner of one outbound flow records about it beside the codec: the
// connection's facts (numbers, times, counters, where it is bound and relayed) and the
// routing facts (the evaluation, the matched filter and policy route, MitM and rewrite
// state). The codec never reads it; the codec keeps the connection index for its log
// lines, set by the owner.
//
// Owners: the TCP connection (PLMTCPConnection) of a TCP flow, reached through its
// relay by the path, the URL checker and PLMOutboundStream; the UDP session
// (PLMUDPSession) of a UDP mapping. When an idle AnyTLS socket takes another flow's
// codec, it takes that flow's book too, which keeps the socket's connection facts
// (carryConnectionFacts).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMFilter;

struct PLMFlowBook {
  uint64_t originalConnectionIndex = 0;
  int64_t birthDate = 0;
  double recentActiveDateInterval = 0;
  uint64_t receivedBytes = 0;
  uint64_t sentBytes = 0;
  int32_t concurrentConnectionType = 0;
  int32_t cachedWritePackets = 0;
  int32_t MitMErrorCode = 0;
  double connectingTimestamp = 0;
  double connectedTimestamp = 0;
  double firstSentPayloadTimestamp = 0;
  double firstReceivedPayloadTimestamp = 0;
  PLMData firstReceivedPayload;
  std::shared_ptr<PLMDispatchTimer> timeoutTimer;
  bool fastOpenSuccess = false;
  bool readyToReceiveUDPData = false;
  bool hasSentPayload = false;
  bool MitMSession = false;
  bool echoResponseSent = false;
  bool noConnectionNeededForRewrite = false;
  PLMData cachedWriteBytesM;
  std::vector<PLMData> cachedUDPPayloads;
  std::optional<std::string> checkablePolicyName, policyNameForInterruption, policyErrorReason,
      evaluationConnectionTargetAddress, evaluationHeaderHost, evaluationUserAgent, boundAddress, boundInterface,
      relayAddress, relayDomain, MitMPatten;
  uint16_t evaluationConnectionTargetPort = 0;
  uint16_t relayPort = 0;
  std::shared_ptr<const PLMFilter> matchedFilter, evaluationSpecificFilter;
  std::vector<std::string> matchedPolicyRoute;
  uint64_t httpRequestIndex = 0;
  PLMData httpResponseHeader;

  // The facts of the connection that carries the flow (its first number, when it
  // connected and how, where it is bound and relayed), taken from the book of the
  // socket that carried another flow before; everything else stays this flow's.
  void carryConnectionFacts(const PLMFlowBook& from);
};
