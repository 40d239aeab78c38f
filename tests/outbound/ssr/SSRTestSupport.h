#pragma once
// Pinning what the ShadowsocksR plugins draw (random bytes, the padding generator,
// the clock) to the values vectors/generate.py uses, and building plugin pairs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "PLMTestSupport.h"
#include "crypto/PLMEncryptor.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/ssr/PLMSSRServerIdentifier.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "outbound/ssr/SSRPlugin.h"

namespace plm::test {

// Byte i of every random draw is 0x33 + 29 i, as in generate.py.
inline bool patternRandom(uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; i++) out[i] = uint8_t(0x33 + 29 * i);
  return true;
}

struct PinnedRandomScope {
  PinnedRandomScope() { PLMEncryptor::setRandomSourceForTesting(patternRandom); }
  ~PinnedRandomScope() { PLMEncryptor::setRandomSourceForTesting(nullptr); }
};

inline bool failingSSRRandom(uint8_t*, size_t) {
  return false;
}

struct FailingSSRRandomScope {
  FailingSSRRandomScope() { PLMEncryptor::setRandomSourceForTesting(failingSSRRandom); }
  ~FailingSSRRandomScope() { PLMEncryptor::setRandomSourceForTesting(nullptr); }
};

inline int64_t& pinnedSSRTime() {
  static int64_t value = 0;
  return value;
}
inline int64_t readPinnedSSRTime() {
  return pinnedSSRTime();
}

struct PinnedSSRClock {
  explicit PinnedSSRClock(int64_t t) {
    pinnedSSRTime() = t;
    PLMOutboundConnection::setUnixTimeSourceForTesting(readPinnedSSRTime);
  }
  ~PinnedSSRClock() { PLMOutboundConnection::setUnixTimeSourceForTesting(nullptr); }
};

// One section of vectors/ssr.json, as a value of its own (safe to iterate directly).
inline nlohmann::json loadSSRVectors(const std::string& section) {
  std::ifstream in(fixturePath("vectors/ssr.json"));
  EXPECT_TRUE(in.good()) << "missing vectors/ssr.json (run tests/outbound/ssr/vectors/generate.py)";
  return nlohmann::json::parse(in)[section];
}

inline PLMData hexOf(const nlohmann::json& j) {
  return bytesFromHex(j.get<std::string>());
}

inline uint64_t hex64(const nlohmann::json& j) {
  return std::stoull(j.get<std::string>(), nullptr, 16);
}

// The plaintext pattern of generate.py.
inline PLMData vectorPattern(size_t n) {
  PLMData d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + 3) & 0xFF);
  return d;
}

inline PLMData addressHeader(const std::string& host, uint16_t port) {
  PLMData h{0x03, uint8_t(host.size())};
  h.insert(h.end(), host.begin(), host.end());
  h.push_back(uint8_t(port >> 8));
  h.push_back(uint8_t(port));
  return h;
}

inline std::shared_ptr<PLMServer> ssrServer(const std::string& protocol, const std::string& obfs,
                                            std::optional<std::string> param = std::nullopt,
                                            std::optional<std::string> obfsHost = std::nullopt,
                                            PLMCipherMethod method = PLMCipherMethod::kAES256CFB,
                                            const std::string& password = "pw") {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolShadowsocks);
  server->setMethod(method);
  server->setPlugin(obfs == "plain" ? kPLMServerPluginNone : PLMServer::pluginFromString(obfs));
  server->setSsrProtocolPlugin(protocol == "origin" ? kPLMSSRProtocolOrigin
                                                    : PLMServer::ssrProtocolFromString(protocol));
  server->setAddress("127.0.0.1");
  server->setPort(8388);
  server->setPassword(password);
  server->setTag("ssr-test");
  server->setSsrProtocolParam(std::move(param));
  server->setObfsHost(std::move(obfsHost));
  return server;
}

// A TCP plugin pair with fresh shared records.
inline std::unique_ptr<SSRPlugin> tcpPlugin(const PLMServer& server, const PLMData& iv, const PLMData& header,
                                            const PLMData& key) {
  auto identifier = SSRPlugin::serverIdentifierForProtocol(server.ssrProtocolPluginName(), server.ssrObfsPluginName());
  if (!identifier) return nullptr;
  return SSRPlugin::initTCPPluginWithServer(server, identifier, iv, header, key);
}

}  // namespace plm::test
