// ML-KEM-768 against an independent implementation (@noble/post-quantum under node):
// the same seeds give the same keys, the same messages the same ciphertexts and
// secrets, and each side decapsulates what the other sealed, including the
// implicit-rejection secret of a damaged ciphertext.
#include "crypto/PLMMLKEM768.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "PLMTestSupport.h"

using namespace plm::test;
using json = nlohmann::json;

namespace {

// Sends every request to the node peer in one run and answers its replies in order.
std::vector<json> askPeer(const std::vector<json>& requests) {
  std::string base = "/tmp/plm-mlkem-" + std::to_string(getpid());
  {
    std::ofstream out(base + ".in");
    for (const auto& r : requests) out << r.dump() << "\n";
  }
  std::string output;
  int rc = runCommand("node " + fixturePath("peers/mlkem768_peer.js") + " < " + base + ".in", &output);
  unlink((base + ".in").c_str());
  EXPECT_EQ(rc, 0) << "the node peer failed";
  std::vector<json> replies;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) replies.push_back(json::parse(line));
  }
  EXPECT_EQ(replies.size(), requests.size());
  return replies;
}

PLMData seedOf(uint8_t start) {
  PLMData seed(64);
  for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(start + i * 7);
  return seed;
}

}  // namespace

class PLMMLKEM768Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    PLM_REQUIRE_PROGRAM("node");
    ASSERT_EQ(access((nodePeersDirectory() + "/node_modules/@noble/post-quantum/package.json").c_str(), R_OK), 0)
        << "@noble/post-quantum is not installed (run scripts/install-node-peers.sh)";
  }
};

TEST_F(PLMMLKEM768Peer, KeysCiphertextsAndSecretsAgreeByteForByte) {
  struct Case {
    PLMData seed, message;
  };
  std::vector<Case> cases = {
      {PLMData(64, 0), PLMData(32, 0)}, {seedOf(1), PLMData(32, 0xff)}, {seedOf(200), seedOf(9)}};
  cases.back().message.resize(32);
  for (int i = 0; i < 3; i++) cases.push_back({randomBytes(64), randomBytes(32)});

  std::vector<json> requests;
  std::vector<PLMMLKEM768::KeyPair> ours;
  std::vector<PLMMLKEM768::Encapsulation> sealed;
  for (const auto& c : cases) {
    auto pair = PLMMLKEM768::keyPairFromSeed(c.seed);
    ASSERT_TRUE(pair);
    auto encapsulation = PLMMLKEM768::encapsulate(pair->encapsulationKey, c.message);
    ASSERT_TRUE(encapsulation);
    ours.push_back(*pair);
    sealed.push_back(*encapsulation);
    requests.push_back({{"op", "keygen"}, {"seed", hexFromBytes(c.seed)}});
    requests.push_back(
        {{"op", "encaps"}, {"ek", hexFromBytes(pair->encapsulationKey)}, {"m", hexFromBytes(c.message)}});
    // The peer opens our ciphertext, and a damaged one (implicit rejection).
    PLMData damaged = encapsulation->ciphertext;
    damaged[100] ^= 1;
    requests.push_back({{"op", "decaps"}, {"dk", hexFromBytes(pair->decapsulationKey)}, {"ct", hexFromBytes(damaged)}});
  }
  auto replies = askPeer(requests);
  ASSERT_EQ(replies.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const json& keys = replies[3 * i];
    const json& encaps = replies[3 * i + 1];
    const json& rejected = replies[3 * i + 2];
    EXPECT_EQ(keys["ek"].get<std::string>(), hexFromBytes(ours[i].encapsulationKey)) << "case " << i;
    EXPECT_EQ(keys["dk"].get<std::string>(), hexFromBytes(ours[i].decapsulationKey)) << "case " << i;
    EXPECT_EQ(encaps["ct"].get<std::string>(), hexFromBytes(sealed[i].ciphertext)) << "case " << i;
    EXPECT_EQ(encaps["ss"].get<std::string>(), hexFromBytes(sealed[i].sharedSecret)) << "case " << i;
    // We open what we sealed, and reject the damaged ciphertext to the same secret.
    EXPECT_EQ(PLMMLKEM768::decapsulate(ours[i].decapsulationKey, sealed[i].ciphertext), sealed[i].sharedSecret);
    PLMData damaged = sealed[i].ciphertext;
    damaged[100] ^= 1;
    auto ourRejection = PLMMLKEM768::decapsulate(ours[i].decapsulationKey, damaged);
    ASSERT_TRUE(ourRejection);
    EXPECT_NE(*ourRejection, sealed[i].sharedSecret);
    EXPECT_EQ(rejected["ss"].get<std::string>(), hexFromBytes(*ourRejection)) << "case " << i;
  }
}

TEST_F(PLMMLKEM768Peer, WeOpenWhatThePeerSealedToOurFreshKey) {
  auto pair = PLMMLKEM768::generateKeyPair();
  ASSERT_TRUE(pair);
  auto replies =
      askPeer({{{"op", "encaps"}, {"ek", hexFromBytes(pair->encapsulationKey)}, {"m", hexFromBytes(randomBytes(32))}}});
  ASSERT_EQ(replies.size(), 1u);
  auto secret = PLMMLKEM768::decapsulate(pair->decapsulationKey, bytesFromHex(replies[0]["ct"].get<std::string>()));
  ASSERT_TRUE(secret);
  EXPECT_EQ(hexFromBytes(*secret), replies[0]["ss"].get<std::string>());
}

TEST(PLMMLKEM768, MalformedInputsAreRefused) {
  auto pair = PLMMLKEM768::keyPairFromSeed(PLMData(64, 3));
  ASSERT_TRUE(pair);
  EXPECT_FALSE(PLMMLKEM768::keyPairFromSeed(PLMData(63, 3)));
  EXPECT_FALSE(PLMMLKEM768::encapsulate(PLMData(1183, 0)));
  EXPECT_FALSE(PLMMLKEM768::encapsulate(pair->encapsulationKey, PLMData(31, 0)));
  // A coefficient of q or more is not a valid key.
  PLMData outOfRange = pair->encapsulationKey;
  outOfRange[0] = 0xff;
  outOfRange[1] |= 0x0f;
  EXPECT_FALSE(PLMMLKEM768::encapsulate(outOfRange));
  auto sealed = PLMMLKEM768::encapsulate(pair->encapsulationKey);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(PLMMLKEM768::decapsulate(pair->decapsulationKey, PLMData(1087, 0)));
  // A decapsulation key whose embedded hash of the encapsulation key is wrong.
  PLMData damagedKey = pair->decapsulationKey;
  damagedKey[2400 - 40] ^= 1;
  EXPECT_FALSE(PLMMLKEM768::decapsulate(damagedKey, sealed->ciphertext));
}
