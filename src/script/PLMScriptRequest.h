#pragma once
// A script's HTTP request (the script API's fetch) and its answer, as the script
// engines hand them to the task manager's request queue, and the client that sends
// them. The tunnel replaces the client with its own HTTP client over the engine's
// outbound path; everywhere else the platform's HTTP session sends them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PLMValue.h"

// Per-request settings, under the keys the script API uses.
inline constexpr const char* PLMTaskFetchOptionRedirectionKey = "redirection";
inline constexpr const char* PLMTaskFetchOptionHTTPTimeoutKey = "cancel";
inline constexpr const char* PLMTaskFetchOptionFilterKey = "filter";
inline constexpr const char* PLMTaskFetchOptionPolicyKey = "policy";
inline constexpr const char* PLMTaskFetchOptionSkipCertificateVerificationKey = "skip-cert-verify";
inline constexpr const char* PLMTaskFetchPromiseIdentifierKey = "promise_identifier";
inline constexpr const char* PLMTaskFetchEngineIdentifierKey = "engine_identifier";
inline constexpr const char* PLMTaskFetchHTTPBodyKey = "http_body";

inline constexpr double PLMTaskURLSessionTimeoutInterval = 15.0;
inline constexpr double PLMTaskHTTPSessionTimeoutIntervalLong = 12.0;
inline constexpr double PLMTaskHTTPSessionTimeoutIntervalShort = 6.0;

struct PLMScriptResponse {
  std::string URLString;
  int64_t statusCode = 0;
  std::vector<std::pair<std::string, std::string>> headerFields;
  PLMData body;
  // The IANA name of the body's character set from Content-Type; empty when none.
  std::string textEncodingName;

  // The header fields as a dictionary, later fields of one name winning.
  PLMDictionary headerDictionary() const;
  // The body as text in its character set; UTF-8 (broken sequences replaced) when the
  // set is unknown.
  std::string bodyText() const;
};

struct PLMScriptRequest {
  std::string URLString;
  std::string HTTPMethod = "GET";
  std::vector<std::pair<std::string, std::string>> headerFields;
  std::optional<PLMData> HTTPBody;

  bool redirection = true;
  int64_t timeoutSeconds = int64_t(PLMTaskHTTPSessionTimeoutIntervalShort);
  std::optional<std::string> filter;
  std::optional<std::string> policy;
  bool skipCertificateVerification = false;
  std::string promiseIdentifier;
  std::string engineIdentifier;

  // Exactly one of the two is called, once, on any queue.
  std::function<void(PLMScriptResponse)> resolve;
  std::function<void(std::string error)> reject;

  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
  void setValue(std::string value, std::string field);
};

// Sends requests. send() returns at once; the completion runs once, on any queue,
// with the response or the failure text.
class PLMScriptHTTPClient {
 public:
  using Completion = std::function<void(std::optional<PLMScriptResponse> response, std::optional<std::string> error)>;
  virtual ~PLMScriptHTTPClient() = default;
  virtual void send(const PLMScriptRequest& request, Completion completion) = 0;

  // The process's client: the platform's HTTP session until one is installed.
  static std::shared_ptr<PLMScriptHTTPClient> shared();
  static void setShared(std::shared_ptr<PLMScriptHTTPClient> client);
};
