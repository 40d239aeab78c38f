#pragma once
// One line of [server_remote], [filter_remote] or [rewrite_remote]: the URL of a list
// of servers, filters or rewrites that the configuration manager downloads and merges,
// with the options of that merge.
//
//   URL, tag=T, force-policy=P, img-url=I, update-interval=N, opt-parser=B,
//        inserted-resource=true, require-devices=D1, D2, enabled=B
//
// Also the add-resource share link ("pellumo:///add-resource?remote-resource=" and a
// percent-encoded JSON object) and the ".applink" file that carries it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entries/PLMPolicy.h"
#include "platform/PLMError.h"

// Resource type codes of the share link and of the panels' content holders.
enum : uint64_t {
  kPLMRemoteResourceTypeServer = 0,
  kPLMRemoteResourceTypeFilter = 1,
  kPLMRemoteResourceTypeRewrite = 2,
};

class PLMFilter;
class PLMRewrite;

class PLMRemoteResource {
 public:
  using Text = std::optional<std::string>;

  static constexpr int64_t kDefaultUpdateInterval = 172800;  // 48 hours

  PLMRemoteResource() = default;

  // ---- parser and initialisers ----
  static std::shared_ptr<PLMRemoteResource> remoteResourceWithConfigurationString(std::string_view line, int32_t row);
  static std::shared_ptr<PLMRemoteResource> initWithConfigurationString(std::string_view line, int32_t row) {
    return remoteResourceWithConfigurationString(line, row);
  }
  // Enabled, no parser, the default interval, no policy.
  static std::shared_ptr<PLMRemoteResource> initWithURLString(const Text& URLString, const Text& tag);
  static std::shared_ptr<PLMRemoteResource> initWithURLString(const Text& URLString, const Text& tag, bool enabled,
                                                              bool optionalParser, int64_t updateInterval);
  // A forced policy; "proxy", "direct" and "reject" are stored in lower case.
  static std::shared_ptr<PLMRemoteResource> initWithURLString(const Text& URLString, const Text& tag,
                                                              const Text& policyName, bool enabled, bool optionalParser,
                                                              int64_t updateInterval);
  // A policy made of the resource's servers: type 0 or 4-8 or 10, else nullptr.
  static std::shared_ptr<PLMRemoteResource> initWithURLString(const Text& URLString, const Text& tag,
                                                              PLMPolicyType policyType, const Text& policyImagePath,
                                                              bool enabled, bool optionalParser,
                                                              int64_t updateInterval);

  // ---- writer ----
  // "" when a value holds a line break.
  std::string remoteResourceConfigurationString() const;
  std::string description() const { return remoteResourceConfigurationString(); }

  // ---- cache name ----
  std::optional<std::string> resourceHash() const { return MD5FromString(URLString_); }
  std::optional<std::string> getResourceCacheFileName() const { return resourceHash(); }
  static std::optional<std::string> MD5FromString(const Text& text);

  // Whether a resource URL can be fetched: http, https, or a local file (file URL).
  static bool isFetchableURLString(std::string_view URLString);

  // ---- share link ----
  // "pellumo:///add-resource?remote-resource=" + the percent-encoded JSON object
  // {"server_remote"|"filter_remote"|"rewrite_remote": [configuration]}; nullopt for
  // another resource type.
  static std::optional<std::string> remoteResourceURIStringFromConfiguration(std::string_view configuration,
                                                                             uint64_t resourceType);
  // Writes the link into "YYYYMMDD_hhmmss.applink" in this process's own temporary
  // folder (a file of that name is replaced) and answers the file's path; nullopt
  // with the error when it cannot be written.
  static std::optional<std::string> exportAsaAppLinkFileFromURIString(std::string_view URIString,
                                                                      PLMError* error = nullptr);

  // ---- fields ----
  const Text& URLString() const { return URLString_; }
  void setURLString(Text v) { URLString_ = std::move(v); }
  const Text& tag() const { return tag_; }
  void setTag(Text v) { tag_ = std::move(v); }
  const Text& policyName() const { return policyName_; }
  void setPolicyName(Text v) { policyName_ = std::move(v); }
  PLMPolicyType policyType() const { return policyType_; }
  void setPolicyType(PLMPolicyType v) { policyType_ = v; }
  const Text& policyImagePath() const { return policyImagePath_; }
  void setPolicyImagePath(Text v) { policyImagePath_ = std::move(v); }
  const std::vector<std::string>& requireDevices() const { return requireDevices_; }
  void setRequireDevices(std::vector<std::string> v) { requireDevices_ = std::move(v); }
  bool isInsertedResource() const { return insertedResource_; }
  void setInsertedResource(bool v) { insertedResource_ = v; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  bool optionalParser() const { return optionalParser_; }
  void setOptionalParser(bool v) { optionalParser_ = v; }
  int64_t updateInterval() const { return updateInterval_; }
  void setUpdateInterval(int64_t v) { updateInterval_ = v; }
  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }

 private:
  Text URLString_, tag_, policyName_;
  PLMPolicyType policyType_ = kPLMPolicyTypeNone;
  Text policyImagePath_;
  std::vector<std::string> requireDevices_;
  bool insertedResource_ = false;
  bool enabled_ = true;
  bool optionalParser_ = false;
  int64_t updateInterval_ = kDefaultUpdateInterval;
  int32_t rowInConfiguration_ = 0;
};

// The entries of one resource section of the filter or rewrite panel (a null resource
// for the section's local entries). The panels toggle `remoteResourceContentLoaded`.
class PLMRemoteResourceContent {
 public:
  using Filters = std::vector<std::shared_ptr<const PLMFilter>>;
  using Rewrites = std::vector<std::shared_ptr<const PLMRewrite>>;

  PLMRemoteResourceContent() = default;
  // Holds its own copy of the resource.
  static std::shared_ptr<PLMRemoteResourceContent> initWithRemoteResource(const PLMRemoteResource* resource);

  const std::shared_ptr<const PLMRemoteResource>& remoteResource() const { return remoteResource_; }
  void setRemoteResource(const PLMRemoteResource* resource);
  uint64_t resourceType() const { return resourceType_; }
  void setResourceType(uint64_t v) { resourceType_ = v; }
  const Filters& filterContents() const { return filterContents_; }
  void setFilterContents(Filters v) { filterContents_ = std::move(v); }
  const Rewrites& rewriteContents() const { return rewriteContents_; }
  void setRewriteContents(Rewrites v) { rewriteContents_ = std::move(v); }
  bool isRemoteResourceContentLoaded() const { return remoteResourceContentLoaded_; }
  void setRemoteResourceContentLoaded(bool v) { remoteResourceContentLoaded_ = v; }

 private:
  std::shared_ptr<const PLMRemoteResource> remoteResource_;
  uint64_t resourceType_ = kPLMRemoteResourceTypeServer;
  Filters filterContents_;
  Rewrites rewriteContents_;
  bool remoteResourceContentLoaded_ = false;
};
