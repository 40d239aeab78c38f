#include "interception/PLMHTTPCoding.h"

#include <zlib.h>

#include "interception/PLMZlibCoding.h"

namespace {

PLMBodyDataPtr decodeWith(const PLMBodyCodec& codec, std::span<const uint8_t> data, size_t limit,
                          bool* exceededLimit = nullptr) {
  PLMSpillableDataSink sink(PLMHTTPCoding::kSpillThreshold, limit);
  const bool decoded = codec.decode(data, sink);
  if (exceededLimit) *exceededLimit = sink.exceededLimit();
  if (!decoded) return nullptr;
  return sink.finalizeOrNil();
}

PLMBodyDataPtr inflateWith(std::span<const uint8_t> data, PLMZlibCoding::Framing framing, size_t limit) {
  PLMSpillableDataSink sink(PLMHTTPCoding::kSpillThreshold, limit);
  int last = Z_OK;
  if (!PLMZlibCoding::inflate(data, framing, sink, &last) || last == Z_DATA_ERROR) return nullptr;
  return sink.finalizeOrNil();
}

}  // namespace

PLMBodyDataPtr PLMHTTPCoding::decompressData(std::optional<Bytes> data, uint64_t option, size_t limit,
                                             bool* exceededLimit) {
  if (exceededLimit) *exceededLimit = false;
  if (!data) return nullptr;
  if (option == kPLMCompressNone || data->empty()) return PLMBodyData::withBytes(*data);
  const PLMBodyCodec* codec = PLMBodyCodec::forOption(option);
  if (!codec) return nullptr;
  return decodeWith(*codec, *data, limit, exceededLimit);
}

std::optional<PLMData> PLMHTTPCoding::compressData(std::optional<Bytes> data, uint64_t option) {
  if (!data) return std::nullopt;
  if (option == kPLMCompressNone || data->empty()) return PLMData(data->begin(), data->end());
  const PLMBodyCodec* codec = PLMBodyCodec::forOption(option);
  if (!codec) return std::nullopt;
  return codec->encode(*data);
}

bool PLMHTTPCoding::isGzippedData(Bytes data) {
  return PLMZlibCoding::isGzipped(data);
}

PLMBodyDataPtr PLMHTTPCoding::payloadFromZippedData(Bytes data, bool* isValid, size_t limit) {
  const bool valid = !data.empty() && isGzippedData(data);
  if (isValid) *isValid = valid;
  if (!valid) return nullptr;
  return decodeWith(plm_gzipBodyCodec(), data, limit);
}

PLMBodyDataPtr PLMHTTPCoding::payloadFromDeflateData(Bytes data, bool* isValid, size_t limit) {
  if (isValid) *isValid = !data.empty();
  if (data.empty()) return nullptr;
  return decodeWith(plm_deflateBodyCodec(), data, limit);
}

PLMBodyDataPtr PLMHTTPCoding::payloadFromRawDeflateData(Bytes data, bool* isValid, size_t limit) {
  if (isValid) *isValid = !data.empty();
  if (data.empty()) return nullptr;
  return inflateWith(data, PLMZlibCoding::Framing::Raw, limit);
}

PLMBodyDataPtr PLMHTTPCoding::payloadFromBrotliData(Bytes data, size_t limit) {
  return decodeWith(plm_brotliBodyCodec(), data, limit);
}

PLMBodyDataPtr PLMHTTPCoding::payloadFromZstdData(Bytes data, size_t limit) {
  return decodeWith(plm_zstdBodyCodec(), data, limit);
}

PLMBodyDataPtr PLMHTTPCoding::zlibInflate(Bytes data, size_t limit) {
  if (data.empty()) return PLMBodyData::withBytes(data);
  return payloadFromDeflateData(data, nullptr, limit);
}

PLMBodyDataPtr PLMHTTPCoding::gunzippedData(Bytes data, size_t limit) {
  if (data.empty() || !isGzippedData(data)) return PLMBodyData::withBytes(data);
  return payloadFromZippedData(data, nullptr, limit);
}

std::optional<PLMData> PLMHTTPCoding::gzippedData(Bytes data, double level) {
  return PLMZlibCoding::deflate(data, PLMZlibCoding::Framing::Gzip, PLMZlibCoding::levelFromFraction(level));
}

std::optional<PLMData> PLMHTTPCoding::zlibDeflate(Bytes data) {
  return plm_deflateBodyCodec().encode(data);
}

std::optional<PLMData> PLMHTTPCoding::brotliCompressData(Bytes data, int quality) {
  if (data.empty()) return PLMData();
  return PLMEncoding::brotliCompressedWithQuality(data, quality);
}

std::optional<PLMData> PLMHTTPCoding::zstdCompressData(Bytes data, int level) {
  if (data.empty()) return PLMData();
  return PLMEncoding::zstdCompressedAtLevel(data, level);
}
