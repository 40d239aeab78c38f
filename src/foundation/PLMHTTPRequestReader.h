#pragma once
// PLMHTTPRequestReader: one HTTP/1.x request head read as an origin server reads it
// (RFC 9112). The local HTTP proxy port and the inspection of HTTP flows both read their
// clients' requests with it, so a request one of them sees is the request an origin
// acts on: a form an origin accepts and the reader does not would carry a request past
// the user's rules.
//
// What it takes, the forms RFC 9112 lets a recipient accept and origins do accept:
// - empty lines before the request line are skipped;
// - a line ends with LF; a CR right before the LF belongs to the end;
// - the request line's words are apart by any run of SP, HTAB, VT or FF, blanks around
//   them ignored: a method token, the target, "HTTP/<digits>.<digits>" (a version of
//   major 1 is read by its numbers as origins read it: "HTTP/1.01" and "HTTP/1.10" are
//   HTTP/1.1, "HTTP/1.00" HTTP/1.0); a line of a method and a target "/<path>" alone
//   is a request without a version, its fields following as in any other (Node's
//   server reads it so);
// - a field line is a token, a colon, the value; the blanks after the colon are
//   optional and the value is taken without the blanks around it; names are compared
//   without letter case;
// - the body: Transfer-Encoding with chunked last, else Content-Length (one decimal
//   number, the same however often it is written), else none.
//
// Refused (a request line came, but the head must not be read as a request, RFC 9112
// has a server answer 400 and close): a field line that is folded, has no name or a
// blank before its colon, holds NUL or a bare CR; a request line that is not UTF-8; a
// line that some origin answers as a request but the reader cannot read as every
// origin does (a method token and a blank, then a known method or an "HTTP/" word
// further on, with odd blanks, a control byte, a fourth word or another version); a
// body length that cannot be told (Content-Length not one number, both Content-Length
// and Transfer-Encoding, a coding other than chunked last); a head longer than the
// limit (the empty lines before it counted).
// Not a request: bytes whose first line cannot be a request line (another protocol,
// the HTTP/2 preface): such bytes are never taken for a request an origin serves.
// Stateless; safe on any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PLMHTTPRequestHead {
  enum class Body { kNone, kLength, kChunked };

  // Offsets from the first byte read: the request line starts after `skipped` bytes of
  // empty lines, the fields after `lineEnd`, the body at `length`.
  size_t skipped = 0;
  size_t lineEnd = 0;
  size_t length = 0;
  std::string method, target;
  std::string version;                                      // empty for a request line without one
  std::vector<std::pair<std::string, std::string>> fields;  // in order, names as sent
  Body body = Body::kNone;
  uint64_t contentLength = 0;
  bool upgrade = false;  // an Upgrade field with a value

  // The value of the first field of this name.
  std::optional<std::string> field(std::string_view name) const;
  // The host the origin serves, as written: an absolute-form target's authority
  // (without user information; an origin ignores Host then, RFC 9112 section 3.2.2),
  // else the first Host field's value; nullopt when neither names one.
  std::optional<std::string> authority() const;
  // The path of an absolute-form target ("" when it has none), else the target.
  std::string_view originPath() const;
  // The URL a request log names the request by: the scheme, the host (the authority,
  // else `fallbackHost`) in lower case, the connection's port unless 80, 443 or one the
  // host names, and the path. nullopt without a host or with one that is not UTF-8.
  std::optional<std::string> absoluteURL(uint16_t targetPort, bool tls, std::string_view fallbackHost) const;
};

class PLMHTTPRequestReader {
 public:
  enum class Outcome { kHead, kNeedMore, kNotRequest, kRefused };
  // The reason of a head refused for its length.
  static constexpr const char* kHeadTooLongReason = "a request head longer than the limit";

  // Reads the head at the start of `bytes`, looking at no more than `limit` bytes.
  // kNeedMore while the bytes may still become a head. With `atEnd` no more bytes come:
  // the end of the bytes ends the last line and the head, as an origin reading to the
  // end of the stream takes them. `reason` tells why a head was refused.
  static Outcome read(std::span<const uint8_t> bytes, size_t limit, PLMHTTPRequestHead& head,
                      std::string* reason = nullptr, bool atEnd = false);
  // Whether the bytes surely begin a request, however they go on: a whole request
  // line, or a method that origins know followed by a blank.
  static bool beginsRequest(std::span<const uint8_t> bytes);
  // Whether a line (without its line end) of a head is a field line the reader takes.
  static bool isFieldLine(std::string_view line);
};
