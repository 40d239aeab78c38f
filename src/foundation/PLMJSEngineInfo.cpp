#include "foundation/PLMJSEngineInfo.h"

namespace {
void encodeText(PLMCoder& c, const char* key, const std::optional<std::string>& text) {
  if (text) c.encodeObject(key, PLMValue(*text));
}
}  // namespace

void PLMJSEngineInfo::encodeWithCoder(PLMCoder& c) const {
  c.encodeInteger("engineIndex", engineIndex);
  c.encodeInteger("engineType", engineType);
  c.encodeInteger("requestCount", requestCount);
  c.encodeBool("forceStopped", forceStopped);
  encodeText(c, "engineIdentifier", engineIdentifier);
  encodeText(c, "engineDescription", engineDescription);
  encodeText(c, "engineTag", engineTag);
  encodeText(c, "engineMemoryFootprintDescription", engineMemoryFootprintDescription);
  encodeText(c, "engineSourcePath", engineSourcePath);
  encodeText(c, "createdDate", createdDate);
  encodeText(c, "releaseDate", releaseDate);
  c.encodeInteger("createdTimestamp", createdTimestamp);
  c.encodeInteger("releaseTimestamp", releaseTimestamp);
  encodeText(c, "engineLogs", engineLogs);
}

std::shared_ptr<PLMJSEngineInfo> PLMJSEngineInfo::initWithCoder(const PLMCoder& c) {
  auto e = std::make_shared<PLMJSEngineInfo>();
  e->engineIndex = c.decodeInteger("engineIndex");
  e->engineType = static_cast<int32_t>(c.decodeInteger("engineType"));
  e->requestCount = static_cast<int32_t>(c.decodeInteger("requestCount"));
  e->forceStopped = c.decodeBool("forceStopped");
  e->engineIdentifier = c.decodeString("engineIdentifier");
  e->engineDescription = c.decodeString("engineDescription");
  e->engineTag = c.decodeString("engineTag");
  e->engineMemoryFootprintDescription = c.decodeString("engineMemoryFootprintDescription");
  e->engineSourcePath = c.decodeString("engineSourcePath");
  e->createdDate = c.decodeString("createdDate");
  e->releaseDate = c.decodeString("releaseDate");
  e->createdTimestamp = c.decodeInteger("createdTimestamp");
  e->releaseTimestamp = c.decodeInteger("releaseTimestamp");
  e->engineLogs = c.decodeString("engineLogs");
  return e;
}
