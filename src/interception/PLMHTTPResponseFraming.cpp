#include "interception/PLMHTTPResponseFraming.h"

#include <string_view>

#include "interception/PLMHTTPHeaders.h"
#include "interception/PLMHTTPMessage.h"
#include "platform/PLMStrings.h"

void PLMHTTPResponseFraming::reset(const std::string& requestMethod) {
  state_ = Header;
  headRequest_ = plm_equalsIgnoringCase(requestMethod, "HEAD");
  chunked_ = false;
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

void PLMHTTPResponseFraming::trackWholeHeader(std::span<const uint8_t> piece) {
  const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
  const size_t headerEnd = text.find("\r\n\r\n");
  const size_t lineEnd = text.find("\r\n");
  if (headerEnd == std::string_view::npos) {
    if (piece.size() < kHeaderLimit)
      headerPart_.assign(piece.begin(), piece.end());
    else
      state_ = Unknown;
    return;
  }
  const size_t headerLength = headerEnd + 4;
  const std::string_view lines = text.substr(lineEnd + 2, headerLength - lineEnd - 2);
  if (!plm_utf16FromUTF8(lines)) {
    state_ = Unknown;
    return;
  }
  const int64_t status = PLMHTTPMessage::statusCode(text.substr(0, lineEnd));
  if (status == 101 || status == 426) {
    state_ = Switched;
    return;
  }
  if (status >= 100 && status < 200) {
    // An interim answer: the real header follows, possibly in this same piece.
    return track(piece.subspan(headerLength));
  }
  const PLMHTTPHeaders headers = PLMHTTPHeaders::fromHeaderString(lines);
  const auto transferEncoding = headers.value("Transfer-Encoding");
  const auto contentLength = headers.value("Content-Length");
  const bool bodiless = headRequest_ || status == 204 || status == 304;
  if (bodiless) {
    state_ = Complete;
    return;
  }
  const std::span<const uint8_t> body = piece.subspan(headerLength);
  if (transferEncoding && transferEncoding->rfind("chunked", 0) == 0) {
    state_ = Body;
    chunked_ = true;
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
    // The size line, byte by byte; it may continue in the next piece.
    while (chunkMark_.size() < 2 || chunkMark_[chunkMark_.size() - 2] != '\r' || chunkMark_.back() != '\n') {
      if (n == 0) return;
      if (chunkMark_.size() > kChunkLineLimit - 1) {
        state_ = Unknown;
        return;
      }
      chunkMark_.push_back(bytes[at++]);
      n--;
    }
    uint64_t size = 0;
    for (size_t i = 0; i + 2 < chunkMark_.size(); i++) {
      const uint8_t c = chunkMark_[i];
      const int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) break;
      size = size << 4 | uint64_t(digit);  // at most 8 digits fit the line
    }
    chunkMark_.clear();
    if (size == 0) {
      // The last chunk: its trailer and final line end pass uncounted.
      state_ = Complete;
      return;
    }
    chunkLength_ = int64_t(size) + 2;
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
