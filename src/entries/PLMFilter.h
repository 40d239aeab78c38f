#pragma once
// One routing rule: a match type, a parameter, the policy that serves a match and an
// optional interface binding. The written line is also the rule's storage form in the
// filter database, so a rule survives writing and parsing unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Type codes (also the type column of the filter database).
enum : uint64_t {
  kPLMFilterTypeHost = 1,
  kPLMFilterTypeHostSuffix = 2,
  kPLMFilterTypeHostWildcard = 3,
  kPLMFilterTypeHostKeyword = 4,
  kPLMFilterTypeUserAgent = 5,
  kPLMFilterTypeIPCIDR = 6,
  kPLMFilterTypeIP6CIDR = 7,
  kPLMFilterTypeGeoIP = 8,
  kPLMFilterTypeIPASN = 9,
  kPLMFilterTypeFinal = 10,
  kPLMFilterTypeAllProxy = 11,
  kPLMFilterTypeAllDirect = 12,
  kPLMFilterTypeFetch = 13,
  kPLMFilterTypeChecker = 14,
  kPLMFilterTypeUDPOverTCP = 15,
};

// Interface bindings.
enum : uint64_t {
  kPLMFilterBoundNone = 0,
  kPLMFilterBoundForceCellular = 1,
  kPLMFilterBoundMultiInterface = 2,
  kPLMFilterBoundViaInterface = 3,
  kPLMFilterBoundMultiInterfaceBalance = 4,
};

class PLMFilter {
 public:
  using Text = std::optional<std::string>;

  PLMFilter() = default;  // a blank rule

  static std::shared_ptr<PLMFilter> filterWithConfigurationString(std::string_view line, int32_t row);
  static std::shared_ptr<PLMFilter> initWithConfigurationString(std::string_view line, int32_t row) {
    return filterWithConfigurationString(line, row);
  }
  // Builds and checks a rule of codes 1-10.
  static std::shared_ptr<PLMFilter> filterWithType(uint64_t type, const Text& param, const Text& policy);
  static std::shared_ptr<PLMFilter> initWithType(uint64_t type, const Text& param, const Text& policy) {
    return filterWithType(type, param, policy);
  }

  // The rule's line; "" when it cannot be written (unknown type, a line break).
  std::string filterConfigurationString() const;
  std::string description() const { return filterConfigurationString(); }
  std::optional<std::string> typeString() const { return stringFromType(type_); }

  static std::optional<std::string> stringFromType(uint64_t type);
  static uint64_t typeFromString(std::string_view word, bool* disabled);
  static uint64_t typeFromString(std::string_view word) { return typeFromString(word, nullptr); }
  static const std::vector<std::string>& supportedTypeStringArray();

  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }
  uint64_t type() const { return type_; }
  void setType(uint64_t v) { type_ = v; }
  const Text& param() const { return param_; }
  void setParam(Text v) { param_ = std::move(v); }
  const Text& policy() const { return policy_; }
  void setPolicy(Text v) { policy_ = std::move(v); }
  const Text& remoteResourceURL() const { return remoteResourceURL_; }
  void setRemoteResourceURL(Text v) { remoteResourceURL_ = std::move(v); }
  const Text& remoteResourceTag() const { return remoteResourceTag_; }
  void setRemoteResourceTag(Text v) { remoteResourceTag_ = std::move(v); }
  bool forcedPolicy() const { return forcedPolicy_; }
  void setForcedPolicy(bool v) { forcedPolicy_ = v; }
  bool disabled() const { return disabled_; }
  void setDisabled(bool v) { disabled_ = v; }
  uint64_t boundInterface() const { return boundInterface_; }
  void setBoundInterface(uint64_t v) { boundInterface_ = v; }
  const Text& interfaceName() const { return interfaceName_; }
  void setInterfaceName(Text v) { interfaceName_ = std::move(v); }
  int64_t loadedIndex() const { return loadedIndex_; }
  void setLoadedIndex(int64_t v) { loadedIndex_ = v; }
  uint32_t beginIP() const { return beginIP_; }
  void setBeginIP(uint32_t v) { beginIP_ = v; }
  uint32_t endIP() const { return endIP_; }
  void setEndIP(uint32_t v) { endIP_ = v; }

 private:
  int32_t rowInConfiguration_ = 0;
  uint64_t type_ = 0;
  Text param_, policy_, remoteResourceURL_, remoteResourceTag_;
  bool forcedPolicy_ = false;
  bool disabled_ = false;
  uint64_t boundInterface_ = 0;
  Text interfaceName_;
  int64_t loadedIndex_ = 0;
  uint32_t beginIP_ = 0, endIP_ = 0;
};

// A non-empty host parameter holding any of , | # ^ @ : /
bool plm_filterHostContainsUnsupportedString(std::string_view text);
