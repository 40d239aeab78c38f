#pragma once
// The comparison of two entries' texts, where an absent text counts as empty.
#include <optional>
#include <string>

inline bool plm_sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}
