#pragma once
// Runs resource parsers: user scripts that turn a downloaded resource into the
// system's line format. A parser runs in a default JavaScript context with its input
// in $resource and hands back what its last expression ($done(...)) evaluates to.
//
// The asynchronous form runs one parser at a time on the runner's queue and completes
// there; the synchronous form (scanned texts) runs on the caller's thread. Every run
// takes a fresh context and its evaluation runs under the contexts' time limit, so an
// endless parser ends as "Result type error.".
#include <memory>
#include <optional>
#include <string>

#include "config/PLMResourceParseHelper.h"

inline constexpr const char* PLMResourceParseHelperJSVariableSubNameTypeServer = "server";
inline constexpr const char* PLMResourceParseHelperJSVariableSubNameTypeFilter = "filter";
inline constexpr const char* PLMResourceParseHelperJSVariableSubNameTypeRewrite = "rewrite";

class PLMResourceParserRunner : public PLMResourceParser {
 public:
  void parseResource(PLMResourceParseRequest request, std::function<void(PLMResourceParseResult)> completion) override;

  // The decoded text of a scanned resource, or nullopt.
  static std::optional<std::string> parseResource(const std::string& content, const std::string& typeName,
                                                  const std::string& parserLocation);
  // The parser's text: a plain name found in the shared Scripts folder (never outside
  // it), else the cached download named by the MD5 of the location.
  static std::optional<std::string> parserScriptAtPath(const std::string& location);
  // Runs one parser on the calling thread (the queue's step, tools).
  static PLMResourceParseResult runParser(const PLMResourceParseRequest& request);
};
