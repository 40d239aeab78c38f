// The engine's HTTP client reading a server's response as it arrives: the head (interim
// answers, size limit, status), its fields and cookies, the framing it announces, the
// body by that framing (chunks, a length, the close) into the spilling body buffer, and
// the content coding.
//
// Input layout: byte 0 chooses how the response is cut into reads, byte 1 the request's
// method (bit 0: HEAD), the rest is the response.
//
// Invariant: however the response is cut, the outcome is the same: the head taken or
// refused, the status, fields and framing, the body, whether it is complete and whether
// bytes came past its end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMContentCoding.h"
#include "tunnelhttp/PLMHTTPClient.h"
#include "tunnelhttp/PLMHTTPResponseState.h"

namespace {

// Small limits, so spilling, the head limit and the body limit are reached.
constexpr size_t kHeadLimit = 2048;
constexpr size_t kInMemory = 512;
constexpr size_t kBodyLimit = 8192;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

struct Outcome {
  PLMHTTPResponseState::Head head = PLMHTTPResponseState::Head::Waiting;
  bool badStatus = false;
  int64_t status = 0;
  std::string fields;
  std::vector<std::string> cookies;
  int framing = -1;
  uint64_t length = 0;
  std::optional<PLMHTTPResponseState::Take> failed;
  std::optional<PLMData> body;
  bool complete = false, overran = false;
  bool operator==(const Outcome&) const = default;
};

Outcome read(const uint8_t* data, size_t size, size_t step, bool head) {
  Outcome out;
  PLMData bytes;
  std::unique_ptr<PLMHTTPResponseState> response;
  for (size_t at = 0; at < size && !out.failed; at += step) {
    const PLMData piece(data + at, data + std::min(size, at + step));
    if (!response) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      size_t headLength = 0;
      out.head = PLMHTTPResponseState::takeHead(bytes, kHeadLimit, headLength, out.badStatus);
      if (out.head == PLMHTTPResponseState::Head::Failed) return out;
      if (out.head == PLMHTTPResponseState::Head::Waiting) continue;
      check(headLength <= bytes.size() && headLength <= kHeadLimit);
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), headLength - 4);
      out.status = PLMHTTPResponseState::statusCode(text);
      auto fields = PLMHTTPClient::extractHeadersFromHeaderString(
          text.substr(std::min(text.size(), text.find('\n') + 1)), &out.cookies);
      for (const char* name :
           {"Content-Type", "Transfer-Encoding", "Content-Encoding", "Content-Length", "Location", "Set-Cookie"})
        out.fields += std::string(name) + "=" + fields.value(name).value_or("-") + "\n";
      const auto framing = PLMHTTPResponseState::framingOf(head ? "HEAD" : "GET", out.status, fields, out.length);
      out.framing = int(framing);
      response = std::make_unique<PLMHTTPResponseState>(out.status, std::move(fields), framing, out.length, kInMemory,
                                                        kBodyLimit);
      const PLMData rest(bytes.begin() + long(headLength), bytes.end());
      if (auto taken = response->take(rest); taken != PLMHTTPResponseState::Take::Taken) out.failed = taken;
    } else if (auto taken = response->take(piece); taken != PLMHTTPResponseState::Take::Taken) {
      out.failed = taken;
    }
  }
  // Where a failing read stopped depends on the cut: only the failure counts.
  if (!response || out.failed) return out;
  out.complete = response->complete();
  out.overran = response->overran;
  out.body = response->body.finalizeOrNil();
  if (out.body && !out.body->empty())
    if (auto coding = response->headers.value("Content-Encoding"))
      if (auto decoded = plm_decodeContentCoding(*coding, plm_bytes(*out.body), kBodyLimit))
        check(decoded->size() <= kBodyLimit);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool head = data[1] & 1;
  const Outcome whole = read(data + 2, size - 2, std::max<size_t>(size - 2, 1), head);
  const Outcome cut = read(data + 2, size - 2, 1 + data[0] % 53, head);
  check(whole == cut);
  return 0;
}
