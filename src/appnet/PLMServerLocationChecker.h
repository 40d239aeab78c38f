#pragma once
// PLMServerLocationChecker: fetches one small HTTP document through a server (or
// directly) so the state hub can learn where traffic through that server leaves the
// internet. The engine's checker (PLMURLChecker) with the location options: a GET of
// the URL's path and query to its own port (80 when it names none), always plain HTTP
// inside the server's protocol, bound to the network's interface, with a fixed 6-second
// limit; the answer is read until its framing says it is whole (or the connection ends),
// then de-chunked and decoded (gzip, deflate, Brotli, zstd).
//
// At most one check runs: a new one ends the running one first, which then reports no
// answer. Completions run on the outbound connections' delegate queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"
#include "routing/PLMURLChecker.h"

// One exit-location result, filled by the state hub from a check's answer.
class PLMServerLocation {
 public:
  using Text = std::optional<std::string>;
  // A record for a server's tag with a fresh identifier.
  explicit PLMServerLocation(Text serverTag);

  Text serverTag;
  Text frontEndIP;    // the address the application connected to
  Text backendEndIP;  // the address the traffic leaves at, as the service saw it
  Text country;
  Text district;
  // A new UUID per check: tells a check's answer from an older one of the same server.
  std::string identifier;
};

class PLMServerLocationChecker {
 public:
  using Text = std::optional<std::string>;
  // Whether the connection was started; "<header text>\r\n\r\n<decoded body>" or nothing
  // when no usable answer came; the address connected to.
  using Completion = std::function<void(bool started, Text answer, Text relayAddress)>;

  static constexpr int64_t kTimeoutMilliseconds = 6000;

  static const std::shared_ptr<PLMServerLocationChecker>& sharedChecker();
  static PLMURLCheckerOptions checkerOptions();
  // A checker of its own (tools, tests); a null resolver is the application's client.
  static std::shared_ptr<PLMServerLocationChecker> create(PLMURLCheckerOptions options = checkerOptions(),
                                                          std::shared_ptr<PLMDomainResolving> resolver = nullptr);

  // `server` null: directly.
  void checkServerLocation(std::shared_ptr<const PLMServer> server, const std::string& url, Completion completion);
  void cancelCurrentChecking();
  void updateCheckerParams();

  // Whether a response's bytes are whole by its framing: the head, then the chunked
  // body up to its last chunk, or Content-Length bytes, or none for a status without a
  // body. A body framed by the connection's end is never whole here.
  static bool isCompleteAnswer(const PLMData& response);
  // The body without its chunked framing and content coding; nothing when either fails
  // or nothing is left.
  static std::optional<PLMData> parseHTTPContent(const PLMData& body, const std::string& headers);
  // The answer text of a response's bytes, or nothing.
  static Text answerText(const PLMData& response);

 private:
  explicit PLMServerLocationChecker(std::shared_ptr<PLMURLChecker> checker) : checker_(std::move(checker)) {}
  std::shared_ptr<PLMURLChecker> checker_;
};
