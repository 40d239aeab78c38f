#pragma once
// What the policy manager needs of a URL checker: one HEAD request for a URL, directly
// or through a server, and the moments of its exchange. PLMURLChecker is the engine's;
// tests give their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PLMServer;

// The outcome of one check. Times are seconds since 2001-01-01 UTC; the check answered
// when readTime is above 0, and its HTTP latency is readTime - writeTime.
struct PLMURLCheckerAnswer {
  bool fastOpen = false;                    // always false: the outcome stays on the connection
  std::optional<std::string> relayAddress;  // the address connected to
  std::optional<std::string> response;      // always absent
  std::optional<std::string> TLSVersion, TLSCipher;
  double connectingTime = 0;
  double connectedTime = 0;  // 0: never connected
  double writeTime = 0;      // 0: no valid answer came
  double readTime = 0;       // 0: no valid answer came

  bool answered() const { return readTime > 0; }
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
