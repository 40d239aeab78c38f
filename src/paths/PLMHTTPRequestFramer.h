#pragma once
// PLMHTTPRequestFramer: where each request of a kept-alive proxy client begins, so that
// every request is parsed and rewritten, not only the first (a pipelined request passed
// on unparsed would take the client's proxy credentials to the origin).
//
// The client's bytes go in as they arrive; out come pieces in order: a whole request
// head (up to and with its blank line), then its body as the bytes come (length from
// Content-Length, or the chunked coding followed to its last chunk and trailer), then
// the next head. A CONNECT head, or an upgrade whose answer switches protocols, makes
// every later byte body: the connection is a tunnel from then on. Bodies pass on as
// they are (chunked stays chunked).
//
// Refused (kError, the client is closed): a head longer than the limit, a head whose
// body length cannot be told (a Content-Length that is not one decimal number, both
// Content-Length and Transfer-Encoding, a coding other than chunked last, a folded
// header line), a broken chunk. One owner, one thread; no locking.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PLMValue.h"

class PLMHTTPRequestFramer {
 public:
  enum class Kind { kHead, kBody };
  struct Piece {
    Kind kind = Kind::kHead;
    PLMData bytes;
  };
  enum class Status { kPiece, kNeedMore, kError };

  explicit PLMHTTPRequestFramer(size_t maximumHead = 4096) : maximumHead_(maximumHead) {}

  void append(const uint8_t* bytes, size_t length);
  void append(const PLMData& bytes) { append(bytes.data(), bytes.size()); }

  // The next piece (kPiece), or kNeedMore, or kError with the reason in `error`. While
  // an upgrade waits for its answer, the bytes behind it stay here (kNeedMore).
  Status next(Piece& piece, std::string* error = nullptr);

  // The answer to an upgrade began: with 101 the connection becomes a tunnel; otherwise
  // the next bytes are the next request.
  void answerStarted(bool switchingProtocols);
  bool awaitingUpgradeAnswer() const { return state_ == State::kUpgradePending; }
  bool isTunnel() const { return state_ == State::kTunnel; }
  // No request is part-way through: the next bytes start a head (or none came yet).
  bool betweenRequests() const { return state_ == State::kHead && buffer_.size() == taken_; }
  size_t buffered() const { return buffer_.size() - taken_; }

 private:
  enum class State {
    kHead,
    kBody,            // `left_` bytes of a sized body
    kChunkSize,       // a chunk-size line
    kChunkData,       // `left_` bytes of chunk data
    kChunkEnd,        // the CRLF behind them
    kTrailer,         // trailer lines, up to the empty one
    kUpgradePending,  // an upgrade head went; its answer decides
    kTunnel,
    kFailed,
  };

  Status fail(std::string* error, std::string reason);
  Status head(Piece& piece, std::string* error);
  enum class BodyStep { kMore, kStop, kFailed };
  BodyStep bodyStep(std::string& text, std::string* error);
  // A line (without its CRLF) from `taken_`, or false when it has not ended yet.
  bool line(std::string& out);

  size_t maximumHead_;
  State state_ = State::kHead;
  PLMData buffer_;
  size_t taken_ = 0;
  uint64_t left_ = 0;
  // The head asked for an upgrade: once its body is through, its answer decides.
  bool upgradeAfterBody_ = false;
};
