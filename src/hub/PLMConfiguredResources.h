#pragma once
// The configuration's remote resources looked up by what a screen row keeps of one: its
// kind and address, and its line when the row knows it. The stores go through this
// lookup before an edit, so an edit never lands on a resource whose line moved or went.
//
// Contract: main queue only (it reads the configuration manager's loaded entries).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "config/PLMEntryList.h"
#include "hub/PLMResourceInput.h"

class PLMRemoteResource;

struct PLMConfiguredResources {
  using Kind = PLMResourceInput::Kind;
  // The configured resources of `kind`, in the configuration's order.
  static PLMEntryList<PLMRemoteResource> listOf(Kind kind);
  // The first configured resource of `kind` whose address is `URLString` and, when `row`
  // is given, whose line is `row`; null when none is.
  static std::shared_ptr<const PLMRemoteResource> find(Kind kind, std::string_view URLString,
                                                       std::optional<int64_t> row = std::nullopt);
  // The configured resource a screen row stands for (its kind, address and line); null once
  // its line moved or changed.
  static std::shared_ptr<const PLMRemoteResource> find(const PLMResourceInput::Resource& row) {
    return find(row.kind, row.URLString, row.row);
  }
};
