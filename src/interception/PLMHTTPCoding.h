#pragma once
// Decoding and encoding HTTP bodies by compression option (PLMBodyCodec's table), and
// the single decoders with their validity answers. Stateless; any thread.
//
// Every decoder writes into a spill sink: up to 4 MiB stay in memory, beyond that the
// bytes move to a temporary file and come back mapped (the file goes with the data).
// Every decoder stops at the caller's limit on the decoded size and then fails, so a
// small compressed body cannot expand without bound.
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/PLMEncoding.h"
#include "interception/PLMBodyCodec.h"
#include "interception/PLMBodyData.h"

class PLMHTTPCoding {
 public:
  using Bytes = std::span<const uint8_t>;
  static constexpr size_t kSpillThreshold = PLMSpillableDataSink::kDefaultThreshold;
  // The limit when a caller names none.
  static constexpr size_t kDefaultLimit = PLMEncoding::kDefaultDecompressedSizeLimit;

  // No data: nullptr. Option 0 or empty data: the data itself. Options 1 to 4: the
  // decoded body, nullptr when it does not decode (gzip without its magic included)
  // or passes `limit` (then `exceededLimit` says so). Other options: nullptr.
  static PLMBodyDataPtr decompressData(std::optional<Bytes> data, uint64_t option, size_t limit,
                                       bool* exceededLimit = nullptr);
  // No data: nullopt. Option 0 or empty data: the data itself. Options 1 to 4: the
  // coded body (nullopt on failure). Other options: nullopt.
  static std::optional<PLMData> compressData(std::optional<Bytes> data, uint64_t option);

  static bool isGzippedData(Bytes data);
  // `isValid` is false only for empty input (and, for gzip, input without the magic).
  static PLMBodyDataPtr payloadFromZippedData(Bytes data, bool* isValid, size_t limit = kDefaultLimit);
  // zlib format, else raw deflate.
  static PLMBodyDataPtr payloadFromDeflateData(Bytes data, bool* isValid, size_t limit = kDefaultLimit);
  static PLMBodyDataPtr payloadFromRawDeflateData(Bytes data, bool* isValid, size_t limit = kDefaultLimit);
  static PLMBodyDataPtr payloadFromBrotliData(Bytes data, size_t limit = kDefaultLimit);
  static PLMBodyDataPtr payloadFromZstdData(Bytes data, size_t limit = kDefaultLimit);
  // Empty input unchanged, else the deflate decoder.
  static PLMBodyDataPtr zlibInflate(Bytes data, size_t limit = kDefaultLimit);
  // Non-empty gzip input decoded (nullptr on failure); anything else unchanged.
  static PLMBodyDataPtr gunzippedData(Bytes data, size_t limit = kDefaultLimit);

  // Level 0..1 scaled to zlib's 0..9; negative for the library's default.
  static std::optional<PLMData> gzippedData(Bytes data, double level = -1);
  static std::optional<PLMData> zlibDeflate(Bytes data);
  static std::optional<PLMData> brotliCompressData(Bytes data, int quality = 0);
  static std::optional<PLMData> zstdCompressData(Bytes data, int level = 3);
};
