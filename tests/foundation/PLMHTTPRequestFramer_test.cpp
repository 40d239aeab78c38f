// Where each request of a kept-alive proxy client begins: heads and bodies of
// pipelined requests, however the bytes are cut into reads.
#include "foundation/PLMHTTPRequestFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the framer made of `stream` fed in reads of `step` bytes: "H<head>" for each
// head and "B<bytes>" for each body, bodies of one request joined; "ERROR" or
// "NOT A REQUEST" ends it. A framer that hands out more pieces than the stream has bytes
// (one that gives the same answer for ever) ends it with "STUCK", so a broken framer
// fails the case at once instead of hanging the run. `skipping`: the bytes the framer
// counts past (skipBody) are the body's as the owner passes them on, the rest appended.
std::vector<std::string> frame(const std::string& stream, size_t step, bool skipping = false) {
  PLMHTTPRequestFramer framer;
  std::vector<std::string> out;
  auto addBody = [&](const std::string& bytes) {
    if (!out.empty() && out.back()[0] == 'B') {
      out.back() += bytes;
    } else {
      out.push_back("B" + bytes);
    }
  };
  size_t answers = 0;
  auto drain = [&] {
    for (;;) {
      if (++answers > 2 * stream.size() + 8) {
        out.push_back("STUCK");
        return false;
      }
      PLMHTTPRequestFramer::Piece piece;
      const auto status = framer.next(piece);
      if (status == PLMHTTPRequestFramer::Status::kError) {
        out.push_back("ERROR");
        return false;
      }
      if (status == PLMHTTPRequestFramer::Status::kNotRequest) {
        out.push_back("NOT A REQUEST");
        return false;
      }
      if (status == PLMHTTPRequestFramer::Status::kNeedMore) return true;
      const std::string bytes(piece.bytes.begin(), piece.bytes.end());
      if (piece.kind == PLMHTTPRequestFramer::Kind::kBody) {
        addBody(bytes);
      } else {
        out.push_back("H" + bytes);
      }
    }
  };
  for (size_t at = 0; at < stream.size(); at += step) {
    const std::string part = stream.substr(at, step);
    const size_t skipped = skipping ? framer.skipBody(part.size()) : 0;
    if (skipped > 0) addBody(part.substr(0, skipped));
    framer.append(reinterpret_cast<const uint8_t*>(part.data()) + skipped, part.size() - skipped);
    if (!drain()) break;
  }
  return out;
}

struct Case {
  std::string name, stream;
  std::vector<std::string> pieces;
};

TEST(PLMHTTPRequestFramer, PipelinedRequestsAreCutAtEveryHeadForAnyReadSize) {
  const std::string get1 = "GET http://a/1 HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string get2 = "GET http://a/2 HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\n";
  const std::string post = "POST http://a/p HTTP/1.1\r\nContent-Length: 11\r\n\r\n";
  const std::string chunked = "POST http://a/c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
  const std::string chunks = "5;x=y\r\nhello\r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string connect = "CONNECT a:443 HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"two heads", get1 + get2, {"H" + get1, "H" + get2}},
      {"a body that looks like a head", post + "GET / x\r\n\r\n" + get2, {"H" + post, "BGET / x\r\n\r\n", "H" + get2}},
      {"a chunked body", chunked + chunks + get1, {"H" + chunked, "B" + chunks, "H" + get1}},
      {"empty lines between requests", get1 + "\r\n\r\n" + get2, {"H" + get1, "H" + get2}},
      {"CONNECT makes the rest a tunnel",
       connect + get2 + "\x16\x03\x01",
       {"H" + connect, "B" + get2 + "\x16\x03\x01"}},
      {"Content-Length twice, equal",
       "PUT http://a/ HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok" + get1,
       {"HPUT http://a/ HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n", "Bok", "H" + get1}},
      {"Content-Length twice, different",
       "PUT http://a/ HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
       {"ERROR"}},
      {"Content-Length not a number", "PUT http://a/ HTTP/1.1\r\nContent-Length: +2\r\n\r\n", {"ERROR"}},
      {"Content-Length and Transfer-Encoding",
       "PUT http://a/ HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       {"ERROR"}},
      {"a coding after chunked", "PUT http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", {"ERROR"}},
      {"no chunked coding", "PUT http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", {"ERROR"}},
      {"a folded line", "GET http://a/ HTTP/1.1\r\nX: 1\r\n continued\r\n\r\n", {"ERROR"}},
      {"a blank before the colon", "GET http://a/ HTTP/1.1\r\nContent-Length : 5\r\n\r\n", {"ERROR"}},
      {"a chunk size that is no number", chunked + "zz\r\n", {"H" + chunked, "ERROR"}},
      // The bytes before a fault go on, however the reads fell.
      {"a chunk without its CRLF", chunked + "2\r\nabXY", {"H" + chunked, "B2\r\nab", "ERROR"}},
      {"a field line with NUL, the head not ended",
       std::string("GET http://a/ HTTP/1.1\r\nX: a\0b\r\nY: c", 36),
       {"ERROR"}},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), c.stream.size()}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(step));
      // A refusal comes where the bytes show it, after what came before it.
      EXPECT_EQ(frame(c.stream, step), c.pieces);
      // An owner that counts the bodies past instead of handing them in sees the same.
      EXPECT_EQ(frame(c.stream, step, true), c.pieces) << "skipping bodies";
    }
  }
}

TEST(PLMHTTPRequestFramer, AnUpgradeWaitsForItsAnswer) {
  const std::string upgrade = "GET http://a/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  const std::string next = "GET http://a/2 HTTP/1.1\r\n\r\n";
  for (bool switching : {true, false}) {
    SCOPED_TRACE(switching ? "101" : "200");
    PLMHTTPRequestFramer framer;
    const std::string stream = upgrade + next;
    framer.append(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    PLMHTTPRequestFramer::Piece piece;
    ASSERT_EQ(framer.next(piece), PLMHTTPRequestFramer::Status::kPiece);
    EXPECT_EQ(std::string(piece.bytes.begin(), piece.bytes.end()), upgrade);
    EXPECT_TRUE(framer.awaitingUpgradeAnswer());
    EXPECT_EQ(framer.next(piece), PLMHTTPRequestFramer::Status::kNeedMore);
    framer.answerStarted(switching);
    ASSERT_EQ(framer.next(piece), PLMHTTPRequestFramer::Status::kPiece);
    EXPECT_EQ(piece.kind, switching ? PLMHTTPRequestFramer::Kind::kBody : PLMHTTPRequestFramer::Kind::kHead);
    EXPECT_EQ(std::string(piece.bytes.begin(), piece.bytes.end()), next);
    EXPECT_EQ(framer.isTunnel(), switching);
  }
}

TEST(PLMHTTPRequestFramer, AHeadLongerThanTheLimitIsRefused) {
  PLMHTTPRequestFramer framer(64);
  const std::string head = "GET http://a/" + std::string(80, 'x') + " HTTP/1.1\r\n";
  framer.append(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  PLMHTTPRequestFramer::Piece piece;
  std::string error;
  EXPECT_EQ(framer.next(piece, &error), PLMHTTPRequestFramer::Status::kError);
  EXPECT_NE(error.find("longer"), std::string::npos);
}

}  // namespace
