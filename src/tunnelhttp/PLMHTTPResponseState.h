#pragma once
// What the client knows of one response while it arrives: the status and fields of its
// head, how its body is framed, and the body so far (in memory up to 4 MiB, then in a
// temporary file, never past the client's limit).
#include <cstdint>
#include <memory>
#include <optional>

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

  int64_t status;
  PLMHTTPClientHeaders headers;
  Framing framing;
  uint64_t contentLength;
  uint64_t received = 0;  // body bytes as framed on the wire
  bool overran = false;   // bytes came past the length: the connection is not kept
  PLMHTTPBodyBuffer body;
  PLMHTTPChunkedStream chunks;
};
