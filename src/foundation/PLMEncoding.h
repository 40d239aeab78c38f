#pragma once
// Data helpers: pool-backed copies and blocks, Brotli and zstd, text in named
// character sets, and the UTF-8 to UTF-16 file conversion. Stateless; callable from
// any thread.
//
// Decompression takes outside data (HTTP bodies, DNS answers), so every decoder stops
// at a size limit of its output and answers nothing past it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/PLMManagedData.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

using PLMBytes = std::span<const uint8_t>;

// Immutable data over a pool block holding a copy of the bytes; empty data for length
// 0; nullptr only when neither the pool nor the C library has memory.
PLMPooledData plm_copiedDataWithBytes(const void* bytes, size_t length);
inline PLMPooledData plm_copiedDataWithData(PLMBytes data) {
  return plm_copiedDataWithBytes(data.data(), data.size());
}
// Pool-backed copies of consecutive pieces of `blockSize` bytes, the last one shorter;
// nullopt for empty data or a zero block size.
std::optional<std::vector<PLMPooledData>> plm_splitToBlocksBySize(PLMBytes data, uint32_t blockSize);
inline std::optional<std::vector<PLMPooledData>> plm_splitToBlocks(PLMBytes data) {
  return plm_splitToBlocksBySize(data, 32768);
}

inline PLMBytes plm_bytes(const PLMData& d) {
  return {d.data(), d.size()};
}
inline PLMBytes plm_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Text in a character set named by IANA, and back; nullopt when the set is unknown or
// the conversion fails (a byte or character the set has no place for included).
std::optional<PLMData> plm_encodeText(const std::string& text, const std::string& charset);
std::optional<std::string> plm_decodeText(PLMBytes bytes, const std::string& charset);
// The IANA names of the character sets the converters know (the MIME name where there
// is one), each once, in the converters' order.
std::vector<std::string> plm_availableCharsets();

class PLMEncoding {
 public:
  // Output limit of the decoders when the caller names none.
  static constexpr size_t kDefaultDecompressedSizeLimit = 64 * 1024 * 1024;
  static constexpr const char* kErrorDomain = "PLMEncodingErrorDomain";
  enum ErrorCode : int64_t {
    kErrorCorrupt = 1,
    kErrorTruncated = 2,
    kErrorTooLarge = 3,
    kErrorFile = 4,
    kErrorMemory = 5
  };

  // How a streaming decode ended: the whole stream was read, the input ended inside
  // it, or the data (or the output) refused it.
  enum class DecodeEnd { Complete, Truncated, Failed };
  // Takes the decoded bytes piece by piece, in order; false stops the decode (Failed),
  // so the caller's own limit or storage decides how far decoding may go.
  using DecodeOutput = std::function<bool(const uint8_t* bytes, size_t length)>;
  static DecodeEnd brotliDecode(PLMBytes data, const DecodeOutput& output, PLMError* error = nullptr);
  // Every concatenated frame; windows above 8 MiB (log 23) are refused. Empty input
  // is a complete empty stream.
  static DecodeEnd zstdDecode(PLMBytes data, const DecodeOutput& output, PLMError* error = nullptr);

  // One-shot Brotli with the quality given (0-11), window 10, generic mode.
  static std::optional<PLMData> brotliCompressedWithQuality(PLMBytes data, int quality);
  static std::optional<PLMData> brotliCompressed(PLMBytes data) { return brotliCompressedWithQuality(data, 0); }
  // Streaming decode. Input that ends inside the stream answers the output so far when
  // `allowPartialInput` is set, else nothing.
  static std::optional<PLMData> brotliDecompressedAllowPartialInput(PLMBytes data, bool allowPartialInput,
                                                                    size_t limit = kDefaultDecompressedSizeLimit,
                                                                    PLMError* error = nullptr);
  static std::optional<PLMData> brotliDecompressed(PLMBytes data, size_t limit = kDefaultDecompressedSizeLimit,
                                                   PLMError* error = nullptr) {
    return brotliDecompressedAllowPartialInput(data, false, limit, error);
  }
  // The decoded stream in a new UUID-named file of the process's temporary folder; the
  // file is removed again on any failure.
  static std::optional<std::string> brotliDecompressedToURL(PLMBytes data, size_t limit = kDefaultDecompressedSizeLimit,
                                                            PLMError* error = nullptr);

  // Empty data answers empty data.
  static std::optional<PLMData> zstdCompressedAtLevel(PLMBytes data, int level);
  static std::optional<PLMData> zstdCompressed(PLMBytes data) { return zstdCompressedAtLevel(data, 3); }
  // Every concatenated frame; nothing when the input ends inside a frame. Windows above
  // 8 MiB (log 23) are refused.
  static std::optional<PLMData> zstdDecompressed(PLMBytes data, size_t limit = kDefaultDecompressedSizeLimit,
                                                 PLMError* error = nullptr);

  // UTF-8 into a new UUID-named file of UTF-16LE code units (no byte-order mark) in the
  // temporary folder. nullopt for empty data or invalid UTF-8.
  static std::optional<std::string> plmEncodingUTF8DataToUTF16Data(PLMBytes data, PLMError* error = nullptr);
};
