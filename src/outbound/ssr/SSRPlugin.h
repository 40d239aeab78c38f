#pragma once
// The ShadowsocksR plugin pair of one outbound connection: a protocol plugin that
// frames the plaintext before the Shadowsocks cipher and an obfs plugin that wraps
// the ciphertext after it (either may be absent; an absent one passes data
// unchanged). UDP relay connections get the protocol plugin only.
//
// Made when the codec binds its server (PLMOutboundConnection::setServer) and used
// only by that codec, from its owner's queue. Results: nullopt is a failure that
// the codec logs and turns into a close; an empty result means nothing to pass on
// yet.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

class PLMServer;
class PLMSSRServerIdentifier;
class PLMSSRPluginInstance;
struct PLMSSRPluginClass;

class SSRPlugin {
 public:
  using Bytes = std::span<const uint8_t>;

  enum : uint64_t { kTransportTCP = 0, kTransportUDP = 1 };

  // Fresh shared records for a server's plugin pair; nullptr when the random source
  // fails.
  static std::shared_ptr<PLMSSRServerIdentifier> serverIdentifierForProtocol(std::string_view protocolName,
                                                                             std::string_view obfsName);
  // The pair of a TCP connection: `iv` is its first Shadowsocks salt or vector,
  // `header` the address header its first write begins with, `key` its Shadowsocks
  // key. nullptr when the identifier lacks a record a plugin needs.
  static std::unique_ptr<SSRPlugin> initTCPPluginWithServer(const PLMServer& server,
                                                            std::shared_ptr<PLMSSRServerIdentifier> identifier,
                                                            Bytes iv, Bytes header, Bytes key);
  // The protocol plugin of a UDP relay connection.
  static std::unique_ptr<SSRPlugin> initUDPPluginWithServer(const PLMServer& server,
                                                            std::shared_ptr<PLMSSRServerIdentifier> identifier,
                                                            Bytes key);
  ~SSRPlugin();
  SSRPlugin(const SSRPlugin&) = delete;
  SSRPlugin& operator=(const SSRPlugin&) = delete;

  // Plaintext in pieces of at most 2048 bytes through the protocol plugin.
  std::optional<PLMData> protocolEncryptData(Bytes data);
  // Decrypted stream bytes in pieces of at most 1800 bytes; empty while a packet is
  // incomplete.
  std::optional<PLMData> protocolDecryptData(Bytes data);
  // nullopt as input asks the obfs layer for what it must send on its own (the
  // answer to a send-back request).
  std::optional<PLMData> obfsEncodeData(std::optional<Bytes> data);
  // `sendBack` is set when the obfs layer must send something at once.
  std::optional<PLMData> obfsDecodeData(Bytes data, bool* sendBack);
  std::optional<PLMData> protocolUDPEncryptData(Bytes datagram);
  std::optional<PLMData> protocolUDPDecryptData(Bytes datagram);

  const std::string& obfsName() const { return obfsName_; }
  bool firstObfsFinished() const { return firstObfsFinished_; }
  uint64_t transportProtocol() const { return transportProtocol_; }
  const std::shared_ptr<PLMSSRServerIdentifier>& serverIdentifier() const { return serverIdentifier_; }
  bool hasProtocolPlugin() const { return protocol_ != nullptr; }
  bool hasObfsPlugin() const { return obfs_ != nullptr; }
  // Tests read the instances' state.
  PLMSSRPluginInstance* protocolInstance() const { return protocol_.get(); }
  PLMSSRPluginInstance* obfsInstance() const { return obfs_.get(); }

 private:
  SSRPlugin() = default;

  const PLMSSRPluginClass* protocolClass_ = nullptr;
  const PLMSSRPluginClass* obfsClass_ = nullptr;
  std::unique_ptr<PLMSSRPluginInstance> protocol_;
  std::unique_ptr<PLMSSRPluginInstance> obfs_;
  bool firstObfsFinished_ = false;
  bool tlsObfs_ = false;
  std::string obfsName_;
  uint64_t transportProtocol_ = kTransportTCP;
  std::shared_ptr<PLMSSRServerIdentifier> serverIdentifier_;
};
