#pragma once
// The resource parser as the configuration downloads see it: a user script that turns
// a downloaded resource into the text of its lines. The script runs in the scripting
// layer above this library, which installs its runner at start-up; until one is
// installed every parse fails as a parser that cannot be loaded.
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct PLMResourceParseResult {
  bool success = false;
  std::string text;  // the new content, or the failure message
  // Given together, or not at all.
  std::optional<std::string> bytesUsed, bytesRemaining, expiryDate;
  std::optional<std::string> retryUserAgent;
};

// What a runner is asked: the resource and where it came from. `userAgent` and
// `additionalInfo` stay absent when the download had none.
struct PLMResourceParseRequest {
  std::string resource;
  std::optional<std::string> userAgent;
  std::string tag;
  std::string typeName;  // "server", "filter" or "rewrite"
  std::optional<std::string> additionalInfo;
  std::string fromLocation;  // the resource's link as written in the configuration
  std::string parserLocation;
};

// The scripting layer's runner. parseResource returns at once and calls the
// completion exactly once, on the runner's own serial queue.
class PLMResourceParser {
 public:
  virtual ~PLMResourceParser() = default;
  virtual void parseResource(PLMResourceParseRequest request,
                             std::function<void(PLMResourceParseResult)> completion) = 0;
};

class PLMResourceParseHelper {
 public:
  // The location is non-empty and names a non-empty UTF-8 script: a plain name's file of
  // the Scripts folder (as the runner reads it), or the script cache's file named by the
  // MD5 of the location.
  static bool parserExisted(const std::string& location);
  // Runs the installed runner; without one (or for an empty location) fails with the
  // parser-unavailable text on the helper's queue. A retry user agent reaches the
  // completion only when the request had no user agent, the link before its first
  // "#" is a URL with a scheme, and the runner asked for a non-empty one.
  static void parseResource(PLMResourceParseRequest request, std::function<void(PLMResourceParseResult)> completion);

  static void setResourceParser(std::shared_ptr<PLMResourceParser> parser);
  static std::shared_ptr<PLMResourceParser> resourceParser();
};
