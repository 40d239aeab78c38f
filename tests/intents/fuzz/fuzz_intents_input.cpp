// What the intents' command reads: a line of its standard input per intent (a JSON
// object of path, cache and parameter), the intent run as a shortcut asks (the script
// from the shared cache), and the answer written back as a line; and the text an answer
// makes of a script's output and log.
//
// Input: the intent's line, then an output and a log apart by "\xff\xfe". Locations of
// the web are read but not fetched (the fuzzing process has no network).
//
// Invariants: every intent is answered once and in time; the answer's line reads back
// as its code and result; the cached script receives the parameter as sent (its output
// gives it back); an answer's text reads back as the output and log it was made of.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "PLMTemporaryHome.h"
#include "foundation/PLMFileManager.h"
#include "intents/IntentHandler.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMScriptJSON.h"
#include "script/PLMScripting.h"

namespace fuzz_intents_input {

constexpr const char* kLocation = "fuzz.js";

void check(bool holds) {
  if (!holds) __builtin_trap();
}

struct Setup {
  plm::test::TemporaryHome home{"pellumo-fuzz-intents"};
  Setup() {
    PLMScripting::install();
    const std::string cache = PLMFileManager::scriptCacheDirectoryURL();
    PLMFiles::createDirectories(cache);
    PLMFiles::writeFileAtomically(PLMFiles::joinPath(cache, *PLMFileManager::MD5FromString(kLocation)),
                                  std::string("$done(JSON.stringify({p: $parameter}))"));
  }
};

std::optional<PLMValue> member(const std::string& json, const char* key) {
  auto value = plm_parseJSONValue(json);
  if (!value || !value->isDictionary() || !value->dictionary()->count(key)) return std::nullopt;
  return (*value)[key];
}

bool remote(const std::string& path) {
  auto url = PLMURL::URLWithString(plm_trimBlanks(path));
  return url && (url->hasScheme("http") || url->hasScheme("https"));
}

PLMEvaluateIntentResponse evaluate(PLMEvaluateIntent intent) {
  std::mutex lock;
  std::condition_variable answered;
  int answers = 0;
  PLMEvaluateIntentResponse response;
  IntentHandler::handleEvaluate(std::move(intent), [&](PLMEvaluateIntentResponse r) {
    std::lock_guard<std::mutex> guard(lock);
    response = std::move(r);
    answers++;
    answered.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  check(answered.wait_for(guard, std::chrono::seconds(60), [&] { return answers > 0; }));
  // A second answer would come on the handler's queue right after the first.
  answered.wait_for(guard, std::chrono::milliseconds(1), [&] { return answers > 1; });
  check(answers == 1);
  return response;
}

}  // namespace fuzz_intents_input

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_intents_input;
  // Goes with the process, its home folder with it.
  static Setup setup;
  (void)setup;
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string_view line = input.substr(0, lineEnd);
  std::string_view rest = input.substr(std::min(lineEnd + 1, input.size()));
  const size_t apart = rest.find("\xff\xfe");
  const std::string output(rest.substr(0, apart));
  const std::string log(apart == std::string_view::npos ? std::string_view() : rest.substr(apart + 2));

  // The answer's text reads back as what it was made of.
  const std::string text = IntentHandler::formatWithOutput(output, log);
  if (plm_isValidUTF8(output) && plm_isValidUTF8(log)) {
    const auto o = member(text, "output");
    const auto l = member(text, "log");
    check(o && o->isString() && o->stringValue() == output && l && l->isString() && l->stringValue() == log);
  }

  const PLMEvaluateIntent intent = IntentHandler::intentFromJSONLine(line);
  if (intent.path && remote(*intent.path)) return 0;
  const bool runs = intent.path && plm_trimBlanks(*intent.path) == kLocation;
  const auto parameter = intent.parameter;
  const PLMEvaluateIntentResponse response = evaluate(intent);
  check(response.code == PLMEvaluateIntentResponseCodeSuccess || response.code == PLMEvaluateIntentResponseCodeFailure);
  const std::string answer = IntentHandler::answerLine(response);
  const auto code = member(answer, "code");
  const auto result = member(answer, "result");
  check(code && code->isInteger() && code->integerValue() == response.code && result);
  check(response.result ? result->isString() && result->stringValue() == *response.result : result->isNull());
  if (runs && response.code == PLMEvaluateIntentResponseCodeSuccess && response.result) {
    // The script gave its parameter back: {"p": parameter}, or {} without one.
    const auto given = member(*response.result, "output");
    check(given && given->isString());
    const auto p = member(given->stringValue(), "p");
    check(parameter ? p && p->isString() && p->stringValue() == *parameter : !p);
  }
  return 0;
}
