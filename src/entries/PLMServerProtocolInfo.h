#pragma once
// The server protocols as the entries layer knows them, described once: the name of
// a protocol, the grammar of its line, the keys only it takes, how it checks its
// credentials, the methods and plug-ins it speaks, and the steps that read and write
// its line. A protocol is added by one row in PLMServerProtocolInfo.cpp; the server
// model, its line and its links read the row instead of testing the protocol.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "entries/PLMServer.h"

struct PLMServerProtocolInfo {
  // The grammar of the line: which keys it knows and how its options build a server.
  enum class Family : uint8_t {
    kShadowsocks,  // method and password, obfs plug-ins, ShadowsocksR protocols
    kTrojan,       // password, over-tls or a ws/wss obfs
    kHTTP,         // optional username and password, over-tls
  };
  // How the initialisers check the password (and username).
  enum class Credential : uint8_t {
    kShadowsocksKey,  // any password; a 2022 method's is its Base64 keys
    kUUIDOrName,      // a UUID, or a name that becomes its version-5 UUID
    kPassword,        // a password is required
    kOptionalPair,    // username and password both or neither
  };

  PLMServerProtocol protocol;
  std::string_view name;  // the line's and the configuration's word, lower case
  Family family;
  // Every key the family's line knows: each one bounds the values around it.
  std::span<const std::string_view> keys;
  // Keys every line knows but only this protocol's line may hold: "vless-flow" and
  // "aead" refuse the line elsewhere; "udp-over-tcp" is read on every line but kept
  // and written only here.
  bool vlessFlowKey, aeadKey, udpOverTCPKey;
  // A ShadowsocksR protocol plug-in is refused: the protocol carries its own header.
  // Elsewhere one is kept, and the Shadowsocks writer writes it.
  bool refusesSSRProtocol;
  // A share link carries it.
  bool sharedByLink;
  Credential credential;
  // The methods it speaks; empty: every method.
  std::span<const PLMCipherMethod> methods;
  // The plug-ins it runs on; nullptr: every plug-in.
  bool (*pluginAllowed)(PLMServerPlugin plugin);

  // The line reader's step: the server of a line's values, or nullptr.
  std::shared_ptr<PLMServer> (*readLine)(const PLMServerLineValues& values);
  // The writer's step: the items between the head and the common tail; false when the
  // server cannot be written.
  bool (PLMServer::*writeLine)(PLMServerLineWriter& writer, const PLMServerProtocolInfo& row) const;

  bool speaks(PLMCipherMethod method) const;
  bool runsOn(PLMServerPlugin plugin) const { return !pluginAllowed || pluginAllowed(plugin); }

  // The row of a protocol; nullptr for an unknown code.
  static const PLMServerProtocolInfo* of(PLMServerProtocol protocol);
  // The protocol a lower-case name names; kPLMServerProtocolUnknown for every other text.
  static PLMServerProtocol protocolNamed(std::string_view lowerCaseName);
  // Every row in code order, from code 1.
  static std::span<const PLMServerProtocolInfo> all();
};
