#pragma once
// The evaluate intent: runs one of the user's scripts, found in the script cache the
// app group shares or downloaded over HTTP(S), and answers with its output and log as
// one JSON text, or with an error text. At most two intents run and ten wait; more are
// refused at once.
//
// Every entry point returns at once; the handler's state lives on its own serial queue
// and every completion runs there, exactly once per intent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int64_t PLMEvaluateIntentResponseCodeSuccess = 4;
inline constexpr int64_t PLMEvaluateIntentResponseCodeFailure = 5;

struct PLMEvaluateIntent {
  std::optional<std::string> path;
  std::optional<bool> cache;
  std::optional<std::string> parameter;
};

struct PLMEvaluateIntentResponse {
  int64_t code = PLMEvaluateIntentResponseCodeFailure;
  std::optional<std::string> result;
};

class IntentHandler {
 public:
  static constexpr int kMaximumRunning = 2;
  static constexpr int kMaximumWaiting = 10;
  static constexpr int kMaximumRunningRequests = 18;

  static void handleEvaluate(PLMEvaluateIntent intent, std::function<void(PLMEvaluateIntentResponse)> completion);

  // One intent of the command's standard input: a JSON object with "path" (a string),
  // "cache" (a boolean or a number) and "parameter" (a string); whatever else a line
  // holds leaves that part of the intent unset.
  static PLMEvaluateIntent intentFromJSONLine(std::string_view line);
  // The answer's line: {"code": N, "result": text or null}.
  static std::string answerLine(const PLMEvaluateIntentResponse& response);

  // The evaluate-script runner: output (none when the run did not end by $done) and log.
  static void evaluateScript(const std::string& script, const std::optional<std::string>& parameter,
                             std::function<void(std::optional<std::string> output, std::string log)> completion);
  // The answer's text: a pretty-printed JSON object with "output" and "log".
  static std::string formatWithOutput(const std::optional<std::string>& output, const std::optional<std::string>& log);

  static std::optional<std::string> javascriptFromScriptLocation(const std::string& location);
  // The completion gets an error text or the script, one of the two.
  static void downloadScriptFromURL(
      const std::string& url,
      std::function<void(std::optional<std::string> error, std::optional<std::string> script)> completion);
  static bool updateScriptCache(const std::string& script, const std::string& md5, bool* contentChanged);
};
