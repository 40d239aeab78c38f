#pragma once
// Binary property lists laid out by hand, for what libplist would never write: object 0
// is the top, offsets and references are 4 bytes wide.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

namespace plm::test {

inline PLMData binaryPlist(const std::vector<PLMData>& objects) {
  PLMData out = plm_data(std::string("bplist00"));
  std::vector<uint32_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(uint32_t(out.size()));
    out.insert(out.end(), object.begin(), object.end());
  }
  const uint64_t table = out.size();
  auto be = [&](uint64_t v, int width) {
    for (int i = width - 1; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint32_t offset : offsets) be(offset, 4);
  out.insert(out.end(), 6, 0);
  out.push_back(4);
  out.push_back(4);
  be(objects.size(), 8);
  be(0, 8);
  be(table, 8);
  return out;
}

}  // namespace plm::test
