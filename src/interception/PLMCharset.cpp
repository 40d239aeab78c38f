#include "interception/PLMCharset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "platform/PLMStrings.h"

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first sequence it cannot map.
Converter strictConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

bool validUTF8(std::string_view text) {
  return plm_utf16FromUTF8(text).has_value();
}

// The charset a byte-order mark names, and its length; none for no mark.
std::pair<const char*, size_t> byteOrderMark(std::span<const uint8_t> b) {
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return {"UTF-32LE", 4};
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return {"UTF-32BE", 4};
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {"UTF-8", 3};
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return {"UTF-16LE", 2};
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return {"UTF-16BE", 2};
  return {nullptr, 0};
}

// Both conversions go through UTF-16 with ICU's converter pair.
std::optional<std::string> convert(std::string_view input, const char* from, const char* to) {
  Converter source = strictConverter(from);
  Converter target = strictConverter(to);
  if (!source || !target) return std::nullopt;
  std::string output;
  output.resize(input.size() * 4 + 16);
  const char* in = input.data();
  char* out = output.data();
  UErrorCode status = U_ZERO_ERROR;
  for (;;) {
    ucnv_convertEx(target.get(), source.get(), &out, output.data() + output.size(), &in, input.data() + input.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    const size_t used = size_t(out - output.data());
    output.resize(output.size() * 2);
    out = output.data() + used;
    status = U_ZERO_ERROR;
  }
  if (U_FAILURE(status)) return std::nullopt;
  output.resize(size_t(out - output.data()));
  return output;
}

}  // namespace

bool PLMCharset::isUTF8(const std::string& charset) {
  return plm_equalsIgnoringCase(charset, "UTF-8") || plm_equalsIgnoringCase(charset, "utf8");
}

std::optional<std::string> PLMCharset::textFromBytes(std::span<const uint8_t> bytes, const std::string& charset) {
  auto [marked, markLength] = byteOrderMark(bytes);
  const std::string name = marked ? marked : charset;
  bytes = bytes.subspan(markLength);
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (isUTF8(name)) {
    if (!validUTF8(view)) return std::nullopt;
    return std::string(view);
  }
  return convert(view, name.c_str(), "UTF-8");
}

std::optional<PLMData> PLMCharset::bytesFromText(std::string_view text, const std::string& charset) {
  if (text.empty() || !validUTF8(text)) return std::nullopt;
  std::optional<std::string> converted;
  if (isUTF8(charset))
    converted = std::string(text);
  else
    converted = convert(text, "UTF-8", charset.c_str());
  if (!converted || converted->empty()) return std::nullopt;
  return PLMData(converted->begin(), converted->end());
}
