// The ShadowsocksR readers of what a server sends: the protocol plugins' packet
// readers, the obfs plugins' answer readers, the UDP datagram checks and the codec's
// first-answer path.
//
// Input layout: byte 0 picks the reader (see kReaders); byte 1 how the rest is cut
// into reads (0: one read). Every read is copied into its own heap block of exactly
// its size, so the sanitizers catch any read past the bytes given. The password is
// "pw", method none (so the Shadowsocks layer is bare), the TLS session identifier
// 32 bytes of 0x11: seeds can hold valid answers.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/ssr/PLMSSRServerIdentifier.h"
#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "outbound/ssr/SSRPlugin.h"

namespace {

enum class Reader { Protocol, Obfs, UDP, Codec };

struct Entry {
  Reader reader;
  std::string_view protocol;
  std::string_view obfs;
};

constexpr std::array<Entry, 21> kReaders = {{
    {Reader::Protocol, "verify_simple", "plain"},
    {Reader::Protocol, "auth_simple", "plain"},
    {Reader::Protocol, "auth_sha1", "plain"},
    {Reader::Protocol, "auth_sha1_v2", "plain"},
    {Reader::Protocol, "auth_sha1_v4", "plain"},
    {Reader::Protocol, "auth_aes128_md5", "plain"},
    {Reader::Protocol, "auth_aes128_sha1", "plain"},
    {Reader::Protocol, "auth_chain_a", "plain"},
    {Reader::Protocol, "auth_chain_b", "plain"},
    {Reader::Obfs, "origin", "http_simple"},
    {Reader::Obfs, "origin", "http_post"},
    {Reader::Obfs, "origin", "tls1.2_ticket_auth"},
    {Reader::Obfs, "origin", "tls1.2_ticket_fastauth"},
    {Reader::UDP, "auth_aes128_md5", "plain"},
    {Reader::UDP, "auth_aes128_sha1", "plain"},
    {Reader::UDP, "auth_chain_a", "plain"},
    {Reader::UDP, "auth_chain_b", "plain"},
    {Reader::Codec, "auth_sha1_v4", "http_simple"},
    {Reader::Codec, "auth_aes128_md5", "http_post"},
    {Reader::Codec, "auth_chain_a", "tls1.2_ticket_auth"},
    {Reader::Codec, "auth_chain_b", "tls1.2_ticket_fastauth"},
}};

bool patternRandom(uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; i++) out[i] = uint8_t(0x33 + 29 * i);
  return true;
}

int64_t fixedTime() {
  return 1700000000;
}

std::shared_ptr<PLMServer> serverFor(const Entry& entry) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolShadowsocks);
  server->setMethod(PLMCipherMethod::kNone);
  server->setPassword("pw");
  server->setAddress("127.0.0.1");
  server->setPort(8388);
  server->setTag("fuzz");
  server->setPlugin(entry.obfs == "plain" ? kPLMServerPluginNone : PLMServer::pluginFromString(entry.obfs));
  server->setSsrProtocolPlugin(PLMServer::ssrProtocolFromString(entry.protocol));
  return server;
}

void pinSession(SSRPlugin& plugin) {
  if (auto record = plugin.serverIdentifier()->obfsIdentifier()) record->setStateForTesting(PLMData(32, 0x11), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  PLMEncryptor::setRandomSourceForTesting(patternRandom);
  PLMOutboundConnection::setUnixTimeSourceForTesting(fixedTime);
  PLMSSRUtilities::setXorshift128plusStateForTesting(1, 2);
  const Entry& entry = kReaders[data[0] % kReaders.size()];
  const size_t step = data[1] == 0 ? size : data[1];
  const auto server = serverFor(entry);
  const PLMData key =
      PLMEncryptor::generateEncryptKeyFromPassword("pw", PLMCipherMethod::kNone).value_or(PLMData(16, 0));
  const PLMData header = {0x03, 0x0B, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g', 0x01, 0xBB};

  std::shared_ptr<PLMOutboundConnection> codec;
  std::unique_ptr<SSRPlugin> plugin;
  auto identifier = SSRPlugin::serverIdentifierForProtocol(entry.protocol, entry.obfs);
  if (entry.reader == Reader::Codec) {
    codec = PLMOutboundConnection::initWithTargetAddress("example.org", 443, "fuzz", kPLMTransportTypeTCP);
    codec->setServer(server);
    if (!codec->ssrPlugin()) return 0;
    pinSession(*codec->ssrPlugin());
    auto request = codec->encryptProtocolHandshake();
    if (request) codec->obfsFirstData(*request);
  } else if (entry.reader == Reader::UDP) {
    plugin = SSRPlugin::initUDPPluginWithServer(*server, identifier, key);
    if (!plugin) return 0;
  } else {
    plugin = SSRPlugin::initTCPPluginWithServer(*server, identifier, PLMData{}, header, key);
    if (!plugin) return 0;
    pinSession(*plugin);
    if (entry.reader == Reader::Protocol) plugin->protocolEncryptData(header);
    if (entry.reader == Reader::Obfs) plugin->obfsEncodeData(PLMSSRUtilities::Bytes(header));
  }

  bool first = true;
  for (size_t at = 2; at < size; at += step) {
    const size_t n = step < size - at ? step : size - at;
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    std::copy(data + at, data + at + n, block.get());
    const PLMSSRUtilities::Bytes bytes(block.get(), n);
    bool flag = false;
    bool failed = false;
    switch (entry.reader) {
      case Reader::Protocol:
        failed = !plugin->protocolDecryptData(bytes);
        break;
      case Reader::Obfs:
        failed = !plugin->obfsDecodeData(bytes, &flag);
        if (!failed && flag) plugin->obfsEncodeData(std::nullopt);
        break;
      case Reader::UDP:
        plugin->protocolUDPDecryptData(bytes);
        break;
      case Reader::Codec:
        failed = !(first ? codec->unwrapHandshakeWithTCPData(bytes, &flag) : codec->unwrapTCPData(bytes, &flag));
        first = false;
        break;
    }
    if (failed) break;
  }
  PLMEncryptor::setRandomSourceForTesting(nullptr);
  PLMOutboundConnection::setUnixTimeSourceForTesting(nullptr);
  return 0;
}
