// Decoders of UDP-carrying streams against the generator's frames.
#include <gtest/gtest.h>

#include <map>

#include "CryptoVectors.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;
using Decoder = std::optional<PLMEncryptor::Datagrams> (*)(B, PLMData&, PLMError*);

namespace {
const std::map<std::string, Decoder>& decoders() {
  static const std::map<std::string, Decoder> m = {
      {"shadowsocks_v0", PLMEncryptor::shadowsocksUDPOverTCPDecryptData},
      {"sagernet", PLMEncryptor::sagernetUDPOverTCPDecryptData},
      {"trojan", PLMEncryptor::trojanUDPDecryptData},
      {"vless", PLMEncryptor::vlessUDPDecryptData},
      {"xudp", PLMEncryptor::vlessXUDPDecryptDecryptData},
  };
  return m;
}

void expectDatagrams(const PLMEncryptor::Datagrams& got, const nlohmann::json& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].payload, hexData(want[i][0])) << i;
    if (want[i][1].is_null()) {
      EXPECT_FALSE(got[i].fromIP) << i;
    } else {
      EXPECT_EQ(got[i].fromIP.value_or(""), want[i][1].get<std::string>()) << i;
    }
    EXPECT_EQ(got[i].fromPort, want[i][2].get<uint16_t>()) << i;
    EXPECT_FALSE(got[i].toIP);
  }
}
}  // namespace

TEST(PLMEncryptorUDP, EveryDecoderWholeAndInPieces) {
  auto v = loadVectors("udp.json");
  for (auto& [name, decode] : decoders()) {
    SCOPED_TRACE(name);
    auto& e = v["cases"][name];
    auto stream = hexData(e["stream"]);
    for (size_t step : {stream.size(), size_t(1), size_t(3), size_t(64)}) {
      PLMData trailing;
      PLMEncryptor::Datagrams all;
      for (size_t at = 0; at < stream.size(); at += step) {
        auto list = decode(B(stream).subspan(at, std::min(step, stream.size() - at)), trailing, nullptr);
        ASSERT_TRUE(list) << step << " at " << at;
        for (auto& d : *list) all.push_back(std::move(d));
      }
      expectDatagrams(all, e["datagrams"]);
      EXPECT_TRUE(trailing.empty()) << step;
    }
  }
}

TEST(PLMEncryptorUDP, CutInsideTheSecondFrame) {
  auto v = loadVectors("udp.json");
  for (auto& [name, decode] : decoders()) {
    SCOPED_TRACE(name);
    auto stream = hexData(v["cases"][name]["stream"]);
    // Find the length of the first frame by feeding prefixes until one datagram comes out.
    PLMData trailing;
    size_t firstEnd = 0;
    for (size_t n = 1; n <= stream.size(); n++) {
      PLMData t;
      auto l = decode(B(stream).first(n), t, nullptr);
      ASSERT_TRUE(l);
      if (!l->empty()) {
        firstEnd = n;
        break;
      }
    }
    ASSERT_GT(firstEnd, 0u);
    const size_t cut = firstEnd + 5;
    auto first = decode(B(stream).first(cut), trailing, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);
    // The waiting frame's bytes (an empty VLESS frame before it is consumed).
    EXPECT_GT(trailing.size(), 0u);
    EXPECT_LE(trailing.size(), 5u);
    auto rest = decode(B(stream).subspan(cut), trailing, nullptr);
    ASSERT_TRUE(rest);
    EXPECT_EQ(first->size() + rest->size(), v["cases"][name]["datagrams"].size());
  }
}

TEST(PLMEncryptorUDP, MalformedFramesFailTheWholeCall) {
  auto v = loadVectors("udp.json");
  for (auto& [name, streams] : v["malformed"].items()) {
    SCOPED_TRACE(name);
    auto decode = decoders().at(name);
    for (auto& s : streams) {
      PLMData trailing;
      PLMError error;
      auto list = decode(hexData(s), trailing, &error);
      EXPECT_FALSE(list) << s;
      EXPECT_TRUE(trailing.empty());
      EXPECT_EQ(error.domain, kPLMEncryptorErrorDomain);
      EXPECT_FALSE(error.message.empty());
    }
  }
}

TEST(PLMEncryptorUDP, EmptyInput) {
  for (auto& [name, decode] : decoders()) {
    PLMData trailing;
    auto list = decode({}, trailing, nullptr);
    ASSERT_TRUE(list) << name;
    EXPECT_TRUE(list->empty());
  }
}

TEST(PLMEncryptorUDP, DataCarryingXUDPFramesAreSteppedOver) {
  // An end frame with data, then a keep frame: the keep frame must be read from
  // its true start, not from inside the end frame's data.
  PLMData stream = {0x00, 0x04, 0x00, 0x00, 0x03, 0x01, 0x00, 0x06, 0x00, 0x04, 0x02, 0x01, 0x02, 0x00};
  PLMData keep = {0x00, 0x0C, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x35, 0x01, 1, 1, 1, 1, 0x00, 0x02, 'h', 'i'};
  stream.insert(stream.end(), keep.begin(), keep.end());
  PLMData trailing;
  auto list = PLMEncryptor::vlessXUDPDecryptDecryptData(stream, trailing);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(plm_string((*list)[0].payload), "hi");
  EXPECT_EQ((*list)[0].fromIP.value_or(""), "1.1.1.1");
  EXPECT_EQ((*list)[0].fromPort, 53);
}
