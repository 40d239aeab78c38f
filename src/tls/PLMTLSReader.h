#pragma once
// A bounds-checked big-endian reader of TLS structures; once a read fails every later
// read fails too, so a parser checks `ok` (or `done`) once at the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PLMValue.h"

namespace plm::tls {

struct Reader {
  std::span<const uint8_t> data;
  size_t at = 0;
  bool ok = true;

  bool has(size_t n) const { return ok && data.size() - at >= n; }
  uint32_t number(size_t bytes) {
    if (!has(bytes)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; i++) v = (v << 8) | data[at++];
    return v;
  }
  std::span<const uint8_t> bytes(size_t n) {
    if (!has(n)) {
      ok = false;
      return {};
    }
    auto out = data.subspan(at, n);
    at += n;
    return out;
  }
  // A vector with a length prefix of `lengthBytes`.
  std::span<const uint8_t> vector(size_t lengthBytes) { return bytes(number(lengthBytes)); }
  bool done() const { return ok && at == data.size(); }
};

inline PLMData copyOf(std::span<const uint8_t> s) {
  return PLMData(s.begin(), s.end());
}

}  // namespace plm::tls
