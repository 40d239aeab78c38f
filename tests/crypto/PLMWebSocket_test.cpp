// WebSocket frames and the incremental decoder.
#include "crypto/PLMWebSocket.h"

#include <gtest/gtest.h>

#include "CryptoVectors.h"

using namespace plm::test;
using B = std::span<const uint8_t>;
using Status = PLMWebSocket::Status;

namespace {
// Unmasks one client frame (as a server would) and answers its opcode and payload.
// A server must refuse a client frame without the mask bit, so it is checked here.
std::pair<uint8_t, PLMData> readClientFrame(const PLMData& f) {
  EXPECT_GE(f.size(), 6u);
  if (f.size() < 6) return {};
  EXPECT_EQ(f[0] & 0x80, 0x80) << "FIN bit";
  EXPECT_EQ(f[0] & 0x70, 0) << "reserved bits";
  EXPECT_EQ(f[1] & 0x80, 0x80) << "mask bit";
  size_t n = f[1] & 0x7F, at = 2;
  if (n == 126) n = (f[2] << 8) | f[3], at = 4;
  const uint8_t* mask = &f[at];
  PLMData body(f.begin() + long(at) + 4, f.end());
  EXPECT_EQ(body.size(), n);
  for (size_t i = 0; i < body.size(); i++) body[i] ^= mask[i % 4];
  return {uint8_t(f[0] & 0x0F), body};
}
}  // namespace

TEST(PLMWebSocket, BinaryFramesOfEverySizeClass) {
  auto v = loadVectors("websocket.json");
  for (auto& e : v["frames"]) {
    const size_t n = e["payload_pattern"];
    auto mask = hexData(e["mask"]);
    auto frame = PLMWebSocket::constructFrame(0x2, pattern(n), mask.data());
    EXPECT_EQ(frame.size(), e["frame_length"].get<size_t>()) << n;
    EXPECT_EQ(sha256Hex(frame), e["frame_sha256"].get<std::string>()) << n;
    auto head = hexData(e["frame_head"]);
    EXPECT_EQ(PLMData(frame.begin(), frame.begin() + long(head.size())), head);
  }
  auto live = *PLMWebSocket::constructDataFromPayload(pattern(125));
  EXPECT_EQ(live[0], 0x82);
  EXPECT_EQ(live[1], 0xFD);
  EXPECT_EQ(readClientFrame(live).second, pattern(125));
}

TEST(PLMWebSocket, CloseAndPongFrames) {
  auto v = loadVectors("websocket.json");
  auto mask = hexData(v["pong_mask"]);
  EXPECT_EQ(PLMWebSocket::constructFrame(0x8, PLMData{0x03, 0xE8}, mask.data()), hexData(v["close"]));
  EXPECT_EQ(PLMWebSocket::constructFrame(0xA, plm_data("ping body"), mask.data()), hexData(v["pong"]));
  auto close = *PLMWebSocket::constructDataForClosure();
  EXPECT_EQ(close.size(), 8u);
  EXPECT_EQ(readClientFrame(close), std::make_pair(uint8_t(0x8), PLMData{0x03, 0xE8}));
  auto pong = PLMWebSocket::constructDataForPong(plm_data("ping body"));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->size(), 2 + 4 + 9u);
  EXPECT_EQ((*pong)[1], 0x80 | 9) << "mask bit and length";
  EXPECT_EQ(readClientFrame(*pong), std::make_pair(uint8_t(0xA), plm_data("ping body")));
}

TEST(PLMWebSocket, MasksComeFromTheSecureSource) {
  FailingRandomScope failing;
  EXPECT_FALSE(PLMWebSocket::constructDataFromPayload(plm_data("x")));
  EXPECT_FALSE(PLMWebSocket::constructDataForClosure());
}

TEST(PLMWebSocket, ServerStreamWholeAndByteByByte) {
  auto v = loadVectors("websocket.json");
  auto stream = hexData(v["server_stream"]);
  const std::string expected = plm_string(hexData(v["server_payload"]));
  for (size_t step : {stream.size(), size_t(1), size_t(2), size_t(5)}) {
    PLMWebSocket ws;
    PLMData payload, reply;
    Status status = Status::Open;
    for (size_t at = 0; at < stream.size() && status == Status::Open; at += step) {
      status = ws.getPayloadFromData(B(stream).subspan(at, std::min(step, stream.size() - at)), payload, &reply);
    }
    EXPECT_EQ(status, Status::Closed) << step;
    EXPECT_EQ(plm_string(payload), expected) << step;
    // The ping is answered with a masked pong carrying its body; the pong is ignored.
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(readClientFrame(reply), std::make_pair(uint8_t(0xA), plm_data("ping body")));
    EXPECT_TRUE(ws.cachedData().empty());
  }
}

TEST(PLMWebSocket, PartialFramesKeepTheirPlace) {
  // Unmasked 10-byte frame in pieces of 3, 3 and 6 (header and one payload byte first).
  PLMData frame = {0x82, 10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  PLMWebSocket ws;
  PLMData out;
  std::vector<size_t> sizes;
  for (auto [at, n] : {std::pair{0, 3}, {3, 3}, {6, 6}}) {
    PLMData piece;
    ASSERT_EQ(ws.getPayloadFromData(B(frame).subspan(at, n), piece), Status::Open);
    sizes.push_back(piece.size());
    out.insert(out.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 3, 6}));
  EXPECT_EQ(plm_string(out), "0123456789");
  EXPECT_EQ(ws.totalPayloadLength(), 0u);
  EXPECT_EQ(ws.maskIndex(), -1);

  // A masked frame split after its second payload byte continues with mask bytes 2, 3, 0, 1.
  const uint8_t mask[4] = {9, 8, 7, 6};
  auto masked = PLMWebSocket::constructFrame(0x2, plm_data("abcdef"), mask);
  PLMWebSocket m;
  PLMData a, b;
  m.getPayloadFromData(B(masked).first(8), a);
  EXPECT_EQ(m.maskIndex(), 2);
  EXPECT_EQ(m.leftPayloadLength(), 4u);
  m.getPayloadFromData(B(masked).subspan(8), b);
  EXPECT_EQ(plm_string(a) + plm_string(b), "abcdef");

  // A header cut short waits in the cache.
  PLMWebSocket h;
  PLMData none;
  PLMData big = {0x82, 126, 0x01};
  EXPECT_EQ(h.getPayloadFromData(big, none), Status::Open);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(h.cachedData().size(), 3u);
}

TEST(PLMWebSocket, ProtocolViolationsFail) {
  PLMData out;
  PLMWebSocket a;
  PLMData longPing = {0x89, 126, 0x00, 0x7E};
  EXPECT_EQ(a.getPayloadFromData(longPing, out), Status::Failed);
  PLMWebSocket b;
  EXPECT_EQ(b.getPayloadFromData(PLMData{0x09, 0x00}, out), Status::Failed);  // fragmented ping
  PLMWebSocket c;
  PLMData huge = {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.getPayloadFromData(huge, out), Status::Failed);
  PLMWebSocket d;
  EXPECT_EQ(d.getPayloadFromData(PLMData{0x8B, 0x00}, out), Status::Failed);  // reserved control opcode
  // Without a reply buffer a ping is consumed and the data after it still arrives.
  PLMWebSocket e;
  PLMData stream = {0x89, 0x00, 0x82, 0x02, 'o', 'k'};
  EXPECT_EQ(e.getPayloadFromData(stream, out), Status::Open);
  EXPECT_EQ(plm_string(out), "ok");
}

TEST(PLMWebSocket, UnmaskedServerFramesAndMaskedClientFramesOfThePublishedExamples) {
  // RFC 6455, section 5.7: "Hello" unmasked and masked, and a 256-byte binary frame.
  EXPECT_EQ(PLMWebSocket::constructFrame(0x1, plm_data("Hello"), nullptr),
            (PLMData{0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  EXPECT_EQ(PLMWebSocket::constructFrame(0x1, plm_data("Hello"), mask),
            (PLMData{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  PLMData big = PLMWebSocket::constructFrame(0x2, pattern(256), nullptr);
  ASSERT_EQ(big.size(), 4u + 256u);
  EXPECT_EQ(PLMData(big.begin(), big.begin() + 4), (PLMData{0x82, 0x7E, 0x01, 0x00}));
  PLMData huge = PLMWebSocket::constructFrame(0x2, pattern(65536), nullptr);
  EXPECT_EQ(PLMData(huge.begin(), huge.begin() + 10), (PLMData{0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
  // The decoder reads what a browser sends: masked text frames.
  PLMWebSocket decoder;
  PLMData payload;
  EXPECT_EQ(
      decoder.getPayloadFromData(PLMData{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, payload),
      Status::Open);
  EXPECT_EQ(payload, plm_data("Hello"));
}

TEST(PLMWebSocket, InTheServerRoleOnlyMaskedFramesOfKnownOpcodesAreRead) {
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  auto clientFrame = [&](uint8_t first, const std::string& body) {
    PLMData f = PLMWebSocket::constructFrame(first & 0x0F, plm_data(body), mask);
    f[0] = first;
    return f;
  };
  struct Case {
    const char* name;
    PLMData frame;
    Status status;
  };
  const Case cases[] = {
      {"masked text", clientFrame(0x81, "hi\n"), Status::Open},
      {"masked binary", clientFrame(0x82, "hi\n"), Status::Open},
      // A continuation only goes on a message a frame without FIN began.
      {"a continuation before any message", clientFrame(0x80, "hi\n"), Status::Failed},
      {"an empty continuation before any message", clientFrame(0x80, ""), Status::Failed},
      {"a message in fragments", concat({clientFrame(0x01, "h"), clientFrame(0x00, "i"), clientFrame(0x80, "\n")}),
       Status::Open},
      {"a ping between fragments", concat({clientFrame(0x01, "hi"), clientFrame(0x89, "p"), clientFrame(0x80, "\n")}),
       Status::Open},
      {"a new message inside a fragmented one", concat({clientFrame(0x01, "hi"), clientFrame(0x81, "\n")}),
       Status::Failed},
      {"a continuation after a whole message", concat({clientFrame(0x81, "hi\n"), clientFrame(0x80, "")}),
       Status::Failed},
      {"unmasked text", PLMWebSocket::constructFrame(0x1, plm_data("hi\n"), nullptr), Status::Failed},
      {"unmasked ping", PLMWebSocket::constructFrame(0x9, plm_data("p"), nullptr), Status::Failed},
      {"reserved data opcode 3", clientFrame(0x83, "hi\n"), Status::Failed},
      {"reserved data opcode 7", clientFrame(0x87, "hi\n"), Status::Failed},
      {"reserved control opcode 11", clientFrame(0x8B, ""), Status::Failed},
      {"a reserved bit", clientFrame(0xC1, "hi\n"), Status::Failed},
      {"masked close", clientFrame(0x88, "\x03\xe8"), Status::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMWebSocket server(PLMWebSocket::Role::Server);
    PLMData payload, reply;
    EXPECT_EQ(server.getPayloadFromData(c.frame, payload, &reply), c.status);
    if (c.status == Status::Open) EXPECT_EQ(plm_string(payload), "hi\n");
  }
  // The client role still reads what a server sends: unmasked frames.
  PLMWebSocket client;
  PLMData payload;
  EXPECT_EQ(client.getPayloadFromData(PLMWebSocket::constructFrame(0x1, plm_data("ok"), nullptr), payload),
            Status::Open);
}

// What a server closes with (RFC 6455 section 7.4): a close it may take, 1000; a close
// of one byte or with a status no peer sends, 1002; a reason or a text message that is
// not UTF-8, 1007, also when the text's bad bytes come one frame or one read at a time
// (what was read of the stream then no longer counts). A character split across frames
// or reads is still one character.
TEST(PLMWebSocket, AServerClosesWithTheStatusTheFrameCallsFor) {
  const uint8_t mask[4] = {9, 8, 7, 6};
  auto frame = [&](uint8_t opcode, const std::string& body, bool final = true) {
    PLMData f = PLMWebSocket::constructFrame(opcode, plm_data(body), mask);
    if (!final) f[0] &= 0x7F;
    return f;
  };
  const std::string euro = "\xe2\x82\xac";
  struct Case {
    const char* name;
    PLMData stream;
    Status status;
    uint16_t code;
    std::string text = {};  // what was read, when the stream stays open
  } cases[] = {
      {"an empty close", frame(0x8, ""), Status::Closed, 1000},
      {"a close with its status and reason", frame(0x8, std::string("\x03\xe8") + "bye " + euro), Status::Closed, 1000},
      {"a close of an application's status", frame(0x8, "\x0f\xa0"), Status::Closed, 1000},
      {"a close of one byte", frame(0x8, "\x03"), Status::Failed, 1002},
      {"a close of status 999", frame(0x8, "\x03\xe7"), Status::Failed, 1002},
      {"a close of status 1005", frame(0x8, "\x03\xed"), Status::Failed, 1002},
      {"a close of status 2999", frame(0x8, "\x0b\xb7"), Status::Failed, 1002},
      {"a close of status 5000", frame(0x8, "\x13\x88"), Status::Failed, 1002},
      {"a close whose reason is not UTF-8", frame(0x8, "\x03\xe8\xff"), Status::Failed, 1007},
      {"text of a lone continuation byte", frame(0x1, "a\x80"), Status::Failed, 1007},
      {"text of a surrogate", frame(0x1, "\xed\xa0\x80"), Status::Failed, 1007},
      {"text of an overlong form", frame(0x1, "\xc0\xaf"), Status::Failed, 1007},
      {"text ended inside a character", frame(0x1, "ok\xe2\x82"), Status::Failed, 1007},
      {"text whose character ends in the next frame", concat({frame(0x1, "a\xe2", false), frame(0x0, "\x82\xac\n")}),
       Status::Open, 1000, "a" + euro + "\n"},
      {"text ended inside a character by an empty frame", concat({frame(0x1, "a\xe2", false), frame(0x0, "")}),
       Status::Failed, 1007},
      {"binary need not be UTF-8", frame(0x2, "\xff\xfe"), Status::Open, 1000, "\xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t step : {c.stream.size(), size_t(1)}) {
      PLMWebSocket server(PLMWebSocket::Role::Server);
      PLMData payload, reply;
      Status status = Status::Open;
      for (size_t at = 0; at < c.stream.size() && status == Status::Open; at += step)
        status = server.getPayloadFromData(std::span(c.stream).subspan(at, std::min(step, c.stream.size() - at)),
                                           payload, &reply);
      EXPECT_EQ(status, c.status) << step;
      if (status != Status::Open) EXPECT_EQ(server.closeCode(), c.code) << step;
      if (status == Status::Open) EXPECT_EQ(plm_string(payload), c.text) << step;
    }
  }
}

TEST(PLMWebSocket, AServerAnswersAPingWithAnUnmaskedPongOfItsBody) {
  const uint8_t mask[4] = {1, 2, 3, 4};
  PLMWebSocket server(PLMWebSocket::Role::Server);
  PLMData payload, reply;
  const PLMData stream = concat({PLMWebSocket::constructFrame(0x9, plm_data("are you there"), mask),
                                 PLMWebSocket::constructFrame(0x1, plm_data("after"), mask)});
  EXPECT_EQ(server.getPayloadFromData(stream, payload, &reply), Status::Open);
  EXPECT_EQ(reply, PLMWebSocket::constructFrame(0xA, plm_data("are you there"), nullptr));
  EXPECT_EQ(plm_string(payload), "after");
}
