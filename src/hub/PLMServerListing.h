#pragma once
// What the server panel lists, as plain values: the server groups (the local servers,
// then one group per enabled remote server resource) and the policies with their
// members, in configuration order. Screens take this instead of the configuration's
// entries.
#include <cstdint>
#include <string>
#include <vector>

struct PLMServerListing {
  struct Group {
    std::string key;    // "local", or the resource's hash
    std::string title;  // empty for the local group; the resource's tag, else the hash's first 16 characters
    std::vector<std::string> tags;
  };
  struct Policy {
    std::string name;
    uint64_t type = 0;  // PLMPolicyType
    std::vector<std::string> candidates;
  };
  static constexpr uint64_t kStaticType = 4;
  static constexpr const char* kLocalKey = "local";

  std::vector<Group> groups;
  std::vector<Policy> policies;

  // The shared configuration's listing; only static policies unless
  // `showNonInteractivePolicies`. A server of a disabled or unknown resource is in no group.
  static PLMServerListing ofConfiguration(bool showNonInteractivePolicies);
};
