#pragma once
// The expected AnyTLS bytes that vectors/anytls_generate.py writes from the public
// protocol description (an independent implementation, not our own other half).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "PLMTestSupport.h"
#include "crypto/PLMEncryptor.h"

namespace plm::test {

// Lines "name hex" or "name sha256:<digest>:<length>"; kept as text so long values
// compare through their digest.
inline const std::map<std::string, std::string>& anytlsVectors() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    std::ifstream in(fixturePath("vectors/anytls.txt"));
    EXPECT_TRUE(in.good()) << "missing vectors/anytls.txt (run tests/outbound/vectors/anytls_generate.py)";
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t space = line.find(' ');
      if (space != std::string::npos) t[line.substr(0, space)] = line.substr(space + 1);
    }
    return t;
  }();
  return table;
}

inline bool hasAnyTLSVector(const std::string& name) {
  return anytlsVectors().count(name) != 0;
}

// The vector's bytes; long vectors are only known by digest, so use expectMatchesVector.
inline PLMData anytlsVector(const std::string& name) {
  const auto it = anytlsVectors().find(name);
  EXPECT_NE(it, anytlsVectors().end()) << "no vector " << name;
  if (it == anytlsVectors().end() || it->second.rfind("sha256:", 0) == 0) return {};
  return bytesFromHex(it->second);
}

inline void expectMatchesVector(const std::string& name, const PLMData& actual) {
  const auto it = anytlsVectors().find(name);
  ASSERT_NE(it, anytlsVectors().end()) << "no vector " << name;
  if (it->second.rfind("sha256:", 0) == 0) {
    const std::string expected = it->second;
    const std::string got =
        "sha256:" + PLMEncryptor::hexString(PLMEncryptor::SHA256WithData(actual)) + ":" + std::to_string(actual.size());
    EXPECT_EQ(got, expected) << name;
  } else {
    EXPECT_EQ(hexFromBytes(actual), it->second) << name;
  }
}

// Payload bytes the generator rebuilds: byte i is (7 i + 3) mod 256.
inline PLMData anytlsPattern(size_t n) {
  PLMData d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + 3) & 0xFF);
  return d;
}

}  // namespace plm::test
