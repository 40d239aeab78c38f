#include "tunnelhttp/PLMHTTPChunkedStream.h"

#include <algorithm>

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PLMHTTPChunkedStream::endSizeLine() {
  // Leading blanks are taken, then the digits; an extension may follow ";".
  size_t i = 0;
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) i++;
  uint64_t size = 0;
  size_t digits = 0;
  for (; i < line_.size() && hexValue(line_[i]) >= 0; i++, digits++) {
    if (digits == 16) return false;  // past 64 bits
    size = size << 4 | uint64_t(hexValue(line_[i]));
  }
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) i++;
  if (digits == 0 || (i < line_.size() && line_[i] != ';')) return false;
  if (size > limit_ - std::min(decoded_, limit_)) return false;
  line_.clear();
  remaining_ = size;
  state_ = size == 0 ? State::Trailer : State::Data;
  return true;
}

size_t PLMHTTPChunkedStream::feed(std::span<const uint8_t> bytes, const Sink& sink) {
  size_t i = 0;
  while (i < bytes.size() && state_ != State::Done && state_ != State::Invalid) {
    switch (state_) {
      case State::SizeLine:
      case State::Trailer:
      case State::DataEnd: {
        const char c = char(bytes[i++]);
        if (c != '\n') {
          if (line_.size() >= kMaximumLineLength) {
            state_ = State::Invalid;
            break;
          }
          line_.push_back(c);
          break;
        }
        // A line ends at LF; its CR is required.
        if (line_.empty() || line_.back() != '\r') {
          state_ = State::Invalid;
          break;
        }
        line_.pop_back();
        if (state_ == State::SizeLine) {
          if (!endSizeLine()) state_ = State::Invalid;
        } else if (state_ == State::DataEnd) {
          state_ = line_.empty() ? State::SizeLine : State::Invalid;
          line_.clear();
        } else {
          // Trailer fields end with an empty line.
          state_ = line_.empty() ? State::Done : State::Trailer;
          line_.clear();
        }
        break;
      }
      case State::Data: {
        const size_t n = size_t(std::min<uint64_t>(remaining_, bytes.size() - i));
        if (!sink(bytes.subspan(i, n))) {
          state_ = State::Invalid;
          break;
        }
        i += n;
        remaining_ -= n;
        decoded_ += n;
        if (remaining_ == 0) state_ = State::DataEnd;
        break;
      }
      default:
        break;
    }
  }
  return i;
}
