#include "interception/PLMInterception.h"

#include "interception/PLMCertificateManager.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMInterceptionScriptRunner.h"
#include "paths/PLMPathServices.h"
#include "platform/PLMLog.h"

PLMInterception::PLMInterception() {
  PLMCertificateManager::initialize();
}

void PLMInterception::installScriptRunner() {
  PLMInterceptionScripts::install(std::make_shared<PLMInterceptionScriptRunner>());
  PLMPathServices::installEchoScriptResponse([](std::shared_ptr<const PLMRewrite> rewrite, const std::string& url,
                                                const std::string& path, const std::string& scheme,
                                                const std::string& method, const std::optional<std::string>& headers,
                                                std::function<void(std::optional<std::string>)> engineStarted,
                                                std::function<void(std::optional<PLMData>)> completion) {
    PLMDataParser::echoResponseWithRewrite(
        rewrite, url, path, scheme, method, headers,
        [engineStarted = std::move(engineStarted)](std::string identifier) {
          if (engineStarted) engineStarted(std::move(identifier));
        },
        std::move(completion));
  });
}

std::shared_ptr<PLMTCPFlowParser> PLMInterception::makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                                              PLMDispatchQueuePtr delegateQueue,
                                                              PLMTCPFlowParserOptions options) {
  return PLMDataParser::make(std::move(delegate), std::move(delegateQueue), std::move(options));
}

void PLMInterception::markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) {
  if (!parser) return;
  std::lock_guard lock(mutex_);
  if (active)
    live_.insert(parser.get());
  else
    live_.erase(parser.get());
}

size_t PLMInterception::liveParserCount() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

bool PLMInterception::canHandleNewMitMConnections() {
  return PLMDataParser::canHandleNewMitMConnections();
}

bool PLMInterception::underMitMPressure() {
  return PLMDataParser::underMitMPressure();
}

void PLMInterception::checkRootCertificateValidity(bool& trusted, bool& installed) {
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
}

bool PLMInterception::reloadRootCA() {
  std::string commonName;
  bool expired = false;
  const bool loaded = PLMCertificateManager::reloadRootCAWithCommonName(&commonName, &expired);
  if (loaded && !commonName.empty())
    PLMLogInfo("[PLMCertificateManager] Root {}{}", commonName, expired ? " has expired" : "");
  return loaded;
}
