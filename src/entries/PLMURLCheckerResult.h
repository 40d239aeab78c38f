#pragma once
// The outcome of one latency check of one server: the relay it used, the four time
// stamps of the exchange (seconds since 2001-01-01 UTC), the answer's header text,
// fast open and the negotiated TLS facts. The application keeps these per server tag
// and sends them to the engine for url-latency-benchmark policies, so the archived
// form is shared by both.
//
// A new result has connecting, connected, write and read times of -1 (still being
// checked). A failed check has write and read times 0.
//
// Archived keys: serverTag, targetURLString, relayAddress (objects), relayPort
// (integer), birthTime, connectingTime, connectedTime, writeTime, readTime (doubles).
// The response text, fast open, the TLS facts and the failure stay behind.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMArchiver.h"

class PLMURLCheckerResult : public PLMArchivable {
 public:
  using Text = std::optional<std::string>;

  PLMURLCheckerResult() = default;
  // Birth time now.
  static std::shared_ptr<PLMURLCheckerResult> initWithServerTag(const Text& serverTag);
  // One birth time for every result of a round of checks.
  static std::shared_ptr<PLMURLCheckerResult> initWithServerTag(const Text& serverTag, double birthTime);

  const Text& serverTag() const { return serverTag_; }
  void setServerTag(Text v) { serverTag_ = std::move(v); }
  const Text& targetURLString() const { return targetURLString_; }
  void setTargetURLString(Text v) { targetURLString_ = std::move(v); }
  const Text& relayAddress() const { return relayAddress_; }
  void setRelayAddress(Text v) { relayAddress_ = std::move(v); }
  int32_t relayPort() const { return relayPort_; }
  void setRelayPort(int32_t v) { relayPort_ = v; }
  const Text& HTTPResponse() const { return HTTPResponse_; }
  void setHTTPResponse(Text v) { HTTPResponse_ = std::move(v); }
  bool isFastOpenSucceed() const { return fastOpenSucceed_; }
  void setFastOpenSucceed(bool v) { fastOpenSucceed_ = v; }
  double birthTime() const { return birthTime_; }
  void setBirthTime(double v) { birthTime_ = v; }
  double connectingTime() const { return connectingTime_; }
  void setConnectingTime(double v) { connectingTime_ = v; }
  double connectedTime() const { return connectedTime_; }
  void setConnectedTime(double v) { connectedTime_ = v; }
  double writeTime() const { return writeTime_; }
  void setWriteTime(double v) { writeTime_ = v; }
  double readTime() const { return readTime_; }
  void setReadTime(double v) { readTime_ = v; }
  const Text& TLSVersion() const { return TLSVersion_; }
  void setTLSVersion(Text v) { TLSVersion_ = std::move(v); }
  const Text& TLSCipher() const { return TLSCipher_; }
  void setTLSCipher(Text v) { TLSCipher_ = std::move(v); }
  // Why a failed check got no answer (a refused connection, a time-out, the server's
  // error); empty otherwise. Not archived: the rows of this run show it.
  const std::string& failure() const { return failure_; }
  void setFailure(std::string v) { failure_ = std::move(v); }

  // The check answered: its answer was read.
  bool isAnswered() const { return readTime_ > 0; }
  // Whole milliseconds, truncated toward zero; -1 when the difference is not positive.
  int32_t connectMilliseconds() const;
  int32_t latencyMilliseconds() const;

  std::string archiveClassName() const override { return "PLMURLCheckerResult"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMURLCheckerResult> initWithCoder(const PLMCoder& coder);

 private:
  Text serverTag_, targetURLString_, relayAddress_, HTTPResponse_, TLSVersion_, TLSCipher_;
  std::string failure_;
  int32_t relayPort_ = 0;
  bool fastOpenSucceed_ = false;
  double birthTime_ = 0;
  double connectingTime_ = -1, connectedTime_ = -1, writeTime_ = -1, readTime_ = -1;
};
