// script-run [--context <kind>] [--parameter <text>] [--timeout <seconds>] <file>
// script-run --engine <internal type> [--request <file>] [--response <file>] [--parameter <text>]
//            [--ssid <name>] [--timeout <seconds>] <file>
//
// Runs the script of <file> in a JavaScript context of the given kind with the context
// flavour of the script API, waits until it called $done or has no timer or request
// left (at most --timeout seconds, 30 by default), and prints every log line as it was
// written, then "$done: " and the JSON of the value given to $done ("$done: (not
// called)" when it never was). --parameter sets the global $parameter (a string).
//
// Kinds: default, backend, debug, cron (the task kind, used when none is given),
// rewrite, or their numbers 0-4; and parser, which runs the file as a resource parser
// with --parameter as the resource's content and prints "success: ", "content: " (or
// "error: ") lines.
//
// With --engine the file runs in a script engine (the web-view flavour) of that internal
// type (0 cron ... 9 http-backend, -1 a test run): --request and --response name JSON
// files of the $request and $response objects (a "body" member becomes their body),
// --parameter sets $environment.params, --ssid the Wi-Fi name. It prints the log lines,
// then "notification: " lines for what the script posted, then "$done: " and the JSON
// of the object given to $done ("$done: null" when none) or "error: " and the text the
// run ended with.
//
// Uses $PELLUMO_HOME when set (so $prefs persists between runs), else a temporary home.
// Exit status 0 when the run ended (or the parser succeeded), 1 otherwise, 2 for a usage
// error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PLMTemporaryHome.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMJSVirtualMachine.h"
#include "script/PLMResourceParserRunner.h"
#include "script/PLMScriptJSON.h"
#include "script/PLMScripting.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: script-run [--context <kind>] [--parameter <text>] [--timeout <seconds>] <file>\n"
               "       script-run --engine <internal type> [--request <file>] [--response <file>]\n"
               "                  [--parameter <text>] [--ssid <name>] [--timeout <seconds>] <file>\n"
               "kinds: default, backend, debug, cron, rewrite, 0-4, parser\n");
  return 2;
}

std::optional<uint32_t> contextKind(const std::string& name) {
  static const std::map<std::string, uint32_t> kinds = {
      {"default", PLMJSContextTypeDefault}, {"0", 0}, {"backend", PLMJSContextTypeBackend}, {"1", 1},
      {"debug", PLMJSContextTypeDebugTask}, {"2", 2}, {"cron", PLMJSContextTypeCronTask},   {"3", 3},
      {"rewrite", PLMJSContextTypeRewrite}, {"4", 4}};
  auto it = kinds.find(name);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

int runParser(const std::string& file, const std::string& content) {
  // The runner reads parsers from the script cache: the file goes there under its name.
  auto script = PLMFiles::readText(file);
  if (!script) {
    std::fprintf(stderr, "script-run: cannot read %s\n", file.c_str());
    return 2;
  }
  const std::string location = "script-run-parser.js";
  auto md5 = PLMFileManager::MD5FromString(location);
  PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL(), 0700);
  PLMFiles::writeFileAtomically(PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *md5), *script);
  PLMResourceParseRequest request;
  request.resource = content;
  request.typeName = PLMResourceParseHelperJSVariableSubNameTypeServer;
  request.fromLocation = "https://example.invalid/resource";
  request.parserLocation = location;
  auto result = PLMResourceParserRunner::runParser(request);
  std::printf("success: %s\n", result.success ? "true" : "false");
  std::printf("%s: %s\n", result.success ? "content" : "error", result.text.c_str());
  return result.success ? 0 : 1;
}

struct EngineInput {
  std::optional<PLMDictionary> message;
  std::optional<std::vector<PLMData>> blocks;
};

bool readMessage(const char* file, EngineInput& input) {
  if (!file) return true;
  auto text = PLMFiles::readText(file);
  auto value = text ? plm_parseJSONValue(*text) : std::nullopt;
  if (!value || !value->isDictionary()) {
    std::fprintf(stderr, "script-run: %s is no JSON object\n", file);
    return false;
  }
  PLMDictionary message = *value->dictionary();
  auto body = message.find("body");
  if (body != message.end()) {
    std::string bytes = body->second.stringValue();
    std::vector<PLMData> blocks;
    for (size_t at = 0; at < bytes.size(); at += 32768)
      blocks.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 32768));
    input.blocks = std::move(blocks);
    message.erase(body);
  }
  input.message = std::move(message);
  return true;
}

int runEngine(int32_t internalType, const char* file, const char* requestFile, const char* responseFile,
              const std::optional<std::string>& parameter, const std::optional<std::string>& ssid, double timeout) {
  EngineInput request, response;
  if (!readMessage(requestFile, request) || !readMessage(responseFile, response)) return 2;
  auto script = PLMFiles::readFile(file);
  if (!script) {
    std::fprintf(stderr, "script-run: cannot read %s\n", file);
    return 2;
  }
  PLMUserDefaults::group()->setBool("kPLMNotificationIdentifierJavaScript", true);
  const std::string log = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "script-run.log");
  PLMFiles::writeFileAtomically(log, std::string());
  auto& machine = PLMJSVirtualMachine::defaultMachine();
  if (ssid) machine.setSSIDProvider([ssid] { return ssid; });
  int32_t type = internalType >= 3 && internalType <= 8 ? PLMJSEngineTypeRewrite
                 : internalType == 9                    ? PLMJSEngineTypeHTTPBackend
                                                        : PLMJSEngineTypeTask;
  PLMSemaphore ended;
  std::mutex lock;
  std::string outcome;
  auto engine = std::make_shared<PLMJSEngine>(
      PLMSystemInfo::UUIDString(), type, internalType, std::string("script-run"), std::nullopt, std::string(file),
      parameter, log,
      [&](std::optional<PLMDictionary> result) {
        std::lock_guard<std::mutex> guard(lock);
        outcome = "$done: " + (result ? plm_JSONText(PLMValue(*result)) : std::string("null"));
        ended.signal();
      },
      [&](const std::string& error) {
        std::lock_guard<std::mutex> guard(lock);
        outcome = "error: " + error;
        ended.signal();
      });
  machine.evaluateScript(std::move(*script), engine, request.message, request.blocks, response.message,
                         response.blocks);
  bool finished = ended.wait(std::chrono::milliseconds(int64_t(timeout * 1000)));
  std::printf("%s", PLMFiles::readText(log).value_or("").c_str());
  for (const auto& record : PLMNotificationManager::deliveredNotifications())
    std::printf("notification: %s|%s|%s\n", record.title.c_str(), record.subtitle.c_str(), record.body.c_str());
  std::lock_guard<std::mutex> guard(lock);
  std::printf("%s\n", finished ? outcome.c_str() : "error: the run did not end");
  std::fflush(stdout);
  std::_Exit(finished && outcome.rfind("$done", 0) == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "cron";
  std::optional<int32_t> engineType;
  const char* requestFile = nullptr;
  const char* responseFile = nullptr;
  std::optional<std::string> ssid;
  std::optional<std::string> parameter;
  const char* file = nullptr;
  double timeout = 30;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--context") && i + 1 < argc) {
      kind = argv[++i];
    } else if (!std::strcmp(argv[i], "--engine") && i + 1 < argc) {
      engineType = int32_t(std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--request") && i + 1 < argc) {
      requestFile = argv[++i];
    } else if (!std::strcmp(argv[i], "--response") && i + 1 < argc) {
      responseFile = argv[++i];
    } else if (!std::strcmp(argv[i], "--ssid") && i + 1 < argc) {
      ssid = argv[++i];
    } else if (!std::strcmp(argv[i], "--parameter") && i + 1 < argc) {
      parameter = argv[++i];
    } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file || timeout <= 0) return usage();

  std::unique_ptr<plm::test::TemporaryHome> home;
  if (!std::getenv("PELLUMO_HOME")) home = std::make_unique<plm::test::TemporaryHome>("script-run");
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  PLMScripting::install();

  if (engineType) return runEngine(*engineType, file, requestFile, responseFile, parameter, ssid, timeout);
  if (kind == "parser") return runParser(file, parameter.value_or(""));
  auto type = contextKind(kind);
  if (!type) return usage();
  auto script = PLMFiles::readText(file);
  if (!script) {
    std::fprintf(stderr, "script-run: cannot read %s\n", file);
    return 2;
  }
  auto context = PLMJSContext::contextWithType(*type);
  if (!context) {
    std::fprintf(stderr, "script-run: no context of kind %s\n", kind.c_str());
    return 1;
  }
  std::mutex printLock;
  PLMContextScriptAPI::Options options;
  options.scriptLocation = file;
  options.onLog = [&printLock](const std::string& line) {
    std::lock_guard<std::mutex> guard(printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  auto run = PLMContextScriptAPI::install(context, options);
  if (parameter) {
    JSGlobalContextRef ctx = context->globalContext();
    plm::js::setProperty(ctx, JSContextGetGlobalObject(ctx), "$parameter", plm::js::makeString(ctx, *parameter));
  }
  context->evaluateScript(PLMContextScriptAPI::wrappedScript(*script));
  bool settled = run->waitUntilSettled(std::chrono::milliseconds(int64_t(timeout * 1000)));
  {
    std::lock_guard<std::mutex> guard(printLock);
    auto value = run->doneValue();
    std::printf("$done: %s\n", value ? value->c_str() : "(not called)");
  }
  std::fflush(stdout);
  // Timers and requests still pending hold the context; the process ends without them.
  std::_Exit(settled && run->isDone() ? 0 : 1);
}
