// Captured bodies as the capture screens show, search and export them: what a server
// sent, stored with its header text, de-chunked and its codings undone
// (PLMHTTPContent, LZ4 and LZMA of PLMCapturedBody among them). Input: the header text,
// then "\xff\xfe", then the stored body.
//
// Invariants: de-chunking never gives more bytes than the body holds; LZ4 and LZMA
// decode no further than the caller's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub/PLMCapturedBody.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace fuzz_captured_body {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace fuzz_captured_body

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_captured_body::check;
  if (size > 65536) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t apart = input.find("\xff\xfe");
  const std::string headers(input.substr(0, apart));
  const std::string_view stored = apart == std::string_view::npos ? std::string_view() : input.substr(apart + 2);
  const PLMData body(stored.begin(), stored.end());

  if (const auto plain = PLMHTTPContent::dechunked(plm_bytes(body))) check(plain->size() <= body.size());
  (void)PLMHTTPContent::isChunked(headers);
  (void)PLMHTTPContent::compressOption(headers);
  (void)PLMHTTPContent::parseHTTPContent(body, headers);
  (void)PLMHTTPContent::parseHTTPBodyContent(body, headers);
  (void)PLMHTTPContent::headerText(PLMData(headers.begin(), headers.end()));
  constexpr size_t kLimit = 1 << 20;
  if (const auto out = PLMCapturedBody::lz4Decoded(plm_bytes(body), kLimit)) check(out->size() <= kLimit);
  if (const auto out = PLMCapturedBody::lzmaDecoded(plm_bytes(body), kLimit)) check(out->size() <= kLimit);
  return 0;
}
