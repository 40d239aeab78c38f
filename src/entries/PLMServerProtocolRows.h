#pragma once
// Tables with one row per server protocol: the row of code c stands at c - 1, from
// code 1, so a lookup is an index and a table out of order fails to compile.
#include <cstddef>
#include <span>

#include "entries/PLMServer.h"

template <typename Row, size_t N>
constexpr bool plm_rowsFollowProtocolCodes(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; i++)
    if (static_cast<size_t>(rows[i].protocol) != i + 1) return false;
  return true;
}

// The row of a protocol; nullptr for an unknown code.
template <typename Row>
const Row* plm_rowOfProtocol(std::span<const Row> rows, PLMServerProtocol protocol) {
  const auto code = static_cast<size_t>(protocol);
  return code >= 1 && code <= rows.size() ? &rows[code - 1] : nullptr;
}
