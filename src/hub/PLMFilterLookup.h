#pragma once
// What a request's detail asks of the configuration about the filter that matched it:
// the configured filter a recorded filter line stands for, and where a remote
// resource's tag sits among the configuration's resources. Reads the configuration
// manager's cached lists (loaded first when not cached yet); it edits nothing, so it
// sends no signal.
//
// Contract: main queue. The hub owns one (hub->filterLookup()); a lookup made with a
// configuration manager reads that one instead of the shared one.
#include <cstdint>
#include <optional>
#include <string>

class PLMConfigurationManager;

class PLMFilterLookup {
 public:
  explicit PLMFilterLookup(PLMConfigurationManager& manager) : manager_(manager) {}

  struct Filter {
    std::string line;                 // the configured filter's own configuration line
    bool fromRemoteResource = false;  // read-only: a remote resource holds it
    bool operator==(const Filter&) const = default;
  };
  // The first enabled configured filter with the recorded line's type, parameter and
  // policy (compared exactly); none when the line does not parse or nothing matches.
  std::optional<Filter> matchedFilter(const std::string& recordedLine) const;

  enum class ResourceKind : uint8_t { Filters = 1, Rewrites = 2 };
  struct Resource {
    ResourceKind kind = ResourceKind::Filters;
    int64_t row = 0;
    bool operator==(const Resource&) const = default;
  };
  // The first remote filter resource with the tag, else the first remote rewrite
  // resource with it, by its place in its list; none when neither holds it.
  std::optional<Resource> resourceOfTag(const std::string& tag) const;

 private:
  PLMConfigurationManager& manager() const;
  PLMConfigurationManager& manager_;
};
