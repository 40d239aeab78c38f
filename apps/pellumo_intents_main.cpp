// pellumo-intents: evaluates a script from the command line, as the evaluate intent
// does for the system's shortcuts.
//
//   pellumo-intents --path <location> [--cache] [--parameter <text>]
//   pellumo-intents --stdin
//
// The location is an http(s) URL or a location as the task section writes it. The
// answer's result (the JSON text with "output" and "log", or an error text) goes to
// standard output; the exit status is 0 for the success code and 1 for the failure code.
// With --stdin every line of standard input is one intent, a JSON object with "path",
// "cache" and "parameter"; each is answered with one line {"code": N, "result": ...}, in
// the order the answers come. All intents of one process share the limits: two run,
// ten wait, more are refused at once.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "foundation/PLMMEMHelper.h"
#include "intents/IntentHandler.h"
#include "platform/PLMProcessInfo.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMScripting.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: pellumo-intents --path <location> [--cache] [--parameter <text>]\n"
               "       pellumo-intents --stdin   (one JSON object {\"path\", \"cache\", \"parameter\"} per line)\n");
  return 2;
}

// Waits for a number of answers.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  size_t count = 0;
  void add() {
    std::lock_guard<std::mutex> guard(lock);
    count++;
    changed.notify_all();
  }
  void waitFor(size_t expected) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return count >= expected; });
  }
};

int runStandardInput() {
  Answers answers;
  std::mutex printLock;
  size_t asked = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    asked++;
    IntentHandler::handleEvaluate(IntentHandler::intentFromJSONLine(line), [&](PLMEvaluateIntentResponse response) {
      {
        std::lock_guard<std::mutex> guard(printLock);
        std::printf("%s\n", IntentHandler::answerLine(response).c_str());
        std::fflush(stdout);
      }
      answers.add();
    });
  }
  answers.waitFor(asked);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierIntents);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  PLMScripting::install();

  PLMEvaluateIntent intent;
  bool fromStandardInput = false;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--path") && i + 1 < argc) {
      intent.path = argv[++i];
    } else if (!std::strcmp(argv[i], "--cache")) {
      intent.cache = true;
    } else if (!std::strcmp(argv[i], "--parameter") && i + 1 < argc) {
      intent.parameter = argv[++i];
    } else if (!std::strcmp(argv[i], "--stdin")) {
      fromStandardInput = true;
    } else {
      return usage();
    }
  }
  if (fromStandardInput) {
    if (intent.path || intent.parameter) return usage();
    std::fflush(stdout);
    std::_Exit(runStandardInput());
  }
  if (!intent.path) return usage();

  Answers answers;
  PLMEvaluateIntentResponse answer;
  IntentHandler::handleEvaluate(std::move(intent), [&](PLMEvaluateIntentResponse response) {
    answer = std::move(response);
    answers.add();
  });
  answers.waitFor(1);
  if (answer.result) std::printf("%s\n", answer.result->c_str());
  std::fflush(stdout);
  // Timers or requests a script left behind do not hold the answer back.
  std::_Exit(answer.code == PLMEvaluateIntentResponseCodeSuccess ? 0 : 1);
}
