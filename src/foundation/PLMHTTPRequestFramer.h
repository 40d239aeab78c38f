#pragma once
// PLMHTTPRequestFramer: where each request of a client's HTTP/1.x stream begins, so
// that every request is read, not only the first: a pipelined request passed on unread
// would take a proxy client's credentials to the origin, or an inspected request past
// the user's rules. The local HTTP proxy port and the inspection of HTTP flows both cut
// their clients' bytes with it.
//
// The client's bytes go in as they arrive; out come pieces in order: a whole request
// head (from its request line up to and with its empty line; empty lines before it are
// dropped), read by PLMHTTPRequestReader, then its body as the bytes come (length from
// Content-Length, or the chunked coding followed to its last chunk and trailer), then
// the next head. A CONNECT head, or an upgrade whose answer switches protocols, makes
// every later byte body: the connection is a tunnel from then on. A framer told that
// CONNECT is answered by a server further on (inspection) waits for that answer as it
// does for an upgrade's: the bytes behind stay until the answer begins. Bodies pass on
// as they are (chunked stays chunked).
//
// kNotRequest: the bytes where a head should begin are no request (another protocol);
// they stay buffered for takeBuffered. kError (for good): a head the reader refuses
// (too long, a body length that cannot be told, a field line that is none), a broken
// chunk. One owner, one thread; no locking.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/PLMHTTPRequestReader.h"
#include "platform/PLMValue.h"

class PLMHTTPRequestFramer {
 public:
  enum class Kind { kHead, kBody };
  struct Piece {
    Kind kind = Kind::kHead;
    PLMData bytes;
  };
  enum class Status { kPiece, kNeedMore, kNotRequest, kError };

  // With `connectAwaitsAnswer` a CONNECT is a tunnel only once answerStarted says so.
  explicit PLMHTTPRequestFramer(size_t maximumHead = 4096, bool connectAwaitsAnswer = false)
      : maximumHead_(maximumHead), connectAwaitsAnswer_(connectAwaitsAnswer) {}

  void append(const uint8_t* bytes, size_t length);
  void append(const PLMData& bytes) { append(bytes.data(), bytes.size()); }
  // For an owner that only follows the requests and passes the bytes on itself: of the
  // next `length` bytes, those of a sized body or a chunk's data (nothing buffered
  // before them) are counted and not kept; answers how many, the rest to be appended.
  size_t skipBody(size_t length);

  // The next piece (kPiece), or kNeedMore, kNotRequest, or kError with the reason in
  // `error`. While an upgrade waits for its answer, the bytes behind it stay here
  // (kNeedMore). The head of the last head piece is in lastHead.
  Status next(Piece& piece, std::string* error = nullptr);
  const PLMHTTPRequestHead& lastHead() const { return head_; }
  // No more bytes come: a head cut short by the end is read as far as it goes, as an
  // origin reading to the end of the stream does.
  void endOfStream() { ended_ = true; }

  // The answer to an upgrade (or an awaited CONNECT) began: when it switched protocols
  // (101; a 2xx to CONNECT) the connection becomes a tunnel; otherwise the next bytes
  // are the next request.
  void answerStarted(bool switchingProtocols);
  // The answer switched protocols, whether the request asked for it or not.
  void switchProtocols() {
    if (state_ != State::kFailed) state_ = State::kTunnel;
  }
  bool awaitingUpgradeAnswer() const { return state_ == State::kUpgradePending; }
  bool isTunnel() const { return state_ == State::kTunnel; }
  // No request is part-way through: the next bytes start a head (or none came yet).
  bool betweenRequests() const { return state_ == State::kHead && buffer_.size() == taken_; }
  size_t buffered() const { return buffer_.size() - taken_; }
  size_t maximumHead() const { return maximumHead_; }
  // The next piece would be a head (when bytes are buffered).
  bool atHead() const { return state_ == State::kHead; }
  std::span<const uint8_t> bufferedBytes() const { return std::span<const uint8_t>(buffer_).subspan(taken_); }
  // Everything buffered, handed over.
  PLMData takeBuffered();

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
  // Whether a head that was not whole may have become one, without reading it again.
  bool mayHaveChanged();
  PLMHTTPRequestHead head_;
  bool ended_ = false;
  // A head not yet whole was read up to here (0: not read yet); its request line whole.
  size_t readTo_ = 0;
  size_t scannedTo_ = 0;                // looked at since for what may change it
  size_t lineStart_ = 0;                // where the line not yet ended starts
  std::optional<std::string> failure_;  // a body fault, reported after the bytes before it
  bool requestLineRead_ = false;
  // A line (without its CRLF) from `taken_`, or false when it has not ended yet.
  bool line(std::string& out);

  size_t maximumHead_;
  bool connectAwaitsAnswer_;
  State state_ = State::kHead;
  PLMData buffer_;
  size_t taken_ = 0;
  uint64_t left_ = 0;
  // The head asked for an upgrade: once its body is through, its answer decides.
  bool upgradeAfterBody_ = false;
};
