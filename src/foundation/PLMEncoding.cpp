#include "foundation/PLMEncoding.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"

namespace {

void* brotliAlloc(void*, size_t size) {
  return plm_mem_malloc(size);
}
void brotliFree(void*, void* address) {
  plm_mem_free(address);
}

bool fail(PLMError* error, int64_t code, std::string message) {
  plm_setError(error, PLMEncoding::kErrorDomain, code, std::move(message));
  return false;
}

// Output of a decoder: either bytes in memory or a file, with the size limit applied
// before anything is kept.
class Sink {
 public:
  Sink(size_t limit, int fd) : limit_(limit), fd_(fd) {}
  bool write(const uint8_t* p, size_t n, PLMError* error) {
    if (n == 0) return true;
    if (n > limit_ - total_)
      return fail(error, PLMEncoding::kErrorTooLarge, "Decompressed data exceeds the size limit.");
    total_ += n;
    if (fd_ < 0) {
      out_.insert(out_.end(), p, p + n);
      return true;
    }
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(error, PLMEncoding::kErrorFile, std::string("Cannot write: ") + std::strerror(errno));
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  PLMData take() { return std::move(out_); }
  PLMEncoding::DecodeOutput output(PLMError* error) {
    return [this, error](const uint8_t* p, size_t n) { return write(p, n, error); };
  }

 private:
  size_t limit_, total_ = 0;
  int fd_;
  PLMData out_;
};

std::optional<std::string> newTemporaryFile(int* fd, PLMError* error) {
  std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
  *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (*fd < 0) {
    fail(error, PLMEncoding::kErrorFile, "Cannot create " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  return path;
}

}  // namespace

PLMPooledData plm_copiedDataWithBytes(const void* bytes, size_t length) {
  if (length == 0 || !bytes) return std::make_shared<const PLMManagedData>();
  auto copy = PLMManagedData::managedMutableDataWithBytes(bytes, length);
  if (copy.length() != length) return nullptr;
  return std::make_shared<const PLMManagedData>(std::move(copy));
}

std::optional<std::vector<PLMPooledData>> plm_splitToBlocksBySize(PLMBytes data, uint32_t blockSize) {
  if (data.empty() || blockSize == 0) return std::nullopt;
  std::vector<PLMPooledData> blocks;
  blocks.reserve((data.size() + blockSize - 1) / blockSize);
  for (size_t offset = 0; offset < data.size(); offset += blockSize) {
    size_t n = std::min<size_t>(blockSize, data.size() - offset);
    auto block = plm_copiedDataWithBytes(data.data() + offset, n);
    if (!block) return std::nullopt;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::optional<PLMData> PLMEncoding::brotliCompressedWithQuality(PLMBytes data, int quality) {
  size_t bound = BrotliEncoderMaxCompressedSize(data.size());
  if (bound == 0) return std::nullopt;
  PLMData out(bound);
  size_t size = bound;
  if (!BrotliEncoderCompress(quality, 10, BROTLI_MODE_GENERIC, data.size(), data.data(), &size, out.data()))
    return std::nullopt;
  out.resize(size);
  return out;
}

PLMEncoding::DecodeEnd PLMEncoding::brotliDecode(PLMBytes data, const DecodeOutput& output, PLMError* error) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(brotliAlloc, brotliFree, nullptr);
  if (!state) {
    fail(error, kErrorMemory, "Cannot create the Brotli decoder.");
    return DecodeEnd::Failed;
  }
  size_t availableIn = data.size();
  const uint8_t* nextIn = data.data();
  uint8_t buffer[8192];
  DecodeEnd end = DecodeEnd::Failed;
  for (;;) {
    size_t availableOut = sizeof buffer;
    uint8_t* nextOut = buffer;
    auto result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    const size_t produced = sizeof buffer - availableOut;
    if (produced > 0 && !output(buffer, produced)) break;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      end = DecodeEnd::Complete;
      break;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      fail(error, kErrorTruncated, "The Brotli stream ends early.");
      end = DecodeEnd::Truncated;
      break;
    }
    fail(error, kErrorCorrupt, std::string("Brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
    break;
  }
  BrotliDecoderDestroyInstance(state);
  return end;
}

std::optional<PLMData> PLMEncoding::brotliDecompressedAllowPartialInput(PLMBytes data, bool allowPartialInput,
                                                                        size_t limit, PLMError* error) {
  Sink sink(limit, -1);
  auto end = brotliDecode(data, sink.output(error), error);
  if (end == DecodeEnd::Complete || (end == DecodeEnd::Truncated && allowPartialInput)) {
    if (error) *error = PLMError();
    return sink.take();
  }
  return std::nullopt;
}

std::optional<std::string> PLMEncoding::brotliDecompressedToURL(PLMBytes data, size_t limit, PLMError* error) {
  int fd;
  auto path = newTemporaryFile(&fd, error);
  if (!path) return std::nullopt;
  Sink sink(limit, fd);
  bool ok = brotliDecode(data, sink.output(error), error) == DecodeEnd::Complete;
  if (::close(fd) != 0 && ok) ok = fail(error, kErrorFile, std::string("Cannot close: ") + std::strerror(errno));
  if (!ok) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return path;
}

std::optional<PLMData> PLMEncoding::zstdCompressedAtLevel(PLMBytes data, int level) {
  if (data.empty()) return PLMData();
  PLMData out(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

PLMEncoding::DecodeEnd PLMEncoding::zstdDecode(PLMBytes data, const DecodeOutput& output, PLMError* error) {
  if (data.empty()) return DecodeEnd::Complete;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) {
    fail(error, kErrorMemory, "Cannot create the zstd decoder.");
    return DecodeEnd::Failed;
  }
  // Content-Encoding peers must fit an 8 MiB window; a larger one only costs us memory.
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 23);
  PLMData buffer(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  size_t last = 1;
  DecodeEnd end = DecodeEnd::Complete;
  for (;;) {
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    size_t r = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(r)) {
      fail(error, kErrorCorrupt, std::string("zstd: ") + ZSTD_getErrorName(r));
      end = DecodeEnd::Failed;
      break;
    }
    if (out.pos > 0 && !output(buffer.data(), out.pos)) {
      end = DecodeEnd::Failed;
      break;
    }
    last = r;  // 0 right after a frame ends
    // Done once the input is used up and the decoder has nothing more to give. A frame
    // that ends exactly as the output fills must stop here too: one more call would
    // start on a next frame that does not come and call the stream cut.
    if (in.pos == in.size && (r == 0 || out.pos < out.size)) break;
  }
  ZSTD_freeDCtx(context);
  if (end == DecodeEnd::Complete && last != 0) {
    fail(error, kErrorTruncated, "The zstd input ends inside a frame.");
    end = DecodeEnd::Truncated;
  }
  return end;
}

std::optional<PLMData> PLMEncoding::zstdDecompressed(PLMBytes data, size_t limit, PLMError* error) {
  Sink sink(limit, -1);
  if (zstdDecode(data, sink.output(error), error) != DecodeEnd::Complete) return std::nullopt;
  return sink.take();
}

std::optional<std::string> PLMEncoding::plmEncodingUTF8DataToUTF16Data(PLMBytes data, PLMError* error) {
  if (data.empty()) return std::nullopt;
  int fd;
  auto path = newTemporaryFile(&fd, error);
  if (!path) return std::nullopt;
  Sink sink(SIZE_MAX, fd);
  constexpr size_t kBufferSize = 131070;  // whole code units, surrogate pairs never split
  std::vector<uint8_t> out;
  out.reserve(kBufferSize);
  auto put = [&](uint32_t unit) -> bool {
    out.push_back(static_cast<uint8_t>(unit & 0xff));
    out.push_back(static_cast<uint8_t>(unit >> 8));
    if (out.size() + 4 > kBufferSize) {
      if (!sink.write(out.data(), out.size(), error)) return false;
      out.clear();
    }
    return true;
  };
  bool ok = true;
  const uint8_t* p = data.data();
  size_t n = data.size(), i = 0;
  while (ok && i < n) {
    uint8_t lead = p[i];
    size_t extra;
    uint32_t cp;
    if (lead < 0x80) {
      extra = 0, cp = lead;
    } else if (lead < 0xC0 || lead > 0xF7) {
      ok = fail(error, kErrorCorrupt, "Invalid UTF-8 lead byte.");
      break;
    } else if (lead < 0xE0) {
      extra = 1, cp = lead & 0x1f;
    } else if (lead < 0xF0) {
      extra = 2, cp = lead & 0x0f;
    } else {
      extra = 3, cp = lead & 0x07;
    }
    if (extra > n - i - 1) {
      ok = fail(error, kErrorTruncated, "A UTF-8 sequence is cut off by the end of the data.");
      break;
    }
    for (size_t k = 1; k <= extra; k++) cp = (cp << 6) | (p[i + k] & 0x3f);
    i += extra + 1;
    if (cp > 0x10FFFF) {
      ok = fail(error, kErrorCorrupt, "UTF-8 code point above U+10FFFF.");
      break;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      ok = put(0xD800 + (cp >> 10)) && put(0xDC00 + (cp & 0x3ff));
    } else {
      ok = put(cp);
    }
  }
  if (ok) ok = sink.write(out.data(), out.size(), error);
  if (::close(fd) != 0 && ok) ok = fail(error, kErrorFile, std::string("Cannot close: ") + std::strerror(errno));
  if (!ok) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return path;
}

std::optional<PLMData> plm_encodeText(const std::string& text, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  PLMData out(text.size() * 4 + 16);
  char* target = reinterpret_cast<char*>(out.data());
  const char* source = text.data();
  ucnv_convertEx(converter, utf8, &target, target + out.size(), &source, source + text.size(), nullptr, nullptr,
                 nullptr, nullptr, true, true, &status);
  ucnv_close(utf8);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(size_t(target - reinterpret_cast<char*>(out.data())));
  return out;
}

std::vector<std::string> plm_availableCharsets() {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (int32_t i = 0, n = ucnv_countAvailable(); i < n; i++) {
    // The name a header carries (the MIME one, "ISO-8859-1"), else IANA's formal one.
    const char* converter = ucnv_getAvailableName(i);
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getStandardName(converter, "MIME", &status);
    if (U_FAILURE(status) || !name) {
      status = U_ZERO_ERROR;
      name = ucnv_getStandardName(converter, "IANA", &status);
    }
    if (U_SUCCESS(status) && name && seen.insert(name).second) names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> plm_decodeText(PLMBytes bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = reinterpret_cast<const char*>(bytes.data());
  ucnv_convertEx(utf8, converter, &target, target + out.size(), &source, source + bytes.size(), nullptr, nullptr,
                 nullptr, nullptr, true, true, &status);
  ucnv_close(utf8);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(size_t(target - out.data()));
  return out;
}
