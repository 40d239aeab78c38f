// VLESS vision frames, simple-obfs TLS framing, Trojan and AnyTLS keys.
#include <gtest/gtest.h>

#include <deque>

#include "CryptoVectors.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;

namespace {

// Padding lengths handed out in order, as the generator chose them.
PLMEncryptor::PaddingLengthSource fixedPaddings(std::vector<uint16_t> lengths) {
  auto queue = std::make_shared<std::deque<uint16_t>>(lengths.begin(), lengths.end());
  return [queue](size_t, bool) -> std::optional<uint16_t> {
    if (queue->empty()) return std::nullopt;
    auto v = queue->front();
    queue->pop_front();
    return v;
  };
}
}  // namespace

TEST(PLMEncryptorVision, WriterFrames) {
  auto v = loadVectors("vision_obfs.json");
  auto uuid = hexData(v["vision"]["uuid"]);
  for (auto& e : v["vision"]["cases"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    auto state = PLMVisionState(e["state"].get<uint8_t>());
    uint32_t paddings = e["paddings"];
    auto data = e.contains("data") ? hexData(e["data"]) : pattern(e["data_pattern"].get<size_t>());
    auto frames = PLMEncryptor::vlessEncryptData(data, kPLMVLESSFlowVision, state, uuid, paddings,
                                                 PLMVisionState(e["next"].get<uint8_t>()), e["tls"].get<bool>(),
                                                 fixedPaddings(e["padding_lengths"]));
    ASSERT_TRUE(frames);
    if (e.contains("frames_hex")) {
      ASSERT_EQ(frames->size(), e["frames_hex"].size());
      for (size_t i = 0; i < frames->size(); i++) EXPECT_EQ((*frames)[i], hexData(e["frames_hex"][i]));
    } else {
      ASSERT_EQ(frames->size(), e["frames"].size());
      for (size_t i = 0; i < frames->size(); i++) {
        EXPECT_EQ((*frames)[i].size(), e["frame_lengths"][i].get<size_t>());
        EXPECT_EQ(sha256Hex((*frames)[i]), e["frames"][i].get<std::string>());
      }
    }
    EXPECT_EQ(state, e["state_after"].get<uint8_t>());
    EXPECT_EQ(paddings, e["paddings_after"].get<uint32_t>());

    // The reader gets the content back and follows the commands.
    auto readState = PLMVisionState(e["state"].get<uint8_t>());
    PLMData trailing, content;
    for (auto& f : *frames) {
      auto c = PLMEncryptor::vlessDecryptData(f, trailing, kPLMVLESSFlowVision, readState, uuid);
      ASSERT_TRUE(c);
      content.insert(content.end(), c->begin(), c->end());
    }
    EXPECT_EQ(content, data);
    EXPECT_EQ(readState, e["state_after"].get<uint8_t>());
  }
}

TEST(PLMEncryptorVision, WriterPassThroughAndStates) {
  const PLMData uuid(16, 0xAB);
  PLMVisionState s = kPLMVisionStatePadding;
  uint32_t k = 1;
  auto frames =
      *PLMEncryptor::vlessEncryptData(text("abc"), kPLMVLESSFlowVision, s, uuid, k, kPLMVisionStateNothingSent, false);
  EXPECT_EQ(frames[0][0], 1);
  EXPECT_EQ(s, kPLMVisionStatePaddingEnded);
  frames =
      *PLMEncryptor::vlessEncryptData(text("abc"), kPLMVLESSFlowVision, s, uuid, k, kPLMVisionStateNothingSent, false);
  EXPECT_EQ(frames, std::vector<PLMData>{plm_data("abc")});  // padding over: bytes as they are

  s = kPLMVisionStateNothingSent, k = 7;
  EXPECT_TRUE(
      PLMEncryptor::vlessEncryptData({}, kPLMVLESSFlowVision, s, uuid, k, kPLMVisionStateNothingSent, false)->empty());
  EXPECT_EQ(s, kPLMVisionStateNothingSent);
  EXPECT_EQ(k, 7u);
  EXPECT_EQ(PLMEncryptor::vlessEncryptData(text("x"), kPLMVLESSFlowNone, s, uuid, k, kPLMVisionStateNothingSent, false)
                ->at(0),
            plm_data("x"));
  s = PLMVisionState(4);  // not a state
  EXPECT_FALSE(
      PLMEncryptor::vlessEncryptData(text("x"), kPLMVLESSFlowVision, s, uuid, k, kPLMVisionStateNothingSent, false));
  s = kPLMVisionStateNothingSent;
  {
    FailingRandomScope failing;  // padding lengths come from the secure source too
    EXPECT_FALSE(
        PLMEncryptor::vlessEncryptData(text("x"), kPLMVLESSFlowVision, s, uuid, k, kPLMVisionStateNothingSent, false));
  }
}

TEST(PLMEncryptorVision, PaddingLengths) {
  for (int i = 0; i < 200; i++) {
    EXPECT_LE(*PLMEncryptor::vlessVisionPaddingLengthForContentLength(8170, false), 1);
    EXPECT_EQ(*PLMEncryptor::vlessVisionPaddingLengthForContentLength(8171, true), 0);
    auto p = *PLMEncryptor::vlessVisionPaddingLengthForContentLength(100, true);
    EXPECT_GE(p, 800);
    EXPECT_LE(p, 1299);
    EXPECT_LE(*PLMEncryptor::vlessVisionPaddingLengthForContentLength(100, false), 255);
  }
  EXPECT_TRUE(PLMEncryptor::vlessXRVStateIsValid(kPLMVisionStateDirect));
  EXPECT_FALSE(PLMEncryptor::vlessXRVStateIsValid(kPLMVisionStateNothingSent));
}

TEST(PLMEncryptorVision, ReaderHoldsPartialFramesAndRefusesBadOnes) {
  const PLMData uuid(16, 0x11);
  auto frame = [&](bool withUUID, uint8_t cmd, const char* content, uint16_t pad) {
    PLMData f = withUUID ? uuid : PLMData{};
    const size_t n = strlen(content);
    f.insert(f.end(), {cmd, uint8_t(n >> 8), uint8_t(n), uint8_t(pad >> 8), uint8_t(pad)});
    f.insert(f.end(), content, content + n);
    f.resize(f.size() + pad);
    return f;
  };
  auto stream = concat(
      {frame(true, 0, "one ", 10), frame(false, 0, "two ", 20), frame(false, 1, "three", 0), plm_data(" plain")});
  PLMVisionState s = kPLMVisionStateNothingSent;
  PLMData trailing;
  const size_t cut = uuid.size() + 5 + 4 + 10 + 5 + 4 + 7;  // inside the second frame's padding
  EXPECT_EQ(plm_string(*PLMEncryptor::vlessDecryptData(B(stream).first(cut), trailing, kPLMVLESSFlowVision, s, uuid)),
            "one ");
  EXPECT_EQ(trailing.size(), 5u + 4 + 7);
  EXPECT_EQ(plm_string(*PLMEncryptor::vlessDecryptData(B(stream).subspan(cut), trailing, kPLMVLESSFlowVision, s, uuid)),
            "two three plain");
  EXPECT_EQ(s, kPLMVisionStatePaddingEnded);

  s = kPLMVisionStateNothingSent;
  trailing.clear();
  EXPECT_FALSE(
      PLMEncryptor::vlessDecryptData(frame(true, 0, "x", 0), trailing, kPLMVLESSFlowVision, s, PLMData(16, 0x22)));
  s = kPLMVisionStatePadding;
  EXPECT_FALSE(PLMEncryptor::vlessDecryptData(frame(false, 3, "x", 0), trailing, kPLMVLESSFlowVision, s, uuid));
  s = kPLMVisionStatePadding;
  EXPECT_FALSE(PLMEncryptor::vlessDecryptData(concat({frame(false, 2, "x", 0), plm_data("more")}), trailing,
                                              kPLMVLESSFlowVision, s, uuid));
  s = PLMVisionState(5);
  EXPECT_FALSE(PLMEncryptor::vlessDecryptData(text("x"), trailing, kPLMVLESSFlowVision, s, uuid));
  s = kPLMVisionStateNothingSent;
  EXPECT_EQ(plm_string(*PLMEncryptor::vlessDecryptData(text("as is"), trailing, kPLMVLESSFlowNone, s, uuid)), "as is");
}

TEST(PLMEncryptorObfs, ClientHelloAndRecords) {
  auto v = loadVectors("vision_obfs.json");
  auto& e = v["obfs"];
  auto data = pattern(e["data_pattern"].get<size_t>());
  auto request = PLMEncryptor::obfsRequestWithData(data, e["host"].get<std::string>(), e["time"].get<uint32_t>(),
                                                   hexData(e["random"]), hexData(e["session_id"]));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->size(), e["request_length"].get<size_t>());
  EXPECT_EQ(sha256Hex(*request), e["request_sha256"].get<std::string>());
  auto head = hexData(e["hello_head"]);
  EXPECT_EQ(PLMData(request->begin(), request->begin() + long(head.size())), head);
  // A ClientHello carrying 14383 bytes, then one record of 5617.
  const size_t helloLength = 14383 + e["host"].get<std::string>().size() + 217;
  EXPECT_EQ((*request)[helloLength], 0x17);
  EXPECT_EQ(((*request)[helloLength + 3] << 8) | (*request)[helloLength + 4], 5617);

  auto later = *PLMEncryptor::obfsRequestWithData(data, std::nullopt);
  EXPECT_EQ(later.size(), e["later_length"].get<size_t>());
  EXPECT_EQ(sha256Hex(later), e["later_sha256"].get<std::string>());
  EXPECT_EQ(*PLMEncryptor::obfsRequestWithData({}, std::nullopt), (PLMData{0x17, 0x03, 0x03, 0x00, 0x00}));
}

TEST(PLMEncryptorObfs, ServerAnswer) {
  auto v = loadVectors("vision_obfs.json");
  auto answer = hexData(v["obfs"]["server_answer"]);
  const std::string expected = plm_string(hexData(v["obfs"]["server_payload"]));
  // Whole, and in every two-piece split: the payload comes out once, in order.
  for (size_t cut = 0; cut <= answer.size(); cut += 7) {
    PLMData held, out;
    bool first = true;
    for (B piece : {B(answer).first(cut), B(answer).subspan(cut)}) {
      auto p = PLMEncryptor::deobfsResponseWithData(piece, first, held);
      ASSERT_TRUE(p) << cut;
      if (!p->empty()) first = false;
      out.insert(out.end(), p->begin(), p->end());
    }
    EXPECT_EQ(plm_string(out), expected) << cut;
    EXPECT_TRUE(held.empty());
  }
  PLMData held;
  EXPECT_EQ(*PLMEncryptor::deobfsResponseWithData(B(answer).first(96), true, held), PLMData{});
  EXPECT_EQ(held.size(), 96u);
  held.clear();
  PLMData fifty(50, 0);
  fifty[0] = 0x16;
  EXPECT_EQ(*PLMEncryptor::deobfsResponseWithData(fifty, true, held), PLMData{});
  EXPECT_EQ(held.size(), 50u);
  held.clear();
  fifty[0] = 0x15;
  EXPECT_FALSE(PLMEncryptor::deobfsResponseWithData(fifty, true, held));
  EXPECT_FALSE(PLMEncryptor::deobfsResponseWithData(PLMData{0x16, 0x03, 0x03, 0, 1, 0}, false, held));
  // A record stream cut inside a header returns the records before it.
  PLMData records = {0x17, 0x03, 0x03, 0x00, 0x02, 'o', 'k', 0x17, 0x03};
  EXPECT_EQ(plm_string(*PLMEncryptor::deobfsResponseWithData(records, false, held)), "ok");
  EXPECT_EQ(held, (PLMData{0x17, 0x03}));
}

TEST(PLMEncryptorTrojan, KeysAndHeads) {
  auto v = loadVectors("vision_obfs.json");
  for (auto& e : v["trojan"]) {
    const std::string pw = e["password"];
    auto key = PLMEncryptor::trojanEncryptKeyFromPassword(pw);
    EXPECT_EQ(plm_string(key), e["key"].get<std::string>());
    EXPECT_EQ(key.size(), 56u);
    auto head = PLMEncryptor::trojanHandshakeDataFromProtocolHeader(hexData(e["header"]), key);
    EXPECT_EQ(head, hexData(e["handshake"]));
    EXPECT_EQ(head.size(), 70u);
    EXPECT_EQ(PLMEncryptor::hexString(PLMEncryptor::anytlsEncryptKeyFromPassword(pw)),
              e["anytls_key"].get<std::string>());
    EXPECT_EQ(PLMEncryptor::anytlsHandshakeDataFromProtocolHeader(hexData(e["header"]), key), hexData(e["header"]));
  }
}
