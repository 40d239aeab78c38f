#include "foundation/PLMHTTPResponseFraming.h"

#include <optional>
#include <string_view>

#include "platform/PLMStrings.h"

namespace {

bool isResponseFieldBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The value of the last field line named `name` (letter case aside) of a head's field
// lines, the blanks after its colon left out.
std::optional<std::string_view> lastResponseField(std::string_view lines, std::string_view name) {
  std::optional<std::string_view> found;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find_first_of("\r\n", start);
    const std::string_view line =
        lines.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (const size_t colon = line.find(':');
        colon != std::string_view::npos && plm_equalsIgnoringCase(line.substr(0, colon), name)) {
      size_t value = colon + 1;
      while (value < line.size() && isResponseFieldBlank(line[value])) value++;
      found = line.substr(value);
    }
    if (end == std::string_view::npos) break;
    start = end + (lines[end] == '\r' && end + 1 < lines.size() && lines[end + 1] == '\n' ? 2 : 1);
  }
  return found;
}

}  // namespace

int64_t PLMHTTPResponseFraming::statusCode(std::string_view line) {
  // The first run of digits after a blank.
  for (size_t i = 0; i + 1 < line.size(); i++) {
    const char c = line[i];
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (!blank || line[i + 1] < '0' || line[i + 1] > '9') continue;
    int64_t value = 0;
    for (size_t j = i + 1; j < line.size() && line[j] >= '0' && line[j] <= '9'; j++) {
      if (value > (INT64_MAX - 9) / 10) return -1;
      value = value * 10 + (line[j] - '0');
    }
    return value;
  }
  return -1;
}

void PLMHTTPResponseFraming::reset(const std::string& requestMethod) {
  state_ = Header;
  headRequest_ = plm_equalsIgnoringCase(requestMethod, "HEAD");
  connectRequest_ = plm_equalsIgnoringCase(requestMethod, "CONNECT");
  chunked_ = false;
  chunkDataEnd_ = false;
  chunkMark_.clear();
  headerPart_.clear();
  chunkLength_ = bodyLength_ = bodyOffset_ = -1;
}

void PLMHTTPResponseFraming::track(std::span<const uint8_t> piece) {
  if (piece.empty()) return;
  switch (state_) {
    case Header:
      return trackHeader(piece);
    case Body:
      if (chunked_) return walkChunks(piece);
      bodyOffset_ += int64_t(piece.size());
      if (bodyOffset_ >= bodyLength_) state_ = Complete;
      return;
    default:
      return;
  }
}

void PLMHTTPResponseFraming::trackHeader(std::span<const uint8_t> piece) {
  if (!headerPart_.empty()) {
    // The header began in an earlier piece: read it as one.
    PLMData whole = std::move(headerPart_);
    headerPart_.clear();
    whole.insert(whole.end(), piece.begin(), piece.end());
    return trackWholeHeader(whole);
  }
  trackWholeHeader(piece);
}

size_t PLMHTTPResponseFraming::headerLength(std::string_view text) {
  // Lines end in LF, a CR before it aside, as clients read them (RFC 9112 2.2): a head
  // of bare LFs ends at its first empty line too.
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
    if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
  }
  return 0;
}

void PLMHTTPResponseFraming::trackWholeHeader(std::span<const uint8_t> piece) {
  const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
  const size_t headerLength = PLMHTTPResponseFraming::headerLength(text);
  if (headerLength == 0) {
    if (piece.size() < kHeaderLimit)
      headerPart_.assign(piece.begin(), piece.end());
    else
      state_ = Unknown;
    return;
  }
  const size_t lineEnd = text.find('\n');
  const std::string_view lines = text.substr(lineEnd + 1, headerLength - lineEnd - 1);
  if (!plm_utf16FromUTF8(lines)) {
    state_ = Unknown;
    return;
  }
  const int64_t status = statusCode(text.substr(0, lineEnd));
  if (status == 101 || status == 426 || (connectRequest_ && status >= 200 && status < 300)) {
    state_ = Switched;
    return;
  }
  if (status >= 100 && status < 200) {
    // An interim answer: the real header follows, possibly in this same piece.
    return track(piece.subspan(headerLength));
  }
  const auto transferEncoding = lastResponseField(lines, "Transfer-Encoding");
  const auto contentLength = lastResponseField(lines, "Content-Length");
  const bool bodiless = headRequest_ || status == 204 || status == 304;
  if (bodiless) {
    state_ = Complete;
    return;
  }
  const std::span<const uint8_t> body = piece.subspan(headerLength);
  if (transferEncoding && transferEncoding->rfind("chunked", 0) == 0) {
    state_ = Body;
    chunked_ = true;
    chunkDataEnd_ = false;
    chunkLength_ = -1;
    chunkMark_.clear();
    return walkChunks(body);
  }
  if (contentLength) {
    const int64_t length = plm_leadingInteger(*contentLength);
    if (length < 0) {
      state_ = Unknown;
      return;
    }
    state_ = Body;
    bodyLength_ = length;
    bodyOffset_ = int64_t(body.size());
    if (bodyOffset_ >= bodyLength_) state_ = Complete;
    return;
  }
  state_ = (status == 200 || status == -1) ? Unknown : Complete;
}

void PLMHTTPResponseFraming::walkChunks(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  size_t at = 0;
  if (chunkLength_ >= 1) {
    if (uint64_t(chunkLength_) > n) {
      chunkLength_ -= int64_t(n);
      return;
    }
    n -= size_t(chunkLength_);
    at += size_t(chunkLength_);
    chunkLength_ = 0;
  }
  for (;;) {
    // A line, byte by byte, to its LF; it may continue in the next piece. A bare LF ends
    // it too (RFC 9112 2.2), as clients read it.
    while (chunkMark_.empty() || chunkMark_.back() != '\n') {
      if (n == 0) return;
      if (chunkMark_.size() > kChunkLineLimit - 1) {
        state_ = Unknown;
        return;
      }
      chunkMark_.push_back(bytes[at++]);
      n--;
    }
    size_t end = chunkMark_.size() - 1;
    if (end > 0 && chunkMark_[end - 1] == '\r') end--;
    if (chunkDataEnd_) {
      // The line end after a chunk's data: anything else there is no chunked body.
      chunkDataEnd_ = false;
      chunkMark_.clear();
      if (end != 0) {
        state_ = Unknown;
        return;
      }
      continue;
    }
    uint64_t size = 0;
    for (size_t i = 0; i < end; i++) {
      const uint8_t c = chunkMark_[i];
      const int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) break;  // an extension
      if (size >> 56) {
        // Past 15 significant digits the size no longer fits the count.
        state_ = Unknown;
        return;
      }
      size = size << 4 | uint64_t(digit);
    }
    chunkMark_.clear();
    if (size == 0) {
      // The last chunk: its trailer and final line end pass uncounted.
      state_ = Complete;
      return;
    }
    chunkLength_ = int64_t(size);
    chunkDataEnd_ = true;
    if (n < uint64_t(chunkLength_)) {
      chunkLength_ -= int64_t(n);
      return;
    }
    n -= size_t(chunkLength_);
    at += size_t(chunkLength_);
    chunkLength_ = 0;
    if (n == 0) return;
  }
}
