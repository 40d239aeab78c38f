#pragma once
// The body codings of HTTP (Content-Encoding): one codec per coding behind one
// contract, found through one table by its compression option or its token.
//
// | option | token     | decodes                                    | encodes                     |
// |--------|-----------|--------------------------------------------|-----------------------------|
// | 1      | "gzip"    | gzip (zlib with header detection); a       | gzip, library default level |
// |        |           | damaged end keeps the bytes before it      |                             |
// | 2      | "deflate" | zlib format, else raw deflate; a cut end   | zlib format, default level  |
// |        |           | keeps the bytes before it (only a data     |                             |
// |        |           | error fails a stream)                      |                             |
// | 3      | "br"      | Brotli, complete streams only              | Brotli quality 0, window 10 |
// | 4      | "zstd"    | Zstandard, windows up to 2^23, all frames  | Zstandard level 3           |
//
// Codecs keep no state: every call may run on any thread. Decoding writes into a
// PLMSpillableDataSink, whose limit bounds the output; a decoder whose output passes
// it fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "interception/PLMSpillableDataSink.h"
#include "platform/PLMValue.h"

enum : uint64_t {
  kPLMCompressNone = 0,
  kPLMCompressGzip = 1,
  kPLMCompressDeflate = 2,
  kPLMCompressBrotli = 3,
  kPLMCompressZstd = 4,
};

class PLMBodyCodec {
 public:
  using Bytes = std::span<const uint8_t>;
  virtual ~PLMBodyCodec() = default;

  // Decodes all of `input` into the sink; false when the input is not of this coding
  // (or, where the coding allows no partial result, ends early) or the sink refused.
  virtual bool decode(Bytes input, PLMSpillableDataSink& sink) const = 0;
  // The coded bytes; nullopt when the library fails. Empty input codes to an empty
  // result except for gzip, which writes a complete stream of empty content.
  virtual std::optional<PLMData> encode(Bytes input) const = 0;

  // The table: the codec of an option (nullptr for 0 and unknown options).
  static const PLMBodyCodec* forOption(uint64_t option);
  // "gzip", "deflate", "br", "zstd" for 1 to 4; nullopt otherwise.
  static std::optional<std::string> tokenForOption(uint64_t option);
  // The first token that a case-insensitive match anchored at the start of the value
  // finds, tried in table order; 0 for none and for no value.
  static uint64_t optionFromContentEncoding(std::optional<std::string_view> value);
  // The first of "\r\nContent-Encoding: <token>" found anywhere in a header block,
  // ignoring case, in table order; 0 for none. The line must follow a line end and
  // have exactly one blank after its colon.
  static uint64_t optionFromHeaderBlock(std::optional<std::string_view> block);
};

// The codecs of the table, each in its own file.
const PLMBodyCodec& plm_gzipBodyCodec();
const PLMBodyCodec& plm_deflateBodyCodec();
const PLMBodyCodec& plm_brotliBodyCodec();
const PLMBodyCodec& plm_zstdBodyCodec();
