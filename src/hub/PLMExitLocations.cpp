#include "hub/PLMExitLocations.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMLog.h"
#include "script/PLMLocationScript.h"
#include "script/PLMTask.h"

namespace {

constexpr const char* kSeparator = "\r\n\r\n";

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// The first blank followed by digits in the status line, as a number; -1 without one.
int64_t statusCodeOf(const std::string& statusLine) {
  for (size_t i = 0; i + 1 < statusLine.size(); i++) {
    if (!std::isspace(static_cast<unsigned char>(statusLine[i])) ||
        !std::isdigit(static_cast<unsigned char>(statusLine[i + 1])))
      continue;
    errno = 0;
    const long long code = std::strtoll(statusLine.c_str() + i + 1, nullptr, 10);
    return errno == ERANGE ? -1 : int64_t(code);
  }
  return -1;
}

// The answer as the script sees it; none when its status line carries no code.
std::optional<PLMLocationScript::Response> responseOf(const std::string& answer) {
  const size_t lineEnd = answer.find("\r\n");
  const size_t blank = answer.find(kSeparator);
  if (lineEnd == std::string::npos || blank == std::string::npos) return std::nullopt;
  PLMLocationScript::Response response;
  response.statusCode = statusCodeOf(answer.substr(0, lineEnd));
  if (response.statusCode == -1) return std::nullopt;
  if (blank > lineEnd)
    response.headers =
        PLMExitLocations::extractHeadersFromHeaderString(answer.substr(lineEnd + 2, blank - lineEnd - 2));
  response.body = answer.substr(blank + 4);
  return response;
}

std::optional<std::string> nonEmptyString(const PLMDictionary& value, const char* key) {
  const auto* text = plm_value(value, key).string();
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::string> stringOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::shared_ptr<PLMExitLocations> PLMExitLocations::create(PLMConfigurationManager& configuration,
                                                           std::shared_ptr<PLMServerLocationChecker> checker,
                                                           PLMDispatchQueuePtr scriptQueue,
                                                           ScriptRequest requestScript) {
  return std::shared_ptr<PLMExitLocations>(
      new PLMExitLocations(configuration, std::move(checker), std::move(scriptQueue), std::move(requestScript)));
}

PLMExitLocations::PLMExitLocations(PLMConfigurationManager& configuration,
                                   std::shared_ptr<PLMServerLocationChecker> checker, PLMDispatchQueuePtr scriptQueue,
                                   ScriptRequest requestScript)
    : configuration_(configuration),
      checker_(std::move(checker)),
      scriptQueue_(std::move(scriptQueue)),
      requestScript_(std::move(requestScript)) {}

PLMDictionary PLMExitLocations::extractHeadersFromHeaderString(const std::string& headers) {
  static const char* const kCanonical[] = {"Content-Type", "Transfer-Encoding", "Content-Encoding", "Content-Length"};
  PLMDictionary out;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    size_t value = colon + 1;
    while (value < line.size() && std::isspace(static_cast<unsigned char>(line[value]))) value++;
    for (const char* canonical : kCanonical)
      if (strcasecmp(name.c_str(), canonical) == 0) name = canonical;
    out[name] = line.substr(value);
  }
  return out;
}

std::shared_ptr<PLMServerLocation> PLMExitLocations::current(const std::string& identifier) const {
  return serverLocation_ && serverLocation_->identifier == identifier ? serverLocation_ : nullptr;
}

void PLMExitLocations::clearServerLocation() {
  serverLocation_.reset();
  changed.emit(State::Unknown);
}

void PLMExitLocations::setServerLocation(std::shared_ptr<PLMServerLocation> location) {
  serverLocation_ = std::move(location);
  changed.emit(State::Known);
}

void PLMExitLocations::checkServerLocation(const std::shared_ptr<const PLMServer>& server) {
  serverLocation_ = std::make_shared<PLMServerLocation>(server->tag());
  const std::string identifier = serverLocation_->identifier;
  std::weak_ptr<PLMExitLocations> weak = shared_from_this();
  const auto checkers = configuration_.general().locationScriptCheckers();
  std::optional<PLMIPLocationScriptChecker> checker;
  if (!checkers.empty()) checker = checkers.front();
  if (checker && checker->disabled) {
    plm_async_main([weak, server] {
      auto self = weak.lock();
      if (!self || !self->serverLocation_) return;
      auto& location = *self->serverLocation_;
      location.country = server->remoteSourceTag();
      location.district = server->tag();
      location.frontEndIP = location.backendEndIP = "127.0.0.1";
      if (!location.country || location.country->empty()) location.country = PLMLanguageManager::text("PELLUMO_0031");
      self->changed.emit(State::Known);
    });
    return;
  }
  const std::string url = checker ? checker->checkerURLString : builtInEndpoint_;
  changed.emit(State::Checking);
  this->checker().checkServerLocation(server, url, [weak, identifier, checker](bool started, Text answer, Text relay) {
    plm_async_main([weak, identifier, checker, started, answer = std::move(answer), relay = std::move(relay)] {
      if (auto self = weak.lock()) self->mainLookupAnswered(identifier, checker, started, answer, relay);
    });
  });
}

void PLMExitLocations::mainLookupAnswered(const std::string& identifier,
                                          const std::optional<PLMIPLocationScriptChecker>& checker, bool started,
                                          const Text& answer, const Text& relay) {
  if (!current(identifier)) return;
  if (!started) return clearServerLocation();
  if (!answer || answer->empty() || answer->find(kSeparator) == std::string::npos) return changed.emit(State::Unknown);
  if (checker) {
    auto script = PLMTask::javascriptFromScriptLocation(checker->scriptPath);
    if (!script || script->empty()) {
      if (requestScript_) requestScript_(checker->scriptPath);
      return changed.emit(State::Unknown);
    }
    std::weak_ptr<PLMExitLocations> weak = shared_from_this();
    runScript(*script, *answer, checker->scriptPath, [weak, identifier, relay](std::optional<PLMDictionary> value) {
      auto self = weak.lock();
      // A newer lookup started while the script ran: its answer is the one shown.
      auto location = self ? self->current(identifier) : nullptr;
      if (!location) return;
      if (!value) return self->changed.emit(State::Unknown);
      location->frontEndIP = relay;
      if (auto title = nonEmptyString(*value, "title")) location->country = title;
      if (auto subtitle = nonEmptyString(*value, "subtitle")) location->district = upper(*subtitle);
      if (auto ip = nonEmptyString(*value, "ip")) location->backendEndIP = ip;
      self->changed.emit(State::Known);
    });
    return;
  }
  const std::string body = answer->substr(answer->find(kSeparator) + 4);
  auto object = nlohmann::json::parse(body, nullptr, false);
  if (body.empty() || !object.is_object()) return changed.emit(State::Unknown);
  auto& location = *serverLocation_;
  location.frontEndIP = relay;
  if (auto country = stringOf(object, "country")) location.country = country;
  if (auto query = stringOf(object, "query")) location.backendEndIP = query;
  if (auto isp = stringOf(object, "isp"))
    location.district = upper(*isp);
  else if (auto region = stringOf(object, "regionName"))
    location.district = upper(*region);
  changed.emit(State::Known);
}

void PLMExitLocations::checkServerLocation(const std::shared_ptr<const PLMServer>& server,
                                           const PLMIPLocationScriptChecker& checker, Completion completion) {
  std::weak_ptr<PLMExitLocations> weak = shared_from_this();
  if (checker.disabled) {
    plm_async_main([weak, completion] {
      if (weak.lock()) completion(false, std::nullopt, std::nullopt);
    });
    return;
  }
  this->checker().checkServerLocation(
      server, checker.checkerURLString, [weak, checker, completion](bool started, Text answer, Text) {
        plm_async_main([weak, checker, completion, started, answer = std::move(answer)] {
          auto self = weak.lock();
          if (!self) return;
          auto script = PLMTask::javascriptFromScriptLocation(checker.scriptPath);
          if (!started || !answer || answer->empty() || answer->find(kSeparator) == std::string::npos || !script ||
              script->empty())
            return completion(false, std::nullopt, std::nullopt);
          self->runScript(*script, *answer, checker.scriptPath, [weak, completion](std::optional<PLMDictionary> value) {
            if (!weak.lock()) return;
            if (!value) return completion(false, std::nullopt, std::nullopt);
            auto text = [&](const char* key) -> Text {
              const auto* s = plm_value(*value, key).string();
              return s ? Text(*s) : std::nullopt;
            };
            completion(true, text("title"), text("description"));
          });
        });
      });
}

void PLMExitLocations::runScript(const std::string& script, const std::string& answer, const std::string& scriptPath,
                                 std::function<void(std::optional<PLMDictionary>)> done) {
  auto response = responseOf(answer);
  if (!response) return done(std::nullopt);
  // The main queue never waits for a script: its value and the time limit race there.
  auto settled = std::make_shared<bool>(false);
  auto once = [settled, done = std::move(done)](std::optional<PLMDictionary> value) {
    if (*settled) return;
    *settled = true;
    done(std::move(value));
  };
  scriptQueue_->async([script, scriptPath, response = std::move(*response), once] {
    auto value = PLMLocationScript::run(script, response, scriptPath);
    plm_async_main([once, value = std::move(value)] { once(value); });
  });
  PLMDispatchQueue::main()->after(scriptTimeLimit_, [once] {
    PLMLogDebug("[PLMDashboardManager] the location script gave no value in time");
    once(std::nullopt);
  });
}
