#pragma once
// The ports of the local HTTP, SOCKS5 and Shadowsocks sharing servers as the user types
// them, and the sharing port's password. A port is a whole number 1-65535 (blanks and
// tabs around it allowed) that no other local port uses (the other proxies, the HTTP
// backend); anything else is refused and nothing is stored. The engine reads the port
// when the server starts. The password lives in the keychain store, never in the
// shared defaults.
//
// Contract: main queue. A port stored is announced by `portChanged` (its kind and the
// new port); a refused port, or the port in use typed again, emits nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMSignal.h"

class PLMLocalProxyPorts {
 public:
  // In the order of the local ports' table.
  enum class Kind { HTTP, SOCKS5, Shadowsocks };
  enum class Entry {
    Stored,
    Unchanged,  // the port in use was typed again
    NotAPort,
    InUse,  // another local port has it
  };
  // The stored port (its registered default when none is stored; the sharing port has
  // none: 0).
  uint16_t port(Kind kind) const;
  // A typed port, or nullopt when the text is not a whole number 1-65535.
  static std::optional<uint16_t> parse(const std::string& typed);
  Entry store(Kind kind, const std::string& typed);
  static const char* key(Kind kind);
  // The sharing port's password is set (not empty).
  static bool hasSharingPassword();
  // Stores the sharing port's password, trimmed of blanks and tabs; false (nothing
  // stored) for one left empty.
  static bool storeSharingPassword(const std::string& typed);

  // Whether the engine opens the HTTP and SOCKS5 ports to other machines (else they
  // listen on loopback only, which is the default).
  static bool openToOtherMachines();
  // The IPv4 address a client reaches the ports at: loopback, or while they are open to
  // others (the sharing port always is) the bridge or hotspot side first, else the
  // primary interface's address.
  static std::string reachableAddress(Kind kind = Kind::HTTP);

  PLMSignal<Kind, uint16_t> portChanged;
};
