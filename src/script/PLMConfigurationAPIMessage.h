#pragma once
// What the script machine hands the configuration API and what it takes back. A script
// in the engine posts {"promiseIdentifier", "identifier", "params": {"action",
// "content"}}; the machine checks the envelope and hands the call to the handler the
// engine's program installs (the application and the intents command install none:
// there the message is ignored). The handler answers once, from any queue; the machine
// hops back to its queue and settles the script's promise when the engine still runs.
//
// The page receives Base64 texts: {"ret": JSON of the result} on success (with "error":
// a warning text beside it when there is one), {"error": the error text} on failure.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

struct PLMConfigurationAPICall {
  std::string engineIdentifier;
  int32_t engineType = 0;
  int32_t internalType = 0;
  // The script's tag, else its location: how log lines name the caller.
  std::string scriptName;
  std::string action;
  // Absent when the message carries no "content".
  std::optional<PLMValue> content;
};

struct PLMConfigurationAPIReply {
  std::optional<PLMValue> result;
  std::optional<std::string> warning;
  std::optional<std::string> error;

  static PLMConfigurationAPIReply success(PLMValue result, std::optional<std::string> warning = std::nullopt) {
    return {std::move(result), std::move(warning), std::nullopt};
  }
  static PLMConfigurationAPIReply failure(std::string error) { return {std::nullopt, std::nullopt, std::move(error)}; }

  // The members the page's promise gets: Base64 of the compact JSON of the result (a
  // dictionary or an array) and of the warning, or of the error text; a result JSON
  // cannot carry answers "unknown.".
  PLMDictionary pageMembers() const;
};

using PLMConfigurationAPIHandler =
    std::function<void(PLMConfigurationAPICall call, std::function<void(PLMConfigurationAPIReply reply)> reply)>;

inline constexpr const char* kPLMConfigurationAPIIllegalParams = "illegal params.";
inline constexpr const char* kPLMConfigurationAPIInvalidAction = "invalid action.";
inline constexpr const char* kPLMConfigurationAPIPermissionDenied = "permission denied.";
inline constexpr const char* kPLMConfigurationAPIInvalidContent = "invalid content.";
inline constexpr const char* kPLMConfigurationAPIUnknown = "unknown.";
