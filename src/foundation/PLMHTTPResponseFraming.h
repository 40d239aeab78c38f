#pragma once
// Follows an HTTP/1.1 response as its pieces go to the client, to know where it ends:
// the inspection reports each finished exchange to its owner, the local HTTP port holds
// a pipelined request for another destination until the answer before it has ended. It copies nothing: a
// chunk-size line (and the line end after a chunk's data) is read byte by byte, chunk data and sized bodies are skipped
// by counting, in 64 bits.
//
//   Header   the next piece starts a response header
//   Body     inside a body whose end is known (Content-Length or chunked)
//   Complete the response has ended
//   Switched the protocol was switched (101, 426; a 2xx to CONNECT makes a tunnel):
//            nothing more is tracked
//   Unknown  the end cannot be known (no header end within 64 KiB, header not
//            text, a chunk-size line over 1 KiB or a size past 15 hex digits, a 200
//            without length): not tracked
//
// An informational response (1xx other than 101) is no answer: the tracker goes on
// with the header after it. Responses to HEAD, and 204 and 304, end with their header.
// A header that arrives in several pieces is gathered (up to 64 KiB) before it is read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

class PLMHTTPResponseFraming {
 public:
  enum State : uint64_t { Header = 0, Body = 2, Complete = 3, Switched = 4, Unknown = 5 };
  // A size line may carry extensions after its digits (RFC 9112 7.1.1).
  static constexpr size_t kChunkLineLimit = 1024;
  static constexpr size_t kHeaderLimit = 65536;

  // Back to Header for the response to a request with this method.
  void reset(const std::string& requestMethod = {});
  void track(std::span<const uint8_t> piece);
  // The first run of digits after a blank in a status line; -1 without.
  static int64_t statusCode(std::string_view statusLine);
  // The length of the head at the start of `text`, its empty line included; 0 while it
  // has not ended.
  static size_t headerLength(std::string_view text);
  State state() const { return state_; }
  int64_t bodyLength() const { return bodyLength_; }
  int64_t bodyOffset() const { return bodyOffset_; }

 private:
  void trackHeader(std::span<const uint8_t> piece);
  void trackWholeHeader(std::span<const uint8_t> piece);
  void walkChunks(std::span<const uint8_t> bytes);

  State state_ = Header;
  bool headRequest_ = false;
  bool connectRequest_ = false;
  bool chunked_ = false;
  // A chunk's data has passed and its line end is next.
  bool chunkDataEnd_ = false;
  PLMData chunkMark_;
  PLMData headerPart_;
  int64_t chunkLength_ = -1;
  int64_t bodyLength_ = -1;
  int64_t bodyOffset_ = -1;
};
