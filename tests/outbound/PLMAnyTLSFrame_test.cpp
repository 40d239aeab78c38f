// AnyTLS frames against bytes written from the public protocol description.
#include "outbound/PLMAnyTLSFrame.h"

#include <gtest/gtest.h>

#include "PLMAnyTLSVectors.h"
#include "outbound/PLMAnyTLSPaddingScheme.h"

namespace {

using plm::test::anytlsPattern;
using plm::test::anytlsVector;
using plm::test::expectMatchesVector;

struct FrameCase {
  const char* vector;
  uint8_t command;
  uint32_t streamID;
  PLMData data;
};

std::vector<FrameCase> frameCases() {
  const std::string settings =
      "v=2\nclient=Pellumo/1.0.0\npadding-md5=" + PLMAnyTLSPaddingScheme::defaultScheme()->md5Hex();
  return {
      {"frame/waste", PLMAnyTLSCommand::kWaste, 0, PLMData(5, 0)},
      {"frame/open", PLMAnyTLSCommand::kOpenStream, 1, {}},
      {"frame/data", PLMAnyTLSCommand::kStreamData, 0x01020304, plm_data("hello")},
      {"frame/close", PLMAnyTLSCommand::kCloseStream, 7, {}},
      {"frame/settings", PLMAnyTLSCommand::kClientSettings, 0, plm_data(settings)},
      {"frame/alert", PLMAnyTLSCommand::kAlert, 0, plm_data("auth failed")},
      {"frame/update_padding", PLMAnyTLSCommand::kUpdatePaddingScheme, 0, plm_data("stop=3\n1=50-50")},
      {"frame/open_answer", PLMAnyTLSCommand::kStreamOpenAnswer, 0xFFFFFFFF, {}},
      {"frame/heartbeat_request", PLMAnyTLSCommand::kHeartbeatRequest, 5, {}},
      {"frame/heartbeat_response", PLMAnyTLSCommand::kHeartbeatResponse, 5, {}},
      {"frame/server_settings", PLMAnyTLSCommand::kServerSettings, 0, plm_data("v=2")},
      {"frame/data_max", PLMAnyTLSCommand::kStreamData, 2, anytlsPattern(65535)},
  };
}

TEST(PLMAnyTLSFrame, EncodesEveryCommandAsThePeerExpects) {
  for (const auto& c : frameCases()) {
    const auto frame = PLMAnyTLSFrame::frame(c.command, c.streamID, c.data);
    ASSERT_TRUE(frame) << c.vector;
    expectMatchesVector(c.vector, *frame);
  }
  PLMData waste;
  ASSERT_TRUE(PLMAnyTLSFrame::appendWasteFrame(waste, 5));
  expectMatchesVector("frame/waste", waste);
}

TEST(PLMAnyTLSFrame, DecodesEveryCommandInPlace) {
  for (const auto& c : frameCases()) {
    if (c.data.size() > 1024) continue;  // only its digest is in the vector file
    const PLMData bytes = anytlsVector(c.vector);
    const auto view = PLMAnyTLSFrame::frameAtStart(bytes);
    ASSERT_TRUE(view) << c.vector;
    EXPECT_EQ(view->command, c.command) << c.vector;
    EXPECT_EQ(view->streamID, c.streamID) << c.vector;
    EXPECT_EQ(PLMData(view->data.begin(), view->data.end()), c.data) << c.vector;
    EXPECT_EQ(view->frameLength(), bytes.size()) << c.vector;
    EXPECT_EQ(view->data.data(), bytes.data() + 7) << "read in place";
  }
}

TEST(PLMAnyTLSFrame, IncompleteFramesWaitAtEveryCut) {
  const PLMData bytes = anytlsVector("frame/data");  // 7 + 5 bytes
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    EXPECT_FALSE(PLMAnyTLSFrame::frameAtStart(std::span<const uint8_t>(bytes).first(cut))) << cut;
  }
  // A length field that promises more than is there, at the largest length.
  const PLMData header = {2, 0, 0, 0, 1, 0xFF, 0xFF};
  EXPECT_FALSE(PLMAnyTLSFrame::frameAtStart(header));
  // Bytes behind a whole frame are not part of it.
  PLMData twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(PLMAnyTLSFrame::frameAtStart(twice)->frameLength(), bytes.size());
}

TEST(PLMAnyTLSFrame, RefusesDataLongerThanTheLengthField) {
  PLMData out = {9};
  EXPECT_FALSE(PLMAnyTLSFrame::appendFrame(out, PLMAnyTLSCommand::kStreamData, 1, PLMData(65536)));
  EXPECT_FALSE(PLMAnyTLSFrame::appendWasteFrame(out, 65536));
  EXPECT_EQ(out, PLMData{9}) << "nothing appended";
  EXPECT_FALSE(PLMAnyTLSFrame::frame(PLMAnyTLSCommand::kAlert, 0, PLMData(70000)));
}

TEST(PLMAnyTLSFrame, LongPayloadsBecomeSeveralDataFrames) {
  for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(140000)}) {
    PLMData out;
    const PLMData payload = anytlsPattern(size);
    PLMAnyTLSFrame::appendStreamData(out, 3, payload);
    PLMData joined;
    size_t frames = 0;
    for (size_t at = 0; at < out.size(); frames++) {
      const auto view = PLMAnyTLSFrame::frameAtStart(std::span<const uint8_t>(out).subspan(at));
      ASSERT_TRUE(view);
      EXPECT_EQ(view->command, PLMAnyTLSCommand::kStreamData);
      EXPECT_EQ(view->streamID, 3u);
      EXPECT_FALSE(view->data.empty());
      joined.insert(joined.end(), view->data.begin(), view->data.end());
      at += view->frameLength();
    }
    EXPECT_EQ(joined, payload) << size;
    EXPECT_EQ(frames, (size + 65534) / 65535) << size;
  }
}

TEST(PLMAnyTLSFrame, AuthenticationRecord) {
  const PLMData hash = PLMEncryptor::anytlsEncryptKeyFromPassword("password");
  expectMatchesVector("auth/password_30", *PLMAnyTLSFrame::authenticationRecord(hash, 30));
  EXPECT_EQ(PLMAnyTLSFrame::authenticationRecord(hash, 0)->size(), 34u);
  EXPECT_FALSE(PLMAnyTLSFrame::authenticationRecord(PLMData(31), 0));
}

}  // namespace
