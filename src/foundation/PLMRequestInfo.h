#pragma once
// One request-log entry: a TCP connection (type 1), a UDP session (type 2) or a domain
// refused while answering a DNS query (type 0). The tunnel archives it into its
// statistics replies (only the archived fields cross); the application fills it from
// a request-log row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMArchiver.h"

// The relay address of a UDP session carried over TCP.
inline constexpr const char* PLMRequestInfoRemoteUDPOverTCP = "UDP over TCP";

class PLMRequestInfo : public PLMArchivable {
 public:
  using Text = std::optional<std::string>;

  PLMRequestInfo() = default;
  explicit PLMRequestInfo(uint64_t type) : type(type) {}
  static std::shared_ptr<PLMRequestInfo> initWithType(uint64_t type) { return std::make_shared<PLMRequestInfo>(type); }

  uint64_t type = 0;
  int64_t index = 0;
  int64_t originalIndex = 0;
  int64_t mitmErrorCode = 0;
  bool mitmEnabled = false;
  Text mitmPattern;
  uint64_t applicationType = 0;  // 0 device, 1 tunnel HTTP client, 2 HTTP backend, 3 server checker
  Text connectingDate, connectedDate;
  Text payloadWriteDate, payloadReadDate;
  double handshake = 0;
  double httpHandshake = 0;
  Text destroyDate;
  Text closeReason;
  Text TLSInfo;
  Text forwardEngineIdentifier, backwardEngineIdentifier;
  Text fetchEngineIdentifier;
  Text targetAddress;
  Text connectonFromAddress;
  uint16_t targetPort = 0;
  Text relayAddress;
  Text preConnectAddresses;
  uint16_t relayPort = 0;
  int64_t receivedBytes = 0, sentBytes = 0;  // -1: not counted yet
  int32_t filterEvaluationDuration = 0;
  Text filterEvaluatedAddress;
  Text relayServerDomain;
  bool filterTriggeredDNS = false;
  Text filter;
  Text filterResourceTag;
  std::optional<std::vector<std::string>> policyRoute;
  Text host, userAgent;
  std::vector<std::string> sessionDirectories;
  std::vector<std::string> absoluteURLs, requestMethods;
  // Per request, aligned with absoluteURLs: the URL a header rewrite sent the request
  // to, empty when none did (and none at all in records from before it was kept).
  std::vector<std::string> rewrittenURLs;
  std::vector<std::string> rewriteExpressions, rewriteActions;
  std::vector<std::string> responseHeaders;
  bool fastOpenSuccess = false;
  Text policyError;
  Text boundAddress, boundInterface;
  Text domain;

  // The start time's display text, followed by "  @" and the source address when one
  // is known.
  Text birthDate() const;
  void setBirthDate(Text text) { birthDate_ = std::move(text); }
  bool isFastOpenSuccess() const { return fastOpenSuccess; }
  bool neHTTPClient() const { return applicationType == 1; }
  bool checkerClient() const { return applicationType == 3; }

  // The one-character mark of a request method in the request list (case ignored).
  static Text markStringFromHTTPMethod(const std::string& method);
  static std::string markStringFromUDPOverTCP();
  // Whether a connection closed because its host name had no address.
  static bool isDNSErrorCloseReason(const Text& reason) { return reason && *reason == "DNS error"; }

  std::string archiveClassName() const override { return "PLMRequestInfo"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMRequestInfo> initWithCoder(const PLMCoder& coder);

 private:
  Text birthDate_;
};
