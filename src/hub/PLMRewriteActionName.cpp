#include "hub/PLMRewriteActionName.h"

#include "entries/PLMRewrite.h"
#include "platform/PLMStrings.h"

std::optional<std::string> plm_rewriteActionName(const std::string& line) {
  auto rule = PLMRewrite::rewriteWithConfigurationString(line, 0);
  if (!rule) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) rule = PLMRewrite::rewriteWithConfigurationString(line.substr(blank + 1), 0);
  }
  if (!rule) return std::nullopt;
  auto action = rule->actionString();
  if (!action) return std::nullopt;
  return plm_uppercase(*action);
}
