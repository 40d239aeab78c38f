#pragma once
// Reading the known-answer vectors that vectors/generate.py writes.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "PLMTestSupport.h"
#include "crypto/PLMEncryptor.h"

namespace plm::test {

inline nlohmann::json loadVectors(const std::string& name) {
  std::ifstream in(fixturePath("vectors/" + name));
  EXPECT_TRUE(in.good()) << "missing vector file " << name << " (run tests/crypto/vectors/generate.py)";
  return nlohmann::json::parse(in);
}

inline PLMData hexData(const nlohmann::json& j) {
  return bytesFromHex(j.get<std::string>());
}

// The plaintext pattern of the large cases (see generate.py).
inline PLMData pattern(size_t n) {
  PLMData d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + 3) & 0xFF);
  return d;
}

inline std::string sha256Hex(const PLMData& d) {
  return PLMEncryptor::hexString(PLMEncryptor::SHA256WithData(d));
}

// The bytes of a text, without a terminator.
inline PLMEncryptor::Bytes text(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A random source that always fails, to prove that no operation falls back.
inline bool failingRandom(uint8_t*, size_t) {
  return false;
}

struct FailingRandomScope {
  FailingRandomScope() { PLMEncryptor::setRandomSourceForTesting(failingRandom); }
  ~FailingRandomScope() { PLMEncryptor::setRandomSourceForTesting(nullptr); }
};

}  // namespace plm::test
