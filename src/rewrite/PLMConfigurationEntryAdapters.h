#pragma once
// The configuration manager sees the rewrite, HTTP backend and remote-resource lines
// through narrow views (config/PLMConfigurationEntryKinds.h); these adapters give it
// the entry classes behind those views, and install their parsers. This is the first
// library above the manager, so it is where the two meet.
#include <memory>

#include "config/PLMConfigurationEntryKinds.h"

class PLMRewrite;
class PLMHTTPBackend;
class PLMRemoteResource;

class PLMRewriteLineEntry final : public PLMRewriteEntry {
 public:
  explicit PLMRewriteLineEntry(std::shared_ptr<PLMRewrite> rewrite) : rewrite_(std::move(rewrite)) {}
  const std::shared_ptr<PLMRewrite>& rewrite() const { return rewrite_; }

  int32_t rowInConfiguration() const override;
  std::vector<std::string> requireDevices() const override { return {}; }
  std::string configurationString() const override;
  bool enabled() const override;
  uint64_t action() const override;
  bool isForwardRewrite() const override;
  std::string referenceURLRegx() const override;
  std::string referenceHeaderRegx() const override;
  void setRemoteResourceURL(std::optional<std::string> url) override;
  void setRemoteResourceTag(std::optional<std::string> tag) override;

 private:
  std::shared_ptr<PLMRewrite> rewrite_;
};

class PLMHTTPBackendLineEntry final : public PLMHTTPBackendEntry {
 public:
  explicit PLMHTTPBackendLineEntry(std::shared_ptr<PLMHTTPBackend> backend) : backend_(std::move(backend)) {}
  const std::shared_ptr<PLMHTTPBackend>& backend() const { return backend_; }

  int32_t rowInConfiguration() const override;
  std::vector<std::string> requireDevices() const override;
  std::string configurationString() const override;

 private:
  std::shared_ptr<PLMHTTPBackend> backend_;
};

class PLMRemoteResourceLineEntry final : public PLMRemoteResourceEntry {
 public:
  explicit PLMRemoteResourceLineEntry(std::shared_ptr<PLMRemoteResource> resource) : resource_(std::move(resource)) {}
  const std::shared_ptr<PLMRemoteResource>& resource() const { return resource_; }

  int32_t rowInConfiguration() const override;
  std::vector<std::string> requireDevices() const override;
  std::string configurationString() const override;
  std::string URLString() const override;
  std::string tag() const override;
  bool enabled() const override;
  bool isInsertedResource() const override;
  std::optional<std::string> policyName() const override;
  uint64_t policyType() const override;
  std::optional<std::string> policyImagePath() const override;

 private:
  std::shared_ptr<PLMRemoteResource> resource_;
};

class PLMConfigurationEntryAdapters {
 public:
  // `parsers` with the rewrite, HTTP backend and remote-resource parsers filled in
  // (the task parser, which belongs to the scripting layer, is kept).
  static PLMConfigurationEntryParsers parsersWithLineKinds(PLMConfigurationEntryParsers parsers);
  // Hands those parsers to the configuration manager; each program runs this at
  // start-up, before the first configuration load.
  static void install();

  // The entry object behind a view the manager hands out; nullptr for a view of
  // another origin.
  static std::shared_ptr<const PLMRewrite> rewriteOfEntry(const std::shared_ptr<const PLMRewriteEntry>& entry);
  static std::shared_ptr<const PLMHTTPBackend> backendOfEntry(const std::shared_ptr<const PLMHTTPBackendEntry>& entry);
  static std::shared_ptr<const PLMRemoteResource> remoteResourceOfEntry(
      const std::shared_ptr<const PLMRemoteResourceEntry>& entry);
};
