#pragma once
// The LZFSE container, as far as the persistent-data export needs it. A stream is a
// run of blocks, each opened by a four-byte magic, ended by "bvx$":
//
// | magic  | then                                         | block            |
// |--------|----------------------------------------------|------------------|
// | "bvx-" | u32 LE n, then n raw bytes                   | uncompressed     |
// | "bvx1" | the v1 header and its FSE-coded payloads     | LZFSE, version 1 |
// | "bvx2" | the packed v2 header and its payloads        | LZFSE, version 2 |
// | "bvxn" | u32 LE raw size, u32 LE payload size, LZVN   | LZVN             |
// | "bvx$" | nothing                                      | end of stream    |
//
// We write uncompressed blocks (every LZFSE decoder reads them) and read those back;
// a stream with compressed blocks is refused with a clear error.
#include <optional>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace PLMLZFSE {

PLMData encode(const PLMData& raw);
std::optional<PLMData> decode(const PLMData& stream, PLMError* error = nullptr, size_t limit = size_t(1) << 30);

}  // namespace PLMLZFSE
