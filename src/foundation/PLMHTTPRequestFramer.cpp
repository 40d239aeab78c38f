#include "foundation/PLMHTTPRequestFramer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/PLMStrings.h"

namespace {

constexpr std::string_view kFramerCRLF = "\r\n";
// A chunk-size line or a trailer line longer than this is no HTTP client's.
constexpr size_t kMaximumChunkLine = 1024;
constexpr size_t kMaximumTrailerLine = 8192;
// A request line still cut short is read again once it grew by an eighth (at least
// this much) or its line ended: a line sent a byte at a time is not read once a byte.
constexpr size_t kRereadStep = 1024;

std::string_view trimmedField(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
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

size_t PLMHTTPRequestFramer::skipBody(size_t length) {
  if ((state_ != State::kBody && state_ != State::kChunkData) || failure_ || buffer_.size() != taken_) return 0;
  const uint64_t n = std::min<uint64_t>(left_, length);
  left_ -= n;
  if (left_ == 0) {
    if (state_ == State::kChunkData) {
      state_ = State::kChunkEnd;
    } else {
      state_ = upgradeAfterBody_ ? State::kUpgradePending : State::kHead;
    }
  }
  return size_t(n);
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
  if (failure_) return fail(error, std::exchange(*failure_, std::string()));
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
    std::string reason;
    const BodyStep step = bodyStep(text, &reason);
    if (step == BodyStep::kFailed) {
      // The body's bytes before the fault go on first, as they would have had they come
      // in a read of their own; the refusal follows with the next call.
      if (taken_ == start) return fail(error, std::move(reason));
      failure_ = std::move(reason);
      break;
    }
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
  // A fault's own bytes stay out of the body that goes on before it.
  const size_t stepStart = taken_;
  auto failed = [&](std::string reason) {
    taken_ = stepStart;
    if (error) *error = std::move(reason);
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

bool PLMHTTPRequestFramer::mayHaveChanged() {
  if (readTo_ == 0 || ended_ || buffer_.size() > maximumHead_) return true;
  const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  const size_t from = std::max(readTo_, scannedTo_);
  scannedTo_ = buffer_.size();
  if (requestLineRead_) {
    // Past the request line the head changes only where a line ends: an empty line ends
    // it, a line that is no field line refuses it.
    for (size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      const size_t end = at > lineStart_ && text[at - 1] == '\r' ? at - 1 : at;
      if (end == lineStart_ || !PLMHTTPRequestReader::isFieldLine(text.substr(lineStart_, end - lineStart_)))
        return true;
      lineStart_ = at + 1;
    }
    return false;
  }
  return buffer_.size() <= kRereadStep || buffer_.size() - readTo_ >= std::max(kRereadStep, readTo_ / 8) ||
         text.find('\n', from) != std::string_view::npos;
}

PLMHTTPRequestFramer::Status PLMHTTPRequestFramer::head(Piece& piece, std::string* error) {
  if (buffer_.empty()) return Status::kNeedMore;
  if (!mayHaveChanged()) return Status::kNeedMore;
  std::string reason;
  const auto outcome = PLMHTTPRequestReader::read(buffer_, maximumHead_, head_, &reason, ended_);
  readTo_ = 0;
  scannedTo_ = 0;
  requestLineRead_ = false;
  switch (outcome) {
    case PLMHTTPRequestReader::Outcome::kNeedMore: {
      readTo_ = buffer_.size();
      requestLineRead_ = head_.lineEnd > 0;
      // The line not yet ended starts after the last line end.
      const size_t feed = std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()).rfind('\n');
      lineStart_ = feed == std::string_view::npos ? 0 : std::max(feed + 1, head_.lineEnd);
      return Status::kNeedMore;
    }
    case PLMHTTPRequestReader::Outcome::kNotRequest:
      if (error) *error = "bytes that are no HTTP request";
      return Status::kNotRequest;
    case PLMHTTPRequestReader::Outcome::kRefused:
      return fail(error, std::move(reason));
    case PLMHTTPRequestReader::Outcome::kHead:
      break;
  }
  upgradeAfterBody_ = head_.upgrade;
  if (head_.method == "CONNECT") {
    state_ = connectAwaitsAnswer_ ? State::kUpgradePending : State::kTunnel;
  } else if (head_.body == PLMHTTPRequestHead::Body::kChunked) {
    state_ = State::kChunkSize;
  } else if (head_.body == PLMHTTPRequestHead::Body::kLength && head_.contentLength > 0) {
    state_ = State::kBody;
    left_ = head_.contentLength;
  } else {
    state_ = head_.upgrade ? State::kUpgradePending : State::kHead;
  }
  // The empty lines before the request line are dropped, as the origin skips them.
  piece.kind = Kind::kHead;
  piece.bytes.assign(buffer_.begin() + long(head_.skipped), buffer_.begin() + long(head_.length));
  buffer_.erase(buffer_.begin(), buffer_.begin() + long(head_.length));
  taken_ = 0;
  return Status::kPiece;
}

PLMData PLMHTTPRequestFramer::takeBuffered() {
  PLMData out(buffer_.begin() + long(taken_), buffer_.end());
  buffer_.clear();
  taken_ = 0;
  readTo_ = 0;
  scannedTo_ = 0;
  requestLineRead_ = false;
  return out;
}

void PLMHTTPRequestFramer::answerStarted(bool switchingProtocols) {
  if (state_ != State::kUpgradePending) return;
  state_ = switchingProtocols ? State::kTunnel : State::kHead;
}
