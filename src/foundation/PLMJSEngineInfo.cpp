#include "foundation/PLMJSEngineInfo.h"

#include "foundation/PLMRecordText.h"

void PLMJSEngineInfo::encodeWithCoder(PLMCoder& c) const {
  c.encodeInteger("engineIndex", engineIndex);
  c.encodeInteger("engineType", engineType);
  c.encodeInteger("requestCount", requestCount);
  c.encodeBool("forceStopped", forceStopped);
  plm_encodeText(c, "engineIdentifier", engineIdentifier);
  plm_encodeText(c, "engineDescription", engineDescription);
  plm_encodeText(c, "engineTag", engineTag);
  plm_encodeText(c, "engineMemoryFootprintDescription", engineMemoryFootprintDescription);
  plm_encodeText(c, "engineSourcePath", engineSourcePath);
  plm_encodeText(c, "createdDate", createdDate);
  plm_encodeText(c, "releaseDate", releaseDate);
  c.encodeInteger("createdTimestamp", createdTimestamp);
  c.encodeInteger("releaseTimestamp", releaseTimestamp);
  plm_encodeText(c, "engineLogs", engineLogs);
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
