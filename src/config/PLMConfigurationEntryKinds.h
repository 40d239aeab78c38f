#pragma once
// Line kinds whose classes do not live below the configuration library: tasks belong
// to the scripting layer above it, and the rewrite, HTTP backend and remote-resource
// lines are not built yet. The manager sees each through the narrow view it needs;
// the layer that owns a kind hands its parser to setEntryParsers() at start-up. A
// kind without a parser refuses every line, in the validator and in the readers
// alike, so a text can never save what the reload then cannot read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PLMFilter;

// Options every such entry may carry.
class PLMConfigurationLineEntry {
 public:
  virtual ~PLMConfigurationLineEntry() = default;
  virtual int32_t rowInConfiguration() const = 0;
  // Short device identifiers of the require-devices option; empty when absent.
  virtual std::vector<std::string> requireDevices() const = 0;
  // The entry written back as its line, without a line end.
  virtual std::string configurationString() const = 0;
};

// A [task_local] line.
class PLMTaskEntry : public PLMConfigurationLineEntry {};

// An [http_backend] line.
class PLMHTTPBackendEntry : public PLMConfigurationLineEntry {};

// A [rewrite_local] line or a rewrite of a rewrite resource.
class PLMRewriteEntry : public PLMConfigurationLineEntry {
 public:
  virtual bool enabled() const = 0;
  virtual uint64_t action() const = 0;  // 15-20 are the script actions
  virtual bool isForwardRewrite() const = 0;
  virtual std::string referenceURLRegx() const = 0;
  virtual std::string referenceHeaderRegx() const = 0;  // empty when absent
  virtual void setRemoteResourceURL(std::optional<std::string> url) = 0;
  virtual void setRemoteResourceTag(std::optional<std::string> tag) = 0;
};

// A line of [server_remote], [filter_remote] or [rewrite_remote].
class PLMRemoteResourceEntry : public PLMConfigurationLineEntry {
 public:
  virtual std::string URLString() const = 0;
  virtual std::string tag() const = 0;
  virtual bool enabled() const = 0;
  virtual bool isInsertedResource() const = 0;
  virtual std::optional<std::string> policyName() const = 0;       // force-policy
  virtual uint64_t policyType() const = 0;                         // as-policy; 0 when absent
  virtual std::optional<std::string> policyImagePath() const = 0;  // img-url
};

// What one source contributed to the filters or rewrites: the editing screens show
// one holder per resource, and one without a resource for the local section.
struct PLMRemoteResourceContentHolder {
  enum : uint64_t { kFilters = 1, kRewrites = 2 };
  std::shared_ptr<const PLMRemoteResourceEntry> resource;  // null for the local section
  std::vector<std::shared_ptr<const PLMFilter>> filterContents;
  std::vector<std::shared_ptr<const PLMRewriteEntry>> rewriteContents;
  uint64_t resourceType = kFilters;
};

// Parsers of those kinds: a line and its row (0 when not from the file); nullptr
// when the line is not a valid line of the kind.
struct PLMConfigurationEntryParsers {
  template <class T>
  using Parser = std::function<std::shared_ptr<T>(std::string_view line, int32_t row)>;
  Parser<PLMTaskEntry> task;
  Parser<PLMHTTPBackendEntry> backend;
  Parser<PLMRewriteEntry> rewrite;
  Parser<PLMRemoteResourceEntry> remoteResource;
};
