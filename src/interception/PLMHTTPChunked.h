#pragma once
// The chunked transfer coding of a whole body held by the caller, from its first
// chunk-size line on:
//
//   size in hex [; extension] CR LF | size bytes | CR LF | ... | 0 CR LF | trailer | CR LF
//
// A body is complete only once it holds "\r\n\r\n" somewhere and its walk reaches the
// 0-size chunk inside the bytes. The size is read like strtoull in base 16 without a
// sign or "0x": blanks skipped, hexadecimal digits up to the first other character
// (so extensions are ignored; a line without digits is size 0, the last chunk). The
// two bytes after a chunk's data are skipped whatever they hold; trailer lines are
// ignored. A size that cannot fit the walk (beyond 64 bits, or past any offset
// the body could reach) makes the body invalid, never an offset that wraps.
#include <cstdint>
#include <optional>
#include <span>

#include "interception/PLMBodyData.h"

class PLMHTTPChunked {
 public:
  using Bytes = std::span<const uint8_t>;
  // True while the body is not complete. `isValid` (when given) becomes false only for
  // a size the walk cannot follow; a false answer with a valid body means complete.
  static bool needMoreChunkData(Bytes body, bool* isValid);
  // The length of a complete body: through the blank line that ends the last chunk's
  // trailer (or the walk's end when none follows); nullopt when it is not complete.
  // Bytes past it are no part of the body (the next message's).
  static std::optional<size_t> completeLength(Bytes body);
  // The chunks' data joined (spilled beyond 4 MiB); nullptr when the body is not
  // complete, not valid, or its data passes `limit`.
  static PLMBodyDataPtr payloadFromChunkData(Bytes body, size_t limit);
  // A whole body as one chunk and the last chunk; an empty body is the last chunk alone.
  static PLMData singleChunkBody(Bytes body);
};
