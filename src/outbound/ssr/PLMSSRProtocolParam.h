#pragma once
// The "uid:password" protocol parameter of the auth_aes128 and auth_chain plugins,
// which binds a connection to one user of a multi-user server.
#include <cstdint>
#include <optional>
#include <string>

struct PLMSSRProtocolParam {
  // The uid part read as a decimal number (its low 32 bits).
  uint32_t userIdentifier = 0;
  std::string password;

  // A parameter with a uid part shorter than 16 characters and a non-empty password
  // shorter than 128 characters; nullopt for anything else (the plugin then uses
  // the Shadowsocks key and a random identifier).
  static std::optional<PLMSSRProtocolParam> parse(const std::optional<std::string>& param);
};
