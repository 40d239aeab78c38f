#pragma once
// What the client knows of one response while it arrives: the status and fields of its
// head, how its body is framed, and the body so far (in memory up to 4 MiB, then in a
// temporary file, never past the client's limit).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tunnelhttp/PLMHTTPBodyBuffer.h"
#include "tunnelhttp/PLMHTTPChunkedStream.h"
#include "tunnelhttp/PLMHTTPClientRequest.h"

struct PLMHTTPResponseState {
  enum class Framing {
    NoBody,         // HEAD, 204, 304: complete with its head; the connection may be parked
    Chunked,        // complete at the last chunk; may be parked
    ContentLength,  // complete at the length; may be parked
    Close,          // complete when the peer closes; the connection is not kept
  };

  PLMHTTPResponseState(int64_t status, PLMHTTPClientHeaders headers, Framing framing, uint64_t contentLength,
                       size_t threshold, size_t limit)
      : status(status),
        headers(std::move(headers)),
        framing(framing),
        contentLength(contentLength),
        body(threshold, limit),
        chunks(limit) {}

  bool awaitsClose() const { return framing == Framing::Close; }
  bool reusable() const { return framing != Framing::Close && !overran; }
  bool complete() const {
    return framing == Framing::NoBody || (framing == Framing::Chunked && chunks.done()) ||
           (framing == Framing::ContentLength && received >= contentLength);
  }

  // ---- reading a response as its bytes arrive (pure: the client's steps, and its fuzz
  // target, call these)
  enum class Head {
    Waiting,   // no whole head yet
    Failed,    // none can come: longer than the limit, or no status, or not UTF-8
    Complete,  // the final head is the start of the bytes, `headLength` long
  };
  // Looks for the final head at the start of `bytes`; interim answers (1xx other than
  // 101) are taken off the front as they complete.
  static Head takeHead(PLMData& bytes, size_t limit, size_t& headLength, bool& badStatus);
  // The first run of digits after a blank in the head's first line; -1 without.
  static int64_t statusCode(std::string_view head);
  // The framing a head announces to a request of `method`, with the length it names.
  static Framing framingOf(std::string_view method, int64_t status, const PLMHTTPClientHeaders& fields,
                           uint64_t& length);
  enum class Take {
    Taken,
    Invalid,  // a broken chunk
    Refused,  // the body buffer took no more (its limit, or its file)
  };
  // Body bytes as the framing takes them; bytes past the framing's end mark `overran`.
  Take take(std::span<const uint8_t> bytes);

  int64_t status;
  PLMHTTPClientHeaders headers;
  Framing framing;
  uint64_t contentLength;
  uint64_t received = 0;  // body bytes as framed on the wire
  bool overran = false;   // bytes came past the length: the connection is not kept
  PLMHTTPBodyBuffer body;
  PLMHTTPChunkedStream chunks;
};
