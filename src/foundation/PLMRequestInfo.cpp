#include "foundation/PLMRequestInfo.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMRecordText.h"

namespace {
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
}  // namespace

PLMRequestInfo::Text PLMRequestInfo::birthDate() const {
  if (birthDate_ && connectonFromAddress && !connectonFromAddress->empty()) {
    return *birthDate_ + "  @" + *connectonFromAddress;
  }
  return birthDate_;
}

PLMRequestInfo::Text PLMRequestInfo::markStringFromHTTPMethod(const std::string& method) {
  static const std::pair<const char*, const char*> kMarks[] = {
      {"GET", "\U0001F176"},       {"HEAD", "\U0001F177"},        {"POST", "\U0001F17F\uFE0E"},
      {"PUT", "\U0001F17F\uFE0E"}, {"PATCH", "\U0001F17F\uFE0E"}, {"DELETE", "\U0001F173"},
      {"CONNECT", "\U0001F172"},   {"OPTIONS", "\U0001F17E"},     {"TRACE", "\U0001F183"},
  };
  std::string m = upper(method);
  for (auto& [name, mark] : kMarks) {
    if (m == name) return std::string(mark);
  }
  return std::nullopt;
}

std::string PLMRequestInfo::markStringFromUDPOverTCP() {
  return "\U0001F184";
}

void PLMRequestInfo::encodeWithCoder(PLMCoder& c) const {
  c.encodeUnsigned("type", type);
  c.encodeBool("mitmEnabled", mitmEnabled);
  c.encodeInteger("mitmErrorCode", mitmErrorCode);
  plm_encodeText(c, "mitmPattern", mitmPattern);
  plm_encodeText(c, "boundAddress", boundAddress);
  plm_encodeText(c, "boundInterface", boundInterface);
  c.encodeUnsigned("applicationType", applicationType);
  c.encodeInteger("index", index);
  c.encodeInteger("originalIndex", originalIndex);
  c.encodeInteger("sentBytes", sentBytes);
  c.encodeInteger("receivedBytes", receivedBytes);
  plm_encodeText(c, "TLSInfo", TLSInfo);
  plm_encodeText(c, "forwardEngineIdentifier", forwardEngineIdentifier);
  plm_encodeText(c, "backwardEngineIdentifier", backwardEngineIdentifier);
  plm_encodeText(c, "fetchEngineIdentifier", fetchEngineIdentifier);
}

std::shared_ptr<PLMRequestInfo> PLMRequestInfo::initWithCoder(const PLMCoder& c) {
  auto r = std::make_shared<PLMRequestInfo>(c.decodeUnsigned("type"));
  r->mitmEnabled = c.decodeBool("mitmEnabled");
  r->mitmErrorCode = c.decodeInteger("mitmErrorCode");
  r->mitmPattern = c.decodeString("mitmPattern");
  r->boundAddress = c.decodeString("boundAddress");
  r->boundInterface = c.decodeString("boundInterface");
  r->applicationType = c.decodeUnsigned("applicationType");
  r->index = c.decodeInteger("index");
  r->originalIndex = c.decodeInteger("originalIndex");
  r->sentBytes = c.decodeInteger("sentBytes");
  r->receivedBytes = c.decodeInteger("receivedBytes");
  r->TLSInfo = c.decodeString("TLSInfo");
  r->forwardEngineIdentifier = c.decodeString("forwardEngineIdentifier");
  r->backwardEngineIdentifier = c.decodeString("backwardEngineIdentifier");
  r->fetchEngineIdentifier = c.decodeString("fetchEngineIdentifier");
  return r;
}
