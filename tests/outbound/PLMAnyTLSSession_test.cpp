// The AnyTLS session: what goes out (authentication, settings, streams, padding) and
// what comes in (frames cut anywhere, events, failures).
#include "outbound/PLMAnyTLSSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "PLMAnyTLSVectors.h"
#include "fuzz/FuzzAnyTLS.h"
#include "outbound/PLMAnyTLSFrame.h"

namespace {

using plm::test::anytlsPattern;
using plm::test::anytlsVector;
using plm::test::expectMatchesVector;
using plm::test::hexFromBytes;
using Session = PLMAnyTLSSession;
using Chunks = Session::Chunks;

constexpr const char* kClient = "Pellumo/1.0.0";

PLMData frame(uint8_t command, uint32_t streamID, std::string_view data = {}) {
  return *PLMAnyTLSFrame::frame(command, streamID, plm_data(data));
}

PLMData join(std::initializer_list<PLMData> parts) {
  PLMData out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

PLMAnyTLSRandomDraw fixedDraw(bool high) {
  return [high](uint32_t bound) { return std::optional<uint32_t>(high ? bound - 1 : 0); };
}

// A session whose scheme is `schemeText`, stored under a tag of its own.
std::unique_ptr<Session> sessionWithScheme(const std::string& tag, std::string_view schemeText) {
  auto scheme = PLMAnyTLSPaddingScheme::schemeWithText(schemeText);
  EXPECT_TRUE(scheme) << schemeText;
  Session::setPaddingScheme(scheme, tag);
  auto session = std::make_unique<Session>("secret", tag, kClient);
  session->setRandomDrawForTesting(fixedDraw(false));
  return session;
}

// A session with stream 1 open, as after its first send.
std::unique_ptr<Session> openSession() {
  auto session = std::make_unique<Session>("secret", "", kClient);
  session->setState(Session::kStateStreamOpen);
  session->setStreamIndex(1);
  return session;
}

struct Event {
  Session::Event kind;
  PLMData data;
  bool operator==(const Event&) const = default;
};

struct Reader {
  std::vector<Event> events;
  Session::EventHandler handler() {
    return [this](Session::Event kind, std::span<const uint8_t> data) {
      events.push_back({kind, PLMData(data.begin(), data.end())});
    };
  }
};

// ---- Writing ----

TEST(PLMAnyTLSSession, WholeConnectionsMatchTheIndependentClient) {
  const std::vector<size_t> later = {1200, 0, 20, 700, 3, 5, 9, 70000};
  for (const char* policy : {"low", "high"}) {
    for (size_t firstLength : {size_t(50), size_t(300)}) {
      const std::string prefix = std::string("connection/") + policy + "/" + std::to_string(firstLength) + "/";
      Session session("secret", "", kClient);
      session.setRandomDrawForTesting(fixedDraw(std::string(policy) == "high"));
      std::vector<Chunks> sends;
      sends.push_back(*session.buildOutboundChunks(std::vector<PLMData>{anytlsPattern(firstLength)}));
      for (size_t n : later) sends.push_back(*session.buildOutboundChunks(std::vector<PLMData>{anytlsPattern(n)}));
      for (size_t i = 0; i < sends.size(); i++) {
        const std::string send = prefix + "send" + std::to_string(i) + "/";
        ASSERT_EQ(sends[i].size(), anytlsVector(send + "count").at(0)) << send;
        for (size_t j = 0; j < sends[i].size(); j++)
          expectMatchesVector(send + "chunk" + std::to_string(j), sends[i][j]);
      }
      EXPECT_FALSE(session.sendPadding()) << "the default scheme stops at 8";
      EXPECT_EQ(session.pktCounter(), 8u);
    }
  }
}

TEST(PLMAnyTLSSession, FirstSendAnnouncesItselfAndOpensStreamOne) {
  Session session("secret", "", kClient);
  session.setRandomDrawForTesting(fixedDraw(true));
  const auto chunks = session.buildOutboundChunks(std::vector<PLMData>{plm_data("GET")});
  ASSERT_TRUE(chunks);
  ASSERT_GE(chunks->size(), 2u);
  // 32-byte hash, 2-byte length 30, 30 zero bytes.
  EXPECT_EQ(chunks->front().size(), 64u);
  EXPECT_EQ(PLMData(chunks->front().begin(), chunks->front().begin() + 32),
            PLMEncryptor::anytlsEncryptKeyFromPassword("secret"));
  PLMData rest;
  for (size_t i = 1; i < chunks->size(); i++) rest.insert(rest.end(), (*chunks)[i].begin(), (*chunks)[i].end());
  const std::string settings =
      std::string("v=2\nclient=") + kClient + "\npadding-md5=" + PLMAnyTLSPaddingScheme::defaultScheme()->md5Hex();
  const PLMData frames =
      join({frame(PLMAnyTLSCommand::kClientSettings, 0, settings), frame(PLMAnyTLSCommand::kOpenStream, 1),
            frame(PLMAnyTLSCommand::kStreamData, 1, "GET")});
  ASSERT_GE(rest.size(), frames.size());
  EXPECT_EQ(PLMData(rest.begin(), rest.begin() + long(frames.size())), frames);
  EXPECT_EQ(session.state(), Session::kStateStreamOpen);
  EXPECT_EQ(session.streamIndex(), 1u);
  EXPECT_EQ(Session::clientIdentification().rfind("Pellumo/", 0), 0u);
}

// The first data send with the default scheme: settings, open and 50 data bytes are
// 140 bytes, shaped by a packet-1 size s in [100, 400).
TEST(PLMAnyTLSSession, FirstSendSizeRules) {
  struct Case {
    uint32_t offset;  // s = 100 + offset
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {0, {100, 40}},               // s below the frames: cut, the rest follows unpadded
      {39, {139, 1}}, {40, {140}},  // s equal to the frames: no room for a waste frame
      {47, {140}},                  // 1..7 bytes short of s: a waste header would not fit, so unpadded
      {48, {148}},                  // the smallest waste frame, no data
      {299, {399}},                 // max - 1, the largest size a range draws
  };
  for (const auto& c : cases) {
    Session session("secret", "", kClient);
    session.setRandomDrawForTesting([&c](uint32_t bound) {
      EXPECT_EQ(bound, 300u);
      return std::optional<uint32_t>(c.offset);
    });
    const auto chunks = session.buildOutboundChunks(std::vector<PLMData>{anytlsPattern(50)});
    ASSERT_TRUE(chunks);
    std::vector<size_t> sizes;
    for (size_t i = 1; i < chunks->size(); i++) sizes.push_back((*chunks)[i].size());
    EXPECT_EQ((*chunks)[0].size(), 64u);
    EXPECT_EQ(sizes, c.sizes) << "offset " << c.offset;
  }
}

struct SplitCase {
  const char* entry;  // the scheme line for packet 1
  size_t length;
  std::vector<size_t> sizes;
};

TEST(PLMAnyTLSSession, SplitRules) {
  const SplitCase cases[] = {
      {"1=100-100", 50, {100}},
      {"1=100-100", 92, {100}},  // 92 + an 8-byte waste frame with one zero byte
      {"1=100-100", 93, {93}},   // 7 bytes short: unpadded
      {"1=100-100", 99, {99}},
      {"1=100-100", 100, {100}},
      {"1=100-100", 101, {100, 1}},   // what no size covers goes out last
      {"1=100-100", 0, {107}},        // nothing to send: one waste frame of s zero bytes
      {"1=10-10,c,20-20", 5, {5}},    // the check mark ends the packet once all went out
      {"1=10-10,20-20", 5, {5, 27}},  // without it the next size is pure padding
      {"1=10-10,c,20-20", 25, {10, 15}},
      {"1=10-10,c,20-20", 40, {10, 20, 10}},
      {"1=c", 0, {}},
      {"1=c,5-5", 0, {}},
      {"1=c,5-5", 3, {3}},
      {"2=10-10", 30, {30}},  // no entry for packet 1: one chunk
      {"2=10-10", 0, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string tag = "split-" + std::to_string(n++);
    auto session = sessionWithScheme(tag, std::string("stop=9\n") + c.entry);
    PLMData bytes = anytlsPattern(c.length);
    const PLMData original = bytes;
    Chunks chunks;
    ASSERT_TRUE(session->splitBytes(bytes, 1, chunks));
    EXPECT_TRUE(bytes.empty());
    std::vector<size_t> sizes;
    PLMData joined;
    for (const auto& chunk : chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.entry << " with " << c.length;
    // The data first, in order, then only waste frames of zero bytes.
    ASSERT_GE(joined.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), joined.begin())) << c.entry;
    for (size_t at = original.size(); at < joined.size();) {
      const auto view = PLMAnyTLSFrame::frameAtStart(std::span<const uint8_t>(joined).subspan(at));
      ASSERT_TRUE(view) << c.entry;
      EXPECT_EQ(view->command, PLMAnyTLSCommand::kWaste);
      EXPECT_EQ(view->streamID, 0u);
      EXPECT_TRUE(std::all_of(view->data.begin(), view->data.end(), [](uint8_t b) { return b == 0; }));
      at += view->frameLength();
    }
  }
}

TEST(PLMAnyTLSSession, PaddingStopsAtTheSchemesStop) {
  auto session = sessionWithScheme("stop-two", "stop=2\n0=5-5\n1=50-50\n2=50-50");
  auto first = session->buildOutboundChunks(std::vector<PLMData>{plm_data("a")});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at(0).size(), 32u + 2 + 5);
  ASSERT_EQ(first->size(), 3u) << "send 1 is shaped: cut at 50, then the rest";
  EXPECT_EQ(first->at(1).size(), 50u);
  EXPECT_TRUE(session->sendPadding());
  const auto second = session->buildOutboundChunks(std::vector<PLMData>{plm_data("b")});
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front(), frame(PLMAnyTLSCommand::kStreamData, 1, "b")) << "send 2 is not";
  EXPECT_FALSE(session->sendPadding());
  EXPECT_EQ(session->pktCounter(), 2u);
  EXPECT_TRUE(session->buildOutboundChunks(std::vector<PLMData>{})->empty()) << "no bytes, no chunk";
  EXPECT_EQ(session->pktCounter(), 2u) << "the counter stops with the padding";
}

TEST(PLMAnyTLSSession, AuthenticationPaddingComesFromPacketZero) {
  struct Case {
    const char* scheme;
    size_t authLength;
  };
  const Case cases[] = {
      {"stop=2\n0=30-30", 64},
      {"stop=2\n0=c,30-30", 34},  // a check mark first: no padding
      {"stop=2\n1=30-30", 34},    // no entry 0
      {"stop=2\n0=16384-16384", 34 + 16384},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto session = sessionWithScheme("auth-" + std::to_string(n++), c.scheme);
    const auto chunks = session->buildOutboundChunks(std::vector<PLMData>{plm_data("x")});
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->front().size(), c.authLength) << c.scheme;
  }
}

TEST(PLMAnyTLSSession, RawFramesAreShapedButNotWrapped) {
  auto session = sessionWithScheme("raw", "stop=4\n2=20-20");
  PLMError error;
  const PLMData heartbeat = frame(PLMAnyTLSCommand::kHeartbeatResponse, 5);
  EXPECT_FALSE(session->buildOutboundRawFrames(std::vector<PLMData>{heartbeat}, &error))
      << "nothing may precede the authentication record";
  EXPECT_EQ(error.code, PLMAnyTLSError::kNotAuthenticated);
  EXPECT_EQ(session->state(), Session::kStateNew);
  ASSERT_TRUE(session->buildOutboundChunks(std::vector<PLMData>{plm_data("x")}));
  const auto chunks = session->buildOutboundRawFrames(std::vector<PLMData>{heartbeat, {}});
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ(chunks->front(), join({heartbeat, *PLMAnyTLSFrame::frame(PLMAnyTLSCommand::kWaste, 0, PLMData(6))}));
  EXPECT_EQ(session->pktCounter(), 2u) << "raw sends count as packets";
}

TEST(PLMAnyTLSSession, CloseFrameOnlyForAnOpenStream) {
  Session session("secret", "", kClient);
  EXPECT_FALSE(session.buildCloseStreamFrame());
  session.setRandomDrawForTesting(fixedDraw(false));
  ASSERT_TRUE(session.buildOutboundChunks(std::vector<PLMData>{plm_data("x")}));
  EXPECT_EQ(hexFromBytes(*session.buildCloseStreamFrame()), "03000000010000");
  session.setState(Session::kStateStreamClosed);
  EXPECT_FALSE(session.buildCloseStreamFrame());
}

TEST(PLMAnyTLSSession, ClosedStreamRefusesPayloadUntilReused) {
  auto session = sessionWithScheme("reuse", "stop=1");
  ASSERT_TRUE(session->buildOutboundChunks(std::vector<PLMData>{plm_data("one")}));
  Reader reader;
  ASSERT_TRUE(session->consumeInbound(frame(PLMAnyTLSCommand::kCloseStream, 1), reader.handler()));
  EXPECT_EQ(reader.events, (std::vector<Event>{{Session::kEventStreamClosed, {}}}));
  EXPECT_EQ(session->state(), Session::kStateStreamClosed);

  // The bytes would have nowhere to go: a failure, not an empty success.
  PLMError error;
  EXPECT_FALSE(session->buildOutboundChunks(std::vector<PLMData>{plm_data("two")}, &error));
  EXPECT_EQ(error.code, PLMAnyTLSError::kStreamClosed);
  EXPECT_TRUE(session->buildOutboundChunks(std::vector<PLMData>{{}})->empty());
  EXPECT_EQ(session->state(), Session::kStateStreamClosed);

  session->reuseSession();
  EXPECT_EQ(session->state(), Session::kStateAuthenticated);
  const auto chunks = session->buildOutboundChunks(std::vector<PLMData>{plm_data("two")});
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 1u) << "no second authentication or settings";
  EXPECT_EQ(chunks->front(),
            join({frame(PLMAnyTLSCommand::kOpenStream, 2), frame(PLMAnyTLSCommand::kStreamData, 2, "two")}));
  EXPECT_EQ(session->streamIndex(), 2u);
  // Stream 2 now reads; stream 1's late data does not.
  const auto payload = session->consumeInbound(
      join({frame(PLMAnyTLSCommand::kStreamData, 1, "old"), frame(PLMAnyTLSCommand::kStreamData, 2, "new")}),
      reader.handler());
  EXPECT_EQ(*payload, plm_data("new"));
}

TEST(PLMAnyTLSSession, FailingRandomSourceFailsTheSend) {
  Session session("secret", "", kClient);
  session.setRandomDrawForTesting([](uint32_t) { return std::optional<uint32_t>(); });
  PLMError error;
  EXPECT_FALSE(session.buildOutboundChunks(std::vector<PLMData>{plm_data("x")}, &error));
  EXPECT_EQ(error.code, PLMAnyTLSError::kRandomFailure);
  EXPECT_EQ(session.state(), Session::kStateFailed);
  EXPECT_FALSE(session.buildOutboundChunks(std::vector<PLMData>{plm_data("x")}));
  EXPECT_FALSE(session.consumeInbound(frame(PLMAnyTLSCommand::kStreamData, 1, "x"), nullptr));
}

TEST(PLMAnyTLSSession, SessionsStartFromTheSchemeStoredForTheirTag) {
  Session::setPaddingScheme(nullptr, "fresh-tag");
  EXPECT_EQ(Session("p", "fresh-tag").paddingScheme(), PLMAnyTLSPaddingScheme::defaultScheme());
  auto scheme = PLMAnyTLSPaddingScheme::schemeWithText("stop=3\n1=40-40");
  Session::setPaddingScheme(scheme, "fresh-tag");
  Session session("p", "fresh-tag", kClient);
  EXPECT_EQ(session.paddingScheme(), scheme);
  const auto chunks = session.buildOutboundChunks(std::vector<PLMData>{plm_data("x")});
  std::string all;
  for (size_t i = 1; i < chunks->size(); i++) all.append((*chunks)[i].begin(), (*chunks)[i].end());
  EXPECT_NE(all.find("padding-md5=" + scheme->md5Hex()), std::string::npos);
  EXPECT_EQ(chunks->front().size(), 34u) << "this scheme pads no authentication";
  Session::setPaddingScheme(nullptr, "fresh-tag");
}

// ---- Reading ----

TEST(PLMAnyTLSSession, InboundFrames) {
  namespace cmd = PLMAnyTLSCommand;
  struct Case {
    const char* name;
    PLMData input;
    std::string payload;
    std::vector<Event> events;
    Session::State state;
    size_t leftOver = 0;  // bytes waiting for the next call
  };
  const PLMData heartbeatAnswer = {0x09, 0, 0, 0, 0x05, 0, 0};
  const Case cases[] = {
      {"data of the current stream",
       join({frame(cmd::kStreamData, 1, "ab"), frame(cmd::kStreamData, 1, "cd")}),
       "abcd",
       {},
       Session::kStateStreamOpen},
      {"data of another stream", frame(cmd::kStreamData, 2, "ab"), "", {}, Session::kStateStreamOpen},
      {"empty data, waste and heartbeat answers",
       join({frame(cmd::kStreamData, 1), frame(cmd::kWaste, 0, "\0\0\0"), frame(cmd::kHeartbeatResponse, 1)}),
       "",
       {},
       Session::kStateStreamOpen},
      {"heartbeat request",
       join({frame(cmd::kHeartbeatRequest, 5), frame(cmd::kStreamData, 1, "x")}),
       "x",
       {{Session::kEventSendBack, heartbeatAnswer}},
       Session::kStateStreamOpen},
      {"stream open answer",
       frame(cmd::kStreamOpenAnswer, 1),
       "",
       {{Session::kEventStreamOpen, {}}},
       Session::kStateStreamOpen},
      {"stream open answer for another stream",
       frame(cmd::kStreamOpenAnswer, 9, "no"),
       "",
       {},
       Session::kStateStreamOpen},
      {"stream refused",
       join({frame(cmd::kStreamOpenAnswer, 1, "refused"), frame(cmd::kStreamData, 1, "x")}),
       "",
       {{Session::kEventStreamClosed, {}}},
       Session::kStateStreamClosed,
       8},
      {"close after data, frames behind wait",
       join({frame(cmd::kStreamData, 1, "last"), frame(cmd::kCloseStream, 1), frame(cmd::kHeartbeatRequest, 1)}),
       "last",
       {{Session::kEventStreamClosed, {}}},
       Session::kStateStreamClosed,
       7},
      {"close of another stream", frame(cmd::kCloseStream, 2), "", {}, Session::kStateStreamOpen},
      {"server settings",
       join({frame(cmd::kServerSettings, 0, "v=2"), frame(cmd::kServerSettings, 0)}),
       "",
       {{Session::kEventServerSettings, plm_data("v=2")}},
       Session::kStateStreamOpen},
      {"alert keeps the data before it",
       join({frame(cmd::kStreamData, 1, "ok"), frame(cmd::kAlert, 0, "bad password"), frame(cmd::kStreamData, 1, "z")}),
       "ok",
       {{Session::kEventSessionFailed, plm_data("bad password")}},
       Session::kStateFailed,
       8},
      {"alert without text", frame(cmd::kAlert, 0), "", {{Session::kEventSessionFailed, {}}}, Session::kStateFailed},
  };
  for (const auto& c : cases) {
    auto session = openSession();
    Reader reader;
    const auto payload = session->consumeInbound(c.input, reader.handler());
    ASSERT_TRUE(payload) << c.name;
    EXPECT_EQ(*payload, plm_data(c.payload)) << c.name;
    EXPECT_EQ(reader.events, c.events) << c.name;
    EXPECT_EQ(session->state(), c.state) << c.name;
    EXPECT_EQ(session->inboundBufferedLength(), c.leftOver) << c.name;
  }
}

TEST(PLMAnyTLSSession, UnknownCommandsFailTheSessionAndDropTheCall) {
  // Commands only a client sends are as unknown to the reader as new ones.
  for (uint8_t command : {uint8_t(1), uint8_t(4), uint8_t(11), uint8_t(255)}) {
    auto session = openSession();
    Reader reader;
    PLMError error;
    const PLMData input = join({frame(PLMAnyTLSCommand::kStreamData, 1, "lost"), frame(command, 1)});
    EXPECT_FALSE(session->consumeInbound(input, reader.handler(), &error)) << int(command);
    EXPECT_EQ(error.code, PLMAnyTLSError::kInvalidFrame);
    EXPECT_EQ(reader.events, (std::vector<Event>{{Session::kEventSessionFailed, {}}}));
    EXPECT_EQ(session->state(), Session::kStateFailed);
    // Nothing is read or built any more.
    EXPECT_FALSE(session->consumeInbound(frame(PLMAnyTLSCommand::kStreamData, 1, "x"), reader.handler()));
    EXPECT_FALSE(session->buildOutboundChunks(std::vector<PLMData>{plm_data("x")}));
    EXPECT_FALSE(session->buildOutboundRawFrames(std::vector<PLMData>{plm_data("x")}));
    EXPECT_TRUE(session->buildOutboundChunks(std::vector<PLMData>{})->empty());
  }
}

TEST(PLMAnyTLSSession, DataBeforeAStreamOpensIsIgnored) {
  Session session("secret", "", kClient);
  for (auto state : {Session::kStateNew, Session::kStateAuthenticated, Session::kStateStreamClosed}) {
    session.setState(state);
    session.setStreamIndex(0);
    EXPECT_TRUE(session.consumeInbound(frame(PLMAnyTLSCommand::kStreamData, 0, "x"), nullptr)->empty());
    EXPECT_EQ(session.state(), state);
  }
}

TEST(PLMAnyTLSSession, FramesCutAnywhereAreReassembled) {
  const PLMData stream =
      join({frame(PLMAnyTLSCommand::kStreamData, 1, "hello "), frame(PLMAnyTLSCommand::kHeartbeatRequest, 3),
            frame(PLMAnyTLSCommand::kStreamData, 1, "world")});
  // Every pair of cut points: three calls.
  for (size_t a = 0; a <= stream.size(); a++) {
    for (size_t b = a; b <= stream.size(); b++) {
      auto session = openSession();
      Reader reader;
      PLMData payload;
      for (auto [from, to] : {std::pair{size_t(0), a}, std::pair{a, b}, std::pair{b, stream.size()}}) {
        const PLMData piece(stream.begin() + long(from), stream.begin() + long(to));
        const auto got = session->consumeInbound(piece, reader.handler());
        ASSERT_TRUE(got);
        payload.insert(payload.end(), got->begin(), got->end());
      }
      ASSERT_EQ(payload, plm_data("hello world")) << a << "," << b;
      ASSERT_EQ(reader.events.size(), 1u);
      ASSERT_EQ(session->inboundBufferedLength(), 0u);
    }
  }
  // A header cut after 4 bytes waits.
  auto session = openSession();
  const PLMData data = frame(PLMAnyTLSCommand::kStreamData, 1, "abc");
  EXPECT_TRUE(session->consumeInbound(std::span<const uint8_t>(data).first(4), nullptr)->empty());
  EXPECT_EQ(session->inboundBufferedLength(), 4u);
  EXPECT_TRUE(session->consumeInbound({}, nullptr)->empty());
  EXPECT_EQ(*session->consumeInbound(std::span<const uint8_t>(data).subspan(4), nullptr), plm_data("abc"));
}

TEST(PLMAnyTLSSession, ServerPaddingSchemeIsKeptForLaterSessions) {
  const std::string tag = "pushed";
  Session::setPaddingScheme(nullptr, tag);
  const std::string pushed = "stop=3\n1=60-60";
  struct Step {
    std::string data;
    bool stored;  // the table holds `pushed` afterwards
  };
  const Step steps[] = {
      {"", false},                                                       // empty: nothing
      {"stop=0", false},                                                 // malformed: ignored
      {std::string(PLMAnyTLSPaddingScheme::kDefaultSchemeText), false},  // same as ours
      {pushed, true},
      {"garbage", true},  // the previous one stays
  };
  for (const auto& step : steps) {
    Session session("secret", tag, kClient);
    session.setState(Session::kStateStreamOpen);
    session.setStreamIndex(1);
    const auto before = session.paddingScheme();
    Reader reader;
    ASSERT_TRUE(session.consumeInbound(frame(PLMAnyTLSCommand::kUpdatePaddingScheme, 0, step.data), reader.handler()));
    EXPECT_TRUE(reader.events.empty());
    EXPECT_EQ(session.paddingScheme(), before) << "the running session keeps the scheme it announced";
    const auto stored = Session::paddingSchemeForServerTag(tag);
    if (step.stored) {
      ASSERT_TRUE(stored) << step.data;
      EXPECT_EQ(stored->md5Hex(), PLMEncryptor::md5StringOfString(pushed));
    } else {
      EXPECT_FALSE(stored) << step.data;
    }
  }
  EXPECT_EQ(Session("secret", tag).paddingScheme()->stop(), 3u);
  Session::setPaddingScheme(nullptr, tag);
}

// ---- Robustness (meant for the sanitizer build) ----

std::vector<PLMData> seeds() {
  std::vector<PLMData> out;
  for (auto& e : std::filesystem::directory_iterator(plm::test::fixturePath("fuzz/corpus/anytls_frames"))) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(PLMAnyTLSSession, SeedsTruncatedAndMutated) {
  const auto corpus = seeds();
  ASSERT_GE(corpus.size(), 5u);
  std::mt19937 rng(1234);
  for (const auto& seed : corpus) {
    for (size_t n = 0; n <= seed.size(); n++) plm::fuzz::anytlsFrames(seed.data(), n);
    for (int round = 0; round < 200; round++) {
      PLMData mutated = seed;
      for (int k = 0; k < 1 + int(rng() % 4); k++) mutated[rng() % mutated.size()] = uint8_t(rng());
      plm::fuzz::anytlsFrames(mutated.data(), mutated.size());
    }
  }
}

// A scheme the fuzz input pushes must stay under the driver's own tag and be gone
// when the next input starts, or it would shape the sends of other tests.
TEST(PLMAnyTLSSession, FuzzDriverKeepsPushedSchemesToItself) {
  PLMData input = {0, 1 << 1};  // one read, frames, stream 1 open
  const PLMData update = frame(PLMAnyTLSCommand::kUpdatePaddingScheme, 0, "stop=3\n1=40-40");
  input.insert(input.end(), update.begin(), update.end());
  plm::fuzz::anytlsFrames(input.data(), input.size());
  ASSERT_TRUE(Session::paddingSchemeForServerTag(plm::fuzz::kFramesTag)) << "the input did not push its scheme";
  EXPECT_FALSE(Session::paddingSchemeForServerTag(""));
  EXPECT_EQ(Session("secret", "").paddingScheme(), PLMAnyTLSPaddingScheme::defaultScheme());
  plm::fuzz::anytlsFrames(nullptr, 0);
  EXPECT_FALSE(Session::paddingSchemeForServerTag(plm::fuzz::kFramesTag));
}

TEST(PLMAnyTLSSession, RandomInput) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; round++) {
    PLMData input(rng() % 600);
    for (auto& b : input) b = uint8_t(rng());
    // Mostly small lengths, so that whole frames occur.
    for (size_t i = 7; i < input.size(); i += 9) input[i - 2] = 0;
    plm::fuzz::anytlsFrames(input.data(), input.size());
  }
}

}  // namespace
