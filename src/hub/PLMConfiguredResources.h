#pragma once
// The configuration's remote resources looked up by what a screen row keeps of one: its
// kind and address, and its line when the row knows it. The stores go through this
// lookup before an edit, so an edit never lands on a resource whose line moved or went.
//
// Contract: main queue only (it reads the loaded entries of the configuration it is handed).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "config/PLMEntryList.h"
#include "hub/PLMResourceInput.h"

class PLMConfigurationManager;
class PLMRemoteResource;

struct PLMConfiguredResources {
  using Kind = PLMResourceInput::Kind;
  // The configured resources of `kind`, in the configuration's order.
  static PLMEntryList<PLMRemoteResource> listOf(PLMConfigurationManager& configuration, Kind kind);
  // The first configured resource of `kind` whose address is `URLString` and, when `row`
  // is given, whose line is `row`; null when none is.
  static std::shared_ptr<const PLMRemoteResource> find(PLMConfigurationManager& configuration, Kind kind,
                                                       std::string_view URLString,
                                                       std::optional<int64_t> row = std::nullopt);
  // The configured resource a screen row stands for (its kind, address and line); null once
  // its line moved or changed.
  static std::shared_ptr<const PLMRemoteResource> find(PLMConfigurationManager& configuration,
                                                       const PLMResourceInput::Resource& row) {
    return find(configuration, row.kind, row.URLString, row.row);
  }
  // What a screen row keeps of a configured resource (the resource form edits it).
  static PLMResourceInput::Resource recordOf(const PLMRemoteResource& resource, Kind kind);
  // The record of the first configured resource of `kind` whose address (or, with
  // `byHash`, whose hash) is `key`; none when none is.
  static std::optional<PLMResourceInput::Resource> recordOf(PLMConfigurationManager& configuration, Kind kind,
                                                            std::string_view key, bool byHash = false);
};
