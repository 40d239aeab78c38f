#include "paths/PLMHTTPRequestFramer.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/PLMStrings.h"

namespace {

constexpr std::string_view kFramerCRLF = "\r\n";
constexpr std::string_view kFramerBlankLine = "\r\n\r\n";
// A chunk-size line or a trailer line longer than this is no HTTP client's.
constexpr size_t kMaximumChunkLine = 1024;
constexpr size_t kMaximumTrailerLine = 8192;

std::string_view trimmedField(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

std::optional<uint64_t> chunkSize(std::string_view line) {
  // chunk-size [ chunk-ext ]: hex digits, then nothing or ";" extensions (blanks allowed).
  const size_t end = std::min(line.find(';'), line.size());
  const std::string_view digits = trimmedField(line.substr(0, end));
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) return std::nullopt;
    value = value * 16 + uint64_t(v);
  }
  return value;
}

}  // namespace

void PLMHTTPRequestFramer::append(const uint8_t* bytes, size_t length) {
  if (state_ == State::kFailed || length == 0) return;
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

PLMHTTPRequestFramer::Status PLMHTTPRequestFramer::fail(std::string* error, std::string reason) {
  state_ = State::kFailed;
  buffer_.clear();
  taken_ = 0;
  if (error) *error = std::move(reason);
  return Status::kError;
}

bool PLMHTTPRequestFramer::line(std::string& out) {
  const auto begin = buffer_.begin() + long(taken_);
  const auto end = std::search(begin, buffer_.end(), kFramerCRLF.begin(), kFramerCRLF.end());
  if (end == buffer_.end()) return false;
  out.assign(begin, end);
  taken_ = size_t(end - buffer_.begin()) + kFramerCRLF.size();
  return true;
}

PLMHTTPRequestFramer::Status PLMHTTPRequestFramer::next(Piece& piece, std::string* error) {
  switch (state_) {
    case State::kFailed:
      if (error) *error = "the client's stream failed before";
      return Status::kError;
    case State::kUpgradePending:
      return Status::kNeedMore;
    case State::kHead:
      return head(piece, error);
    default:
      break;
  }
  const size_t start = taken_;
  std::string text;
  for (;;) {
    const BodyStep step = bodyStep(text, error);
    if (step == BodyStep::kFailed) return Status::kError;
    if (step == BodyStep::kStop) break;
  }
  if (taken_ == start) return Status::kNeedMore;
  piece.kind = Kind::kBody;
  if (start == 0 && taken_ == buffer_.size()) {
    piece.bytes = std::move(buffer_);
    buffer_.clear();
  } else {
    piece.bytes.assign(buffer_.begin() + long(start), buffer_.begin() + long(taken_));
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(taken_));
  }
  taken_ = 0;
  return Status::kPiece;
}

// One step of the walk over what follows a head, in the current state; the bytes it
// passes over become the next body piece.
PLMHTTPRequestFramer::BodyStep PLMHTTPRequestFramer::bodyStep(std::string& text, std::string* error) {
  const uint64_t available = buffer_.size() - taken_;
  auto failed = [&](std::string reason) {
    fail(error, std::move(reason));
    return BodyStep::kFailed;
  };
  switch (state_) {
    case State::kTunnel:
      taken_ = buffer_.size();
      return BodyStep::kStop;
    case State::kBody:
    case State::kChunkData: {
      const uint64_t n = std::min(left_, available);
      taken_ += size_t(n);
      left_ -= n;
      if (left_ > 0) return BodyStep::kStop;
      if (state_ == State::kChunkData) {
        state_ = State::kChunkEnd;
        return BodyStep::kMore;
      }
      state_ = upgradeAfterBody_ ? State::kUpgradePending : State::kHead;
      return BodyStep::kStop;
    }
    case State::kChunkEnd:
      // The CRLF behind a chunk's data.
      if (available < 2) {
        if (available == 1 && buffer_[taken_] != '\r') return failed("a chunk not ended by CRLF");
        return BodyStep::kStop;
      }
      if (buffer_[taken_] != '\r' || buffer_[taken_ + 1] != '\n') return failed("a chunk not ended by CRLF");
      taken_ += 2;
      state_ = State::kChunkSize;
      return BodyStep::kMore;
    case State::kChunkSize: {
      if (!line(text)) {
        if (available > kMaximumChunkLine + 1) return failed("a chunk-size line too long");
        return BodyStep::kStop;
      }
      if (text.size() > kMaximumChunkLine) return failed("a chunk-size line too long");
      const auto size = chunkSize(text);
      if (!size) return failed("a chunk size that is not a hexadecimal number");
      if (*size == 0) {
        state_ = State::kTrailer;
      } else {
        left_ = *size;
        state_ = State::kChunkData;
      }
      return BodyStep::kMore;
    }
    case State::kTrailer:
      if (!line(text)) {
        if (available > kMaximumTrailerLine + 1) return failed("a chunked trailer line too long");
        return BodyStep::kStop;
      }
      if (text.size() > kMaximumTrailerLine) return failed("a chunked trailer line too long");
      if (!text.empty()) return BodyStep::kMore;
      state_ = upgradeAfterBody_ ? State::kUpgradePending : State::kHead;
      return BodyStep::kStop;
    default:
      return BodyStep::kStop;
  }
}

PLMHTTPRequestFramer::Status PLMHTTPRequestFramer::head(Piece& piece, std::string* error) {
  // Empty lines before a request line are skipped, as servers do.
  size_t blank = 0;
  while (buffer_.size() - blank >= 2 && buffer_[blank] == '\r' && buffer_[blank + 1] == '\n') blank += 2;
  buffer_.erase(buffer_.begin(), buffer_.begin() + long(blank));
  if (buffer_.empty() || (buffer_.size() == 1 && buffer_[0] == '\r')) return Status::kNeedMore;
  const auto end = std::search(buffer_.begin(), buffer_.end(), kFramerBlankLine.begin(), kFramerBlankLine.end());
  if (end == buffer_.end()) {
    if (buffer_.size() > maximumHead_) return fail(error, "a request head longer than the limit");
    return Status::kNeedMore;
  }
  const size_t length = size_t(end - buffer_.begin()) + kFramerBlankLine.size();
  if (length > maximumHead_) return fail(error, "a request head longer than the limit");
  const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), length - 2);

  const size_t firstEnd = text.find(kFramerCRLF);
  const std::string_view method = text.substr(0, std::min(text.find(' '), firstEnd));
  std::optional<uint64_t> contentLength;
  bool chunked = false, encoded = false, upgrade = false;
  for (size_t at = firstEnd + 2; at < text.size();) {
    const size_t lineEnd = text.find(kFramerCRLF, at);
    const std::string_view field = text.substr(at, lineEnd - at);
    at = lineEnd + 2;
    if (field.empty() || field.front() == ' ' || field.front() == '\t') return fail(error, "a folded header line");
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0 || field[colon - 1] == ' ' || field[colon - 1] == '\t')
      return fail(error, "a header line without a field name");
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimmedField(field.substr(colon + 1));
    if (plm_equalsIgnoringCase(name, "Content-Length")) {
      const auto n = decimal(value);
      if (!n || (contentLength && *contentLength != *n)) return fail(error, "a Content-Length that is not one number");
      contentLength = n;
    } else if (plm_equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Codings in order, over as many lines as the client wrote; chunked must be last.
      for (size_t from = 0; from <= value.size();) {
        const size_t comma = std::min(value.find(',', from), value.size());
        const std::string_view coding = trimmedField(value.substr(from, comma - from));
        from = comma + 1;
        if (coding.empty()) continue;
        if (chunked) return fail(error, "a coding after chunked");
        encoded = true;
        chunked = plm_equalsIgnoringCase(coding, "chunked");
      }
    } else if (plm_equalsIgnoringCase(name, "Upgrade")) {
      upgrade = !value.empty();
    }
  }
  if (encoded && !chunked) return fail(error, "a transfer coding other than chunked last");
  if (encoded && contentLength) return fail(error, "both Content-Length and Transfer-Encoding");

  upgradeAfterBody_ = upgrade;
  if (method == "CONNECT") {
    state_ = State::kTunnel;
  } else if (chunked) {
    state_ = State::kChunkSize;
  } else if (contentLength.value_or(0) > 0) {
    state_ = State::kBody;
    left_ = *contentLength;
  } else {
    state_ = upgrade ? State::kUpgradePending : State::kHead;
  }
  piece.kind = Kind::kHead;
  piece.bytes.assign(buffer_.begin(), buffer_.begin() + long(length));
  buffer_.erase(buffer_.begin(), buffer_.begin() + long(length));
  taken_ = 0;
  return Status::kPiece;
}

void PLMHTTPRequestFramer::answerStarted(bool switchingProtocols) {
  if (state_ != State::kUpgradePending) return;
  state_ = switchingProtocols ? State::kTunnel : State::kHead;
}
