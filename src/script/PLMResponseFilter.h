#pragma once
// The response filter: a script's short piece of JavaScript that turns a downloaded
// body into a smaller text. Bodies enter one shared page in Base64 chunks of 32,768
// bytes under the filter's session identifier; the page decodes them into `body`, runs
// the filter as the body of a function and hands back its string, at most 16,384
// characters. Filters that overlap share the page; the last one to end lets it go.
//
// filter() runs on the caller's thread; the page serialises overlapping filters.
#include <optional>
#include <string>

struct PLMScriptResponse;

class PLMResponseFilter {
 public:
  static constexpr size_t kMaximumResultLength = 16 * 1024;
  // The filter's result, or nullopt on any failure (no text pushed, a throw, a result
  // that is not a string or is too long, a stopped script).
  static std::optional<std::string> filter(const std::string& file, const std::string& script,
                                           const std::string& sessionIdentifier);
  // A fetched body through a request's filter: the filter's text as the UTF-8 body, or
  // no body when it fails. An empty body or filter leaves the response as it is.
  static void filterResponse(PLMScriptResponse& response, const std::string& script);
};
