#pragma once
// One request to the HTTP backend, read from the bytes a client sent. The backend
// serves one request per connection and answers only once the whole request is here.
//
// Head: everything up to the first "\r\n\r\n", at most 4,096 bytes kept while its end
// is missing (the read that brings the end may pass that). The request line is three
// words split at single blanks; Host comes from "\r\nHost: " or "\r\nhost: " (no other
// spelling); the absolute URL is the scheme, the Host value and the target as sent;
// the host name is the Host value before its first ":". CONNECT is refused.
// Body: Content-Length (a leading integer; above 2 MiB or negative refuses the request)
// or a Transfer-Encoding value that begins with "chunked" (case kept); at most 2 MiB
// gathered; then de-chunked and decoded by its Content-Encoding (a body that does not
// decode stays as received).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMValue.h"

struct PLMHTTPBackendRequest {
  static constexpr size_t kMaximumHeadLength = 4096;
  static constexpr int64_t kMaximumBodyLength = 2097152;

  enum class Head { NeedMore, TooLong, Unsupported, Connect, Parsed };
  enum class Body { NeedMore, TooLong, InvalidChunks, DecodeFailed, Complete };

  std::string method, target, scheme, absoluteURL, hostName;
  PLMDictionary headers;
  int64_t contentLength = 0;
  bool chunked = false;
  uint64_t compressOption = 0;
  // Bytes of the head, its "\r\n\r\n" included.
  size_t headLength = 0;
  // Known only after the entry is matched (a request no entry answers gets the 404
  // whatever its fields say): the header lines are text, and the length is within
  // 0 to 2 MiB.
  bool fieldsReadable = true;
  bool lengthAcceptable = true;
  // Whether the request has a body to gather.
  bool hasBody() const { return chunked || contentLength > 0; }

  // Reads the head from the start of `bytes` (all bytes received so far).
  static Head readHead(std::span<const uint8_t> bytes, bool tls, PLMHTTPBackendRequest* request);
  // Whether the gathered body is complete; when it is, `body` gets it decoded.
  Body readBody(std::span<const uint8_t> gathered, PLMData* body) const;
};
