// The local HTTP port's reading of a client: the bytes cut into request heads and
// bodies, each head parsed and rewritten for the origin. Byte 0 is the read size
// (1-64), byte 1 whether an upgrade's answer switches protocols; the rest is the
// client's stream.
//
// Invariants: the pieces do not depend on how the stream was cut into reads; heads and
// bodies are the stream's own bytes in order (blank lines between requests aside); a
// rewritten head carries no proxy header lines; a port read from CONNECT is the number
// written in the request, never one cut to 16 bits; the origin hears the Host of the
// target the port routes by, once, and an http target's whole path and query.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PLMHTTPRequestFramer.h"
#include "foundation/PLMHTTPRequestReader.h"
#include "paths/PLMHTTPProxyServer.h"
#include "platform/PLMStrings.h"

namespace {

struct FramingOutcome {
  std::vector<PLMHTTPRequestFramer::Piece> pieces;  // bodies of one request joined
  bool failed = false;
};

FramingOutcome frame(const uint8_t* data, size_t size, size_t step, bool switching) {
  FramingOutcome outcome;
  PLMHTTPRequestFramer framer;
  for (size_t at = 0; at < size && !outcome.failed;) {
    const size_t n = std::min(step, size - at);
    framer.append(data + at, n);
    at += n;
    for (;;) {
      PLMHTTPRequestFramer::Piece piece;
      const auto status = framer.next(piece);
      if (status == PLMHTTPRequestFramer::Status::kError || status == PLMHTTPRequestFramer::Status::kNotRequest) {
        outcome.failed = true;
        break;
      }
      if (status == PLMHTTPRequestFramer::Status::kNeedMore) {
        if (!framer.awaitingUpgradeAnswer()) break;
        framer.answerStarted(switching);
        continue;
      }
      auto& pieces = outcome.pieces;
      if (piece.kind == PLMHTTPRequestFramer::Kind::kBody && !pieces.empty() &&
          pieces.back().kind == PLMHTTPRequestFramer::Kind::kBody) {
        pieces.back().bytes.insert(pieces.back().bytes.end(), piece.bytes.begin(), piece.bytes.end());
      } else {
        pieces.push_back(std::move(piece));
      }
    }
  }
  return outcome;
}

bool samePieces(const FramingOutcome& a, const FramingOutcome& b) {
  // A refusal may be found a read earlier or later; what came before it is the same.
  const size_t n = std::min(a.pieces.size(), b.pieces.size());
  for (size_t i = 0; i < n; i++) {
    if (a.pieces[i].kind != b.pieces[i].kind) return false;
    const auto& x = a.pieces[i].bytes;
    const auto& y = b.pieces[i].bytes;
    const bool lastBody = i + 1 == n && a.pieces[i].kind == PLMHTTPRequestFramer::Kind::kBody;
    if (lastBody && (a.failed || b.failed)) {
      if (!std::equal(x.begin(), x.begin() + long(std::min(x.size(), y.size())), y.begin())) return false;
    } else if (x != y) {
      return false;
    }
  }
  if (a.failed != b.failed) return false;
  return a.failed || a.pieces.size() == b.pieces.size();
}

void checkHead(const PLMData& head) {
  const auto request = PLMHTTPProxyServer::parseClientHTTPHeader(head);
  if (!request) return;
  if (request->port == 0) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (request->method == "CONNECT") {
    // The port is the decimal number written after the host, whole; 443 when none is.
    // The second word of the request line, whatever blanks part the words.
    const std::string_view line = text.substr(0, text.find('\n'));
    constexpr std::string_view blanks = " \t\v\f";
    const size_t method = line.find_first_not_of(blanks);
    const size_t first = line.find_first_not_of(blanks, line.find_first_of(blanks, method));
    const std::string_view target = line.substr(first, line.find_first_of(blanks, first) - first);
    const size_t close = target.starts_with('[') ? target.find(']') : 0;
    const size_t colon = target.find(':', close);
    if (colon == std::string_view::npos) {
      if (request->port != 443) __builtin_trap();
    } else {
      const std::string_view digits = target.substr(colon + 1);
      if (digits.empty() || digits.size() > 5 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          std::stoul(std::string(digits)) != request->port)
        __builtin_trap();
    }
  }
  const auto forwarded = PLMHTTPProxyServer::truncateProxyInfoFromHeader(head, request->method);
  if (!forwarded) return;
  const std::string_view out(reinterpret_cast<const char*>(forwarded->data()), forwarded->size());
  if (request->method != "CONNECT") {
    // The origin, reading the forwarded head, sees one Host: the authority of the target
    // the port routes by (its user part left out); an http target reaches it in origin
    // form, its path and query whole.
    PLMHTTPRequestHead sent, seen;
    if (PLMHTTPRequestReader::read(head, head.size(), sent, nullptr, true) != PLMHTTPRequestReader::Outcome::kHead ||
        PLMHTTPRequestReader::read(*forwarded, forwarded->size(), seen, nullptr, true) !=
            PLMHTTPRequestReader::Outcome::kHead)
      __builtin_trap();
    const std::string_view target = sent.target;
    const size_t start = target.find("://") + 3;
    const size_t end = std::min(target.find_first_of("/?#", start), target.size());
    std::string_view authority = target.substr(start, end - start);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    size_t hosts = 0;
    for (const auto& [name, value] : seen.fields)
      if (plm_equalsIgnoringCase(name, "Host")) {
        hosts++;
        if (value != authority) __builtin_trap();
      }
    if (hosts != 1) __builtin_trap();
    if (plm_equalsIgnoringCase(target.substr(0, start), "http://")) {
      const std::string_view rest = target.substr(end, target.find('#', end) - end);
      if (seen.target != (rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest))) __builtin_trap();
    }
  }
  for (size_t at = out.find("\r\n"); at != std::string_view::npos && at + 2 < out.size();
       at = out.find("\r\n", at + 2)) {
    const std::string_view line = out.substr(at + 2, out.find("\r\n", at + 2) - at - 2);
    if (line.empty()) break;
    for (std::string_view name : {"Proxy-Authorization:", "Proxy-Connection:"})
      if (line.size() >= name.size() && plm_equalsIgnoringCase(line.substr(0, name.size()), name)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = size_t(data[0] % 64) + 1;
  const bool switching = data[1] & 1;
  data += 2;
  size -= 2;
  const FramingOutcome whole = frame(data, size, size ? size : 1, switching);
  const FramingOutcome cut = frame(data, size, step, switching);
  if (!samePieces(whole, cut)) __builtin_trap();
  // Every piece is the stream's bytes in order; only empty lines before a head are left out.
  size_t at = 0;
  for (const auto& piece : cut.pieces) {
    if (piece.kind == PLMHTTPRequestFramer::Kind::kHead) {
      while (at < size && (data[at] == '\n' || (at + 1 < size && data[at] == '\r' && data[at + 1] == '\n')))
        at += data[at] == '\n' ? 1 : 2;
      checkHead(piece.bytes);
    }
    if (piece.bytes.size() > size - at || !std::equal(piece.bytes.begin(), piece.bytes.end(), data + at))
      __builtin_trap();
    at += piece.bytes.size();
  }
  return 0;
}
