#pragma once
// What the policy manager needs of a URL checker: one HEAD request for a URL, directly
// or through a server, and the moments of its exchange. PLMURLChecker is the engine's;
// tests give their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMServer;
class PLMURLCheckerResult;

// The outcome of one check. Times are seconds since 2001-01-01 UTC; the check answered
// when readTime is above 0, and its HTTP latency is readTime - writeTime.
struct PLMURLCheckerAnswer {
  bool fastOpen = false;                    // the connection was opened with TCP fast open
  std::optional<std::string> relayAddress;  // the address connected to
  // The answer's text and bytes, for checkers whose options report them (the engine's
  // do not): a latency check's header text when it counts, a location fetch's bytes.
  std::optional<std::string> response;
  PLMData payload;
  std::optional<std::string> TLSVersion, TLSCipher;
  double connectingTime = 0;
  double connectedTime = 0;  // 0: never connected
  double writeTime = 0;      // 0: no valid answer came
  double readTime = 0;       // 0: no valid answer came
  std::string failure;       // why no valid answer came, as the check met it; empty when it came

  bool answered() const { return readTime > 0; }
  // Copies the relay, the times, the response, fast open and the TLS facts into a result.
  void fillResult(PLMURLCheckerResult& result) const;
};

class PLMURLChecking {
 public:
  using CheckCompletion = std::function<void(const PLMURLCheckerAnswer& answer)>;

  virtual ~PLMURLChecking() = default;
  // `server` nullptr: a direct check. The completion runs exactly once, on the
  // checker's queue (callers move the answer to their own queue).
  virtual void checkURL(const std::string& url, std::shared_ptr<const PLMServer> server,
                        CheckCompletion completion) = 0;
  // Re-reads the user agent, the time-out and the receive-buffer switch.
  virtual void updateCheckerParams() = 0;
};
