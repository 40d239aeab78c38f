#include "outbound/ssr/PLMSSRProtocolParam.h"

std::optional<PLMSSRProtocolParam> PLMSSRProtocolParam::parse(const std::optional<std::string>& param) {
  if (!param) return std::nullopt;
  const size_t colon = param->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string uid = param->substr(0, colon);
  std::string password = param->substr(colon + 1);
  if (uid.size() >= 16 || password.empty() || password.size() >= 128) return std::nullopt;
  PLMSSRProtocolParam result;
  // Leading decimal digits; unsigned arithmetic keeps the low 32 bits.
  for (char c : uid) {
    if (c < '0' || c > '9') break;
    result.userIdentifier = result.userIdentifier * 10 + uint32_t(c - '0');
  }
  result.password = std::move(password);
  return result;
}
