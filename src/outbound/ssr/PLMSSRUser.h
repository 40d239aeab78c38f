#pragma once
// The user an auth_aes128 or auth_chain connection speaks for: its 4-byte
// identifier and the key of its per-packet HMACs, chosen once per connection.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMValue.h"

class PLMSSRUser {
 public:
  // Turns the parameter's password into the user key.
  using PasswordKey = PLMData (*)(std::span<const uint8_t> password);

  // A "uid:password" parameter names the user; anything else gives a random
  // identifier and the Shadowsocks key. Only the first call chooses. False when the
  // random source fails.
  bool choose(const std::optional<std::string>& param, const PLMData& shadowsocksKey, PasswordKey passwordKey);
  bool isChosen() const { return chosen_; }
  const PLMData& key() const { return key_; }
  const uint8_t* identifier() const { return identifier_; }
  // The key followed by a packet number (4 bytes, little-endian).
  PLMData numberedKey(uint32_t number) const;

 private:
  bool chosen_ = false;
  PLMData key_;
  uint8_t identifier_[4] = {};
};
