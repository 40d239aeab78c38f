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
// We write uncompressed blocks (every LZFSE decoder reads them) and read every kind,
// since a file may come from another encoder. A compressed block holds its literals
// and its (literal count, match length, distance) triples, each coded with finite-state
// entropy tables whose frequencies the header carries; an LZVN block is a run of
// byte-aligned opcodes. A distance may reach back into earlier blocks' bytes. Anything
// that does not add up - a table over its size, a state outside its table, bits or
// bytes past a payload, a distance before the first byte, a block that does not give
// its raw size - is refused, never guessed at.
#include <optional>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace PLMLZFSE {

PLMData encode(const PLMData& raw);
std::optional<PLMData> decode(const PLMData& stream, PLMError* error = nullptr, size_t limit = size_t(1) << 30);

}  // namespace PLMLZFSE
