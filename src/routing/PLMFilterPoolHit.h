#pragma once
// A row a filter query found: its order and the rule its description reads back as.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PLMFilter;

struct PLMFilterPoolHit {
  int64_t order = 0;
  // nullptr when the description is NULL or does not read back as a rule; such a row
  // is a miss for its kind.
  std::shared_ptr<const PLMFilter> filter;

  // The rule of a row: its description parsed again, with the row's order as load
  // index and its resource tag (when not NULL).
  static PLMFilterPoolHit fromRow(int64_t order, const std::optional<std::string>& description,
                                  const std::optional<std::string>& resourceTag);
};
