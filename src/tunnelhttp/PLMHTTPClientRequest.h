#pragma once
// A request of the engine's own HTTP client and its answer: the URL, method, header
// fields and body blocks, with the per-request settings scripts give (the time-out, a
// policy to go through, whether redirects are followed, certificate checking, the
// asking engine). Plain values; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PLMValue.h"

// Header fields in the order they were set; names compared without regard to case.
class PLMHTTPClientHeaders {
 public:
  using Field = std::pair<std::string, std::string>;
  PLMHTTPClientHeaders() = default;
  PLMHTTPClientHeaders(std::initializer_list<Field> fields);

  std::optional<std::string> value(std::string_view name) const;
  // Replaces the first field of that name (in its place, with the new spelling), or
  // appends one; removes every field of that name for nullopt.
  void set(std::string_view name, std::optional<std::string> value);
  void remove(std::string_view name) { set(name, std::nullopt); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  bool operator==(const PLMHTTPClientHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

struct PLMHTTPClientRequest {
  std::string URLString;
  std::string HTTPMethod;  // empty: GET
  PLMHTTPClientHeaders headerFields;
  // The body in blocks ("http_body"); none without a body.
  std::optional<std::vector<PLMData>> HTTPBody;
  // Whole seconds until the request fails with "timeout" ("cancel"); none: 6.
  std::optional<int64_t> timeoutSeconds;
  // Through this policy, never sharing a connection ("policy").
  std::optional<std::string> policy;
  // False: a 3xx answer is delivered as it is ("redirection").
  bool redirection = true;
  bool skipCertVerify = false;  // "skip-cert-verify"
  // The script engine that asked ("engine_identifier"), for the request log.
  std::optional<std::string> engineIdentifier;

  std::string method() const { return HTTPMethod.empty() ? "GET" : HTTPMethod; }
};

struct PLMHTTPClientResponse {
  std::string URLString;  // the request's URL (after redirects)
  int64_t statusCode = 0;
  PLMHTTPClientHeaders headerFields;
};

// The body in blocks of at most 32,768 bytes (none when empty or failed), the answer
// (none on failure), the exchange's task identifier and the failure text.
using PLMHTTPSessionCompletion =
    std::function<void(std::optional<std::vector<PLMData>> body, std::optional<PLMHTTPClientResponse> response,
                       const std::string& taskIdentifier, std::optional<std::string> error)>;
