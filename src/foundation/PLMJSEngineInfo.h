#pragma once
// The description of one script engine: what the request log keeps of it and what
// the tunnel reports about its running engines. Plain copies; nothing is validated.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMArchiver.h"

class PLMJSEngineInfo : public PLMArchivable {
 public:
  int64_t engineIndex = 0;
  int32_t engineType = 0;
  int32_t requestCount = 0;
  bool forceStopped = false;
  std::optional<std::string> engineIdentifier;
  std::optional<std::string> engineDescription;
  std::optional<std::string> engineTag;
  std::optional<std::string> engineMemoryFootprintDescription;
  std::optional<std::string> engineSourcePath;
  std::optional<std::string> createdDate;  // display texts
  std::optional<std::string> releaseDate;
  int64_t createdTimestamp = 0;  // seconds since 1970
  int64_t releaseTimestamp = 0;
  std::optional<std::string> engineLogs;

  std::string archiveClassName() const override { return "PLMJSEngineInfo"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMJSEngineInfo> initWithCoder(const PLMCoder& coder);
};
