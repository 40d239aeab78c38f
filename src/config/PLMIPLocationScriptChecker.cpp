#include "config/PLMIPLocationScriptChecker.h"

#include "platform/PLMURL.h"

std::optional<PLMIPLocationScriptChecker> PLMIPLocationScriptChecker::initWithCheckerURLString(
    const std::string& checkerURLString, const std::string& scriptPath) {
  if (checkerURLString.empty() || scriptPath.empty()) return std::nullopt;
  auto url = PLMURL::URLWithString(checkerURLString);
  if (!url || url->scheme() != "http" || url->host().value_or("").empty()) return std::nullopt;
  if (!PLMURL::URLWithString(scriptPath)) return std::nullopt;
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
