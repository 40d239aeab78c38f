#include "config/PLMIPLocationScriptChecker.h"

#include "config/PLMConfigurationURL.h"

std::optional<PLMIPLocationScriptChecker> PLMIPLocationScriptChecker::initWithCheckerURLString(
    const std::string& checkerURLString, const std::string& scriptPath) {
  if (checkerURLString.empty() || scriptPath.empty()) return std::nullopt;
  auto url = PLMConfigurationURL::parse(checkerURLString);
  if (!url || url->scheme != "http" || url->host.empty()) return std::nullopt;
  if (!PLMConfigurationURL::parse(scriptPath)) return std::nullopt;
  PLMIPLocationScriptChecker checker;
  checker.checkerURLString = checkerURLString;
  checker.scriptPath = scriptPath;
  return checker;
}

PLMIPLocationScriptChecker PLMIPLocationScriptChecker::initWithEmptyChecker() {
  PLMIPLocationScriptChecker checker;
  checker.disabled = true;
  return checker;
}
