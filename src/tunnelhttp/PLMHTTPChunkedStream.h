#pragma once
// The chunked transfer coding read as the bytes arrive (RFC 9112 section 7.1), so a
// growing body is never walked again from its start:
//
//   size in hex [; extension] CR LF | size bytes | CR LF | ... | 0 CR LF | trailer | CR LF
//
// A size line holds at most 16 hexadecimal digits (and an extension), at most 4096
// bytes in all; the two bytes after a chunk's data must be CR LF; trailer lines are
// skipped. Anything else, or a chunk larger than the caller's limit, makes the stream
// invalid. Not thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

class PLMHTTPChunkedStream {
 public:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done, Invalid };
  // Receives each piece of chunk data; false stops the stream (made invalid).
  using Sink = std::function<bool(std::span<const uint8_t> data)>;

  static constexpr size_t kMaximumLineLength = 4096;

  explicit PLMHTTPChunkedStream(uint64_t limit) : limit_(limit) {}
  // Takes bytes; answers how many belong to the body (the rest, after the last chunk's
  // trailer, does not).
  size_t feed(std::span<const uint8_t> bytes, const Sink& sink);
  State state() const { return state_; }
  bool done() const { return state_ == State::Done; }
  bool invalid() const { return state_ == State::Invalid; }

 private:
  bool endSizeLine();

  uint64_t limit_;
  uint64_t decoded_ = 0;
  uint64_t remaining_ = 0;
  State state_ = State::SizeLine;
  std::string line_;
};
